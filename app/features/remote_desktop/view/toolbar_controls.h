// The toolbar's control actions (Ctrl+Alt+Del, lock, restart, switch sides,
// refresh, screenshot, OS password, note, the other connections to the peer),
// the small dialogs they open, and the binding of every menu family of the
// toolbar to the session's keyboard shortcuts.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "features/remote_desktop/model/toolbar_menus.h"
#include "session/connect.h"

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// What the control entries reach outside the session: the page they are shown
// on (gone: the shortcut refreshers clear the session's shortcuts), the
// session's dialogs, and the window's connect and account login.
struct ToolbarHost {
  QPointer<QWidget> page;
  QPointer<common::OverlayDialogManager> dialogs;
  // Opens another connection to the peer; by default the window's connect.
  std::function<void(common::ConnectRequest)> connect;
  // Asks the user to log in to the account; true once logged in. Without one
  // the note is not offered to a user who is not logged in.
  std::function<QCoro::Task<bool>()> loginDialog;
  // The technician app asks the main window to open the file transfer.
  std::function<void(QString peerId)> requestFileTransfer;
  bool mounted() const { return !page.isNull(); }
};

// The entries of the control menu, built from the session as it is now; binds
// the control shortcuts.
models::TextMenus toolbarControls(ToolbarHost host, QString peerId, models::FFI& ffi);
// "Transfer file", and unless the app is the technician app "View camera",
// "Terminal (beta)" and "TCP tunneling".
models::TextMenus toolbarConnectionMenus(WindowContext& ctx, const QString& appName,
                                         std::function<void(common::ConnectRequest)> connect);

// The "OS Password" entry and its edit button.
QCoro::Task<void> handleOsPasswordAction(models::FFI& ffi, common::OverlayDialogManager& dialogs);
void handleOsPasswordEditIcon(models::FFI& ffi, common::OverlayDialogManager& dialogs);

// Types the clipboard's text on the peer; nothing for an empty clipboard.
QCoro::Task<void> sendClipboardKeystrokes(models::FFI& ffi);

// Called by the page on the first image after each (re)connect: refreshers
// for every menu family, then the families' handlers bound once (the control
// family waits for its first use).
void registerToolbarShortcuts(ToolbarHost host, QString peerId, models::FFI& ffi);

}  // namespace app::desktop::widgets
