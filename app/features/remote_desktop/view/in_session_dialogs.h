// Dialogs the control menu opens in a running session: the peer's OS
// password (stored with the Auto Login choice, and typed when asked), the
// session's note, and the confirmation before switching sides.
#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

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

// Without `preset` the stored "os-password" is offered. `type` also types a
// non-blank password after saving. `done` runs once the dialog has closed,
// however it closed.
void showSetOSPassword(WindowContext& ctx, const QUuid& sessionId, bool type,
                       common::OverlayDialogManager& manager, std::optional<QString> preset = std::nullopt,
                       std::function<void()> done = {});
// Opens with the session's last note; OK sends the text as it stands.
void showAuditDialog(models::FFI& ffi);
void showAuditDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager);
// OK switches sides and closes the tab of `peerId`.
void showConfirmSwitchSidesDialog(WindowContext& ctx, const QUuid& sessionId, const QString& peerId,
                                  common::OverlayDialogManager& manager);

}  // namespace app::desktop::widgets
