// The notices of a connecting or connected session that the core asks for:
// waiting for the remote user to accept, a privileged window blocking input on
// the peer, the choice among the peer's Windows sessions, the relay hint after
// a failed direct connection, and the wait for the first image.
//
// Tags are "<session id>-" and the message type, except the wait for the
// image ("-waiting-for-image").
#pragma once

#include <QString>
#include <QUuid>
#include <functional>

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}

namespace app::desktop::widgets {

// Closes the session's other dialogs; the only button, Cancel (and Escape), closes the tab.
void showWaitAcceptDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager,
                          const QString& type, const QString& title, const QString& text);
// "Wait" or "Request Elevation"; not shown while the session waits for or asks for elevation.
void showOnBlockDialog(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, common::OverlayDialogManager& manager);
// A drop-down of the sessions ({"sid", "name"} in a JSON list); "Connect" sends the chosen sid.
// Nothing is shown for a list that does not read or is empty.
void showWindowsSessionsDialog(WindowContext& ctx, const QString& title, const QString& text,
                               common::OverlayDialogManager& manager, const QUuid& sessionId,
                               const QString& sessionsJson);

struct RelayHintActions {
  std::function<void()> close, retry, connectViaRelay;
};
// "relay-hint": Close, Connect via relay, Retry; "relay-hint2": Close, Retry, Connect via relay.
// `text` is shown as given (with its tip already added).
void showRelayHintDialog(WindowContext& ctx, const QUuid& sessionId, common::OverlayDialogManager& manager,
                         const QString& type, const QString& title, const QString& text,
                         RelayHintActions actions);
// Cancel (and Escape) closes the tab.
void showWaitingForImageDialog(WindowContext& ctx, const QUuid& sessionId,
                               common::OverlayDialogManager& manager, const QString& type,
                               const QString& title, const QString& text);

}  // namespace app::desktop::widgets
