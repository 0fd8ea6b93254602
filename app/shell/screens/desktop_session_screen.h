// A session sub-window until its kind's own screen exists: the tab frame with
// one tab per peer, answering the main window's calls ("new_…",
// "active_session", "get_remote_list", "set_fullscreen", "rebuild").
#pragma once

#include <QJsonObject>
#include <QWidget>
#include <memory>

#include "core/call_scope.h"
#include "core/consts.h"
#include "kit/tab_controller.h"

namespace app {
class WindowContext;
}

namespace app::desktop {

class DesktopSessionScreen : public QWidget {
  Q_OBJECT

 public:
  DesktopSessionScreen(WindowContext& ctx, WindowType type, const QJsonObject& arguments,
                       QWidget* parent = nullptr);
  DesktopTabController& controller() { return *m_controller; }
  // Adds (or selects) the tab of the peer that a sub-window JSON names.
  void openFromJson(const QJsonObject& request);

 private:
  WindowContext& m_ctx;
  WindowType m_type;
  std::shared_ptr<DesktopTabController> m_controller;
  models::CallScope m_scope{m_ctx};
};

// The window method that opens a session of `type` ("new_remote_desktop", ...).
QString newSessionMethod(WindowType type);

}  // namespace app::desktop
