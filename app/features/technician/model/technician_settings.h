// The technician settings dialog's state: how the Mac's modifier keys reach a
// remote Windows computer, as local options of the core's store that the core
// reads in sessions. Read once when the dialog opens; a menu change writes its
// option and keeps the previous mapping when the write fails.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::technician {

struct MacKey {
  QString code;           // "function", "control", "option", "command"
  QString label;          // "Function (Fn)"
  QString defaultTarget;  // "fn"
};
struct KeyTarget {
  QString value, label;
};

// The four Mac keys, in their order on the page.
const QList<MacKey>& macKeys();
// The targets a key's menu offers, in menu order ("fn" first for the function key).
QList<KeyTarget> keyTargets(const QString& code);
// "glimmerstead-mac-" + code + "-key".
QString macKeyOption(const QString& code);
// `_savedMapping`: the mapping of one key from the local options `read` answers.
QString savedMapping(const std::function<QString(const QString&)>& read, const QString& code,
                     const QString& defaultTarget);

class TechnicianSettingsModel : public QObject {
  Q_OBJECT
 public:
  explicit TechnicianSettingsModel(WindowContext& ctx);
  ~TechnicianSettingsModel() override;

  QString mapping(const QString& code) const { return m_mapping.value(code); }
  bool saving() const { return m_saving; }
  const std::optional<QString>& error() const { return m_error; }
  // `_setMapping`: writes the key's option; ignored while saving.
  void setMapping(const QString& code, const QString& target);

 signals:
  void changed();

 private:
  QCoro::Task<void> write(const QString& code, const QString& target);

  WindowContext& m_ctx;
  QMap<QString, QString> m_mapping;
  bool m_saving = false;
  std::optional<QString> m_error;
  models::CallScope m_scope;
};

}  // namespace app::technician
