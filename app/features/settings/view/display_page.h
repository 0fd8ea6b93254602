// The Display settings page: the list of other default settings, with the
// two terminal switches. Each reads what is stored, writes its own form of
// the value, and is read-only while its option is fixed or the settings are
// disabled.
#pragma once

#include <QWidget>

#include "core/call_scope.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::settings {

class DisplayPage : public QWidget {
  Q_OBJECT
 public:
  explicit DisplayPage(WindowContext& ctx, QWidget* parent = nullptr);
  void build();

 private:
  QCoro::Task<void> setPersistent(bool on);
  QCoro::Task<void> setClipboardWrite(bool on);

  WindowContext& m_ctx;
  QVBoxLayout* m_holder;
  models::CallScope m_scope;
};

}  // namespace app::settings
