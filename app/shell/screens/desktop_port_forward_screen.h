// The port-forward window: its tab page with one port-forward page per
// computer, and the sessions' dialogs made by the remote-desktop part (login,
// message boxes) over each page.
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace app {
class WindowContext;
}
namespace app::views {
class PortForwardTabPage;
}

namespace app::desktop {

class DesktopPortForwardScreen : public QWidget {
  Q_OBJECT
 public:
  // `params` are the window's start arguments with "windowId".
  DesktopPortForwardScreen(WindowContext& ctx, QJsonObject params, QWidget* parent = nullptr);
  views::PortForwardTabPage& tabPage() { return *m_tabPage; }

 private:
  views::PortForwardTabPage* m_tabPage;
};

}  // namespace app::desktop
