// One computer's Host update: what the dialog shows for the server's update
// state, and the state itself, read at once and every 5 s, with the approval
// of the available build. A read that answers while an approval is out is
// dropped; the approval closes the dialog with true.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

struct HostUpdateScreen {
  QString title;      // "Update Host · {siteName}"
  QString installed;  // "Installed version: …" or "Last known installed version: …"
  std::optional<QString> latest;
  QString status;
  std::optional<QString> note;
  std::optional<QString> error;
  bool progressBar = false;
  QString firstButton;  // "Run in background", "OK" or "Cancel"
  bool updateShown = false;
  QString updateLabel;  // "Update Host" or "Starting…"
  bool updateEnabled = false;
};

// The text of an activity's phase; an absent phase is "queued".
QString hostUpdatePhaseText(const QJsonObject& activity);
HostUpdateScreen hostUpdateScreen(const QJsonObject& computer, const std::optional<QJsonObject>& state,
                                  const std::optional<QString>& error, bool approving);
// The approval's body: `action` "install" and the available `build` (null when none).
QJsonValue hostUpdateBuild(const QJsonObject& state);

class HostUpdateModel : public QObject {
  Q_OBJECT
 public:
  HostUpdateModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QJsonObject computer);
  ~HostUpdateModel() override;

  // The first read, and the 5-second timer.
  void start();
  void approve();

  const QJsonObject& computer() const { return m_computer; }
  const std::optional<QJsonObject>& state() const { return m_state; }
  const std::optional<QString>& error() const { return m_error; }
  bool loading() const { return m_loading; }
  bool approving() const { return m_approving; }
  HostUpdateScreen screen() const { return hostUpdateScreen(m_computer, m_state, m_error, m_approving); }

 signals:
  void changed();
  // The approval was taken: the dialog closes with true.
  void approved();

 private:
  QCoro::Task<void> read();
  QCoro::Task<void> sendApproval(const QString& path, const QJsonValue& build);

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  QJsonObject m_computer;
  std::optional<QJsonObject> m_state;
  std::optional<QString> m_error;
  bool m_loading = false;
  bool m_approving = false;
  models::CallScope m_scope;
};

}  // namespace app::technician
