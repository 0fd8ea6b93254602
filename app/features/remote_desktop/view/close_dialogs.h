// Confirmations before a session ends: closing it (through the note at the end
// of the connection when the account keeps an audit trail) and restarting the
// remote computer.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUuid>

namespace app {
class WindowContext;
}
namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
class PeerInfo;
}  // namespace app::models

namespace app::desktop::widgets {

// Asks before closing the session's tab; closes it once confirmed.
QCoro::Task<void> clientClose(models::FFI& ffi);
// Asks before restarting the peer; only "OK" (or Enter) restarts it.
QCoro::Task<void> showRestartRemoteDevice(WindowContext& ctx, const models::PeerInfo& peerInfo,
                                          QString peerId, QUuid sessionId,
                                          common::OverlayDialogManager& manager);

}  // namespace app::desktop::widgets
