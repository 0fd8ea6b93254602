// Asking the peer to raise its privileges when a privileged window blocks
// input there: the request (the remote user confirms the system prompt, or an
// administrator's name and password are sent), the notice that waits for the
// remote user, and the error notice with a retry.
//
// Tags: "<session id>-request-elevation", "<session id>-wait-uac" and
// "<session id>-<type>" for the error notice.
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

// Closes the session's other dialogs first. The name is checked before the password;
// nothing is sent while either is empty.
void showRequestElevationDialog(WindowContext& ctx, const QUuid& sessionId,
                                common::OverlayDialogManager& manager);
// Closes the session's other dialogs first.
void showWaitUacDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager,
                       const QString& type);
// Leaves the other dialogs open. "Retry" (not offered for "No permission", though Enter
// still retries) opens the request again.
void showElevationError(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, common::OverlayDialogManager& manager);

}  // namespace app::desktop::widgets
