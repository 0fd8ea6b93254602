// Consent before typing on a peer whose desktop runs Wayland. The answer is
// kept for the connection in a set per window, and for the peer in its
// option "allow-wayland-keyboard" when the user asks to remember it.
//
// Use: the "Send clipboard keystrokes" item runs its typing through
// runWithWaylandKeyboardConsent; the reset item calls resetWaylandKeyboardConsent.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUuid>
#include <functional>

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

inline const QString kAllowWaylandKeyboard = QStringLiteral("allow-wayland-keyboard");

bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId);
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId);
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId);

bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool allowed, const QString& connectionId,
                                     bool waylandPeer);

using PendingTyping = std::function<QCoro::Task<void>()>;
// Shows the prompt over the session; OK runs `action` and closes once it has typed.
void showWaylandKeyboardInputWarningDialog(const QString& connectionId, models::FFI& ffi,
                                           const QString& peerId, PendingTyping action);
// The same over a dialog manager of the session.
void showWaylandKeyboardInputWarningDialog(WindowContext& ctx, const QString& connectionId,
                                           const QUuid& sessionId, common::OverlayDialogManager& manager,
                                           const QString& peerId, PendingTyping action);
// Opens the page that explains why; false when the browser could not be opened.
bool openWaylandKeyboardIssueUrl();

// The gate of "Send clipboard keystrokes": asks first when the peer needs it.
QCoro::Task<void> runWithWaylandKeyboardConsent(models::FFI& ffi, QString peerId, bool waylandPeer,
                                                PendingTyping action);
// Forgets the stored and the connection's consent; tells the user how it went.
QCoro::Task<void> resetWaylandKeyboardConsent(models::FFI& ffi, QString peerId);

}  // namespace app::desktop::widgets
