// The dialogs that ask for credentials while a session connects: the
// connection password, an OS account of the peer, both, a two-factor code, and
// the box after a wrong password. Each first closes the session's other
// dialogs, sends the answer to the core and then shows "Logging in..." until
// the core's next event replaces it. Cancel closes the session's tab.
//
// Tags: "<session id>-" followed by the message type that asked
// ("input-password", "input-2fa", "terminal-admin-login",
// "terminal-admin-login-password", "re-input-password").
#pragma once

#include <QString>
#include <QUuid>

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}

namespace app::desktop::widgets {

// The connection password, with "Remember password" ticked when the core remembers it.
void enterPasswordDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager);
// An OS account of the peer (user name and password).
void enterUserLoginDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager);
// An OS account of the peer and the connection password.
void enterUserLoginAndPasswordDialog(WindowContext& ctx, const QUuid& sessionId,
                                     common::OverlayDialogManager& manager);
// The six-digit code, with "Trust this device" when the peer offers it.
void enter2FaDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager);
// "Retry" asks for the password again; "Cancel" closes the tab.
void wrongPasswordDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager,
                         const QString& type, const QString& title, const QString& text);

}  // namespace app::desktop::widgets
