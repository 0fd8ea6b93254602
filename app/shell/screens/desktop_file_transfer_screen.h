// The file-transfer window: its tab page with one file-transfer page per peer,
// the sessions' dialogs made by the remote-desktop part (login, message boxes,
// the note at the end of a connection) and shown over each page.
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace app {
class WindowContext;
}
namespace app::views {
class FileManagerTabPage;
}

namespace app::desktop {

class DesktopFileTransferScreen : public QWidget {
  Q_OBJECT
 public:
  // `params` are the window's start arguments with "windowId".
  DesktopFileTransferScreen(WindowContext& ctx, QJsonObject params, QWidget* parent = nullptr);
  views::FileManagerTabPage& tabPage() { return *m_tabPage; }

 private:
  views::FileManagerTabPage* m_tabPage;
};

}  // namespace app::desktop
