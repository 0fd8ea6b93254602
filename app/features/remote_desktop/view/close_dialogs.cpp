/*
 * Asks the user before a session is closed or its remote computer restarted, and acts on the
 * answer. Closing goes through the end-of-connection note when the session allows it, otherwise
 * through a message box. The restart question is a coroutine: it builds its dialog through the
 * overlay manager, waits for the result, and only then starts the restart call in the window's
 * scope.
 */
#include "features/remote_desktop/view/close_dialogs.h"

#include <QLabel>
#include <QPointer>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop::widgets {

using common::OverlayDialogManager;
using common::translate;

QCoro::Task<void> clientClose(models::FFI& ffi) {
  QPointer<models::FFI> ref(&ffi);
  models::SessionUi& ui = ffi.dialogManager();
  if (ui.allowAskForNoteAtEndOfConnection(true)) {
    // Without a type the note dialog asks as a close confirmation. The task is
    // made before the wait: GCC 12 mishandles temporaries inside co_await.
    auto note = ui.connEndNote(QString(), QString(), QString());
    // The wait may outlast the session, so `ui` is not used after it: `ref` is tested and the
    // dialog manager fetched again.
    const bool cancelled = co_await std::move(note);
    if (!cancelled && ref) ref->dialogManager().closeConnection();
    co_return;
  }
  // The standard box: its OK closes the tab, its Cancel only itself.
  ui.msgBox({QStringLiteral("info"),
             QStringLiteral("Close"),
             QStringLiteral("Are you sure to close the connection?"),
             QString(),
             {},
             {},
             {}});
}

// `peerId` and `sessionId` are taken by value because the coroutine goes on after its caller
// returned; `ctx` is held by reference and must live until the dialog is answered.
QCoro::Task<void> showRestartRemoteDevice(WindowContext& ctx, const models::PeerInfo& peerInfo,
                                          QString peerId, QUuid sessionId, OverlayDialogManager& manager) {
  // Read before waiting: the peer's record may change or go meanwhile.
  const QString text = translate(ctx, QStringLiteral("Are you sure you want to restart")) +
                       QStringLiteral(" \n") + peerInfo.username + u'@' + peerInfo.hostname + u'(' + peerId +
                       QStringLiteral(") ?");
  OverlayDialogManager::Builder builder = [&ctx, text](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    auto ok = [close] { close(QVariant(true)); };
    common::CustomAlertDialog::Options o;
    o.title = dialogIconTitle(QStringLiteral("warning"), QColor(0xFF, 0x55, 0x55),
                              translate(ctx, QStringLiteral("Restart remote device")), 28, 10);
    o.content = dialogText(text);
    o.content->setObjectName(QStringLiteral("restartText"));
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), ok, {QStringLiteral("check"), false})};
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  auto shown = manager.show(std::move(builder));
  const OverlayDialogManager::Result result = co_await std::move(shown);
  // Cancel closes with nullopt and OK with true, so an empty result fails the first test and
  // nothing restarts.
  if (result && result->toBool())
    ctx.scope().start([&] { return ctx.bind().sessionRestartRemoteDevice(sessionId); }, "Session Dialogs",
                      "session_restart_remote_device");
}

}  // namespace app::desktop::widgets
