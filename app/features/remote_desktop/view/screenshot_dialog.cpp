/*
 * Asks the session for a screenshot and, when the answer arrives as an event, lets the user save,
 * copy or cancel it. A request sets a timer on the session's model that blocks a second one until
 * the answer or the timeout clears it. An answer either carries a message, which is just shown, or
 * opens a dialog whose choices send an action code back. installScreenshotRoute must run first for
 * answers to get here, and it also supplies the save panel.
 */
#include "features/remote_desktop/view/screenshot_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "kit/msgbox.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop::widgets {

namespace {

// The base of the message types: "-info" or "-error" is added for those cases, and it also forms
// the dialog's tag.
const QString kType = QStringLiteral("custom-nook-nocancel-hasclose");
const QString kTitle = QStringLiteral("Take screenshot");

QCoro::Task<void> saveAs(QPointer<models::FFI> ffi, QPointer<common::OverlayDialogManager> dialogs,
                         SavePanel panel) {
  if (!ffi) co_return;
  WindowContext& ctx = ffi->context();
  auto& bind = ctx.bind();
  const QUuid sid = ffi->sessionId;
  const QString title = common::translate(ctx, QStringLiteral("Save as")) + QStringLiteral("...");
  const std::optional<QString> path =
      co_await panel(title, screenshotFileName(ctx.clock().now().toMSecsSinceEpoch()));
  // Closing the panel without a path sends the same code as the dialog's Cancel button, so the
  // session is answered in that case too.
  if (!path) {
    (void)co_await bind.sessionHandleScreenshot(sid, QStringLiteral("2"));
    co_return;
  }
  // The path follows the code after a colon, as in "0:/tmp/a.png"; an empty reply means there is
  // no error to show.
  const QString error = co_await bind.sessionHandleScreenshot(sid, QStringLiteral("0:") + *path);
  if (!error.isEmpty() && dialogs)
    common::msgBox(ctx, *dialogs, sid, kType + "-error", kTitle, error, QString());
}

}  // namespace

QString screenshotFileName(qint64 msecsSinceEpoch) {
  // Whole seconds: 1700000000999 gives screenshot_1700000000.png, and two shots within one second
  // are offered the same name.
  return QStringLiteral("screenshot_%1.png").arg(msecsSinceEpoch / 1000);
}

SavePanel systemSavePanel() {
  return [](QString title, QString suggestedName) -> QCoro::Task<std::optional<QString>> {
    QString path = QFileDialog::getSaveFileName(nullptr, title, QDir::home().filePath(suggestedName),
                                                QStringLiteral("PNG (*.png)"));
    if (path.isEmpty()) co_return std::nullopt;
    // A name ending in .png in either case is kept: "a.PNG" stays, while "a.jpg" becomes
    // "a.jpg.png".
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
    co_return path;
  };
}

void takeScreenshot(models::FFI& ffi, common::OverlayDialogManager& dialogs) {
  models::FfiModel& model = *ffi.ffiModel;
  // A timer still set means a request is waiting for its answer, so another press does nothing.
  if (model.screenshotTimer()) return;
  WindowContext& ctx = ffi.context();
  const int display = model.peerInfo->currentDisplay;
  if (display == -1) {
    common::msgBox(ctx, dialogs, ffi.sessionId, kType + "-info", kTitle,
                   QStringLiteral("screenshot-merged-screen-not-supported-tip"), QString());
    return;
  }
  ctx.scope().start(
      [&] { return ctx.bind().sessionTakeScreenshot(ffi.sessionId, static_cast<std::uintptr_t>(display)); },
      "Screenshot", "session_take_screenshot");
  QPointer<models::FfiModel> guard(&model);
  // Without an answer in 30 seconds the timer is cleared, so that another screenshot can be asked
  // for; the guard covers a model that went first.
  model.setScreenshotTimer(ffi.clock().oneShot(std::chrono::seconds(30), [guard] {
    if (guard) guard->cancelScreenshotTimer();
  }));
}

void handleScreenshot(models::FFI& ffi, common::OverlayDialogManager& dialogs, const QJsonObject& event,
                      SavePanel savePanel) {
  models::FfiModel& model = *ffi.ffiModel;
  // Comes before the message check, so that a failed shot also frees the next request at once.
  model.cancelScreenshotTimer();
  WindowContext& ctx = ffi.context();
  const QUuid sid = ffi.sessionId;
  const QString msg = event.value("msg").toString();
  if (!msg.isEmpty()) {
    common::msgBox(ctx, dialogs, sid, kType, kTitle, msg, QString());
    return;
  }
  dialogs.dismissAll();
  QPointer<models::FFI> guard(&ffi);
  QPointer<common::OverlayDialogManager> manager(&dialogs);
  auto handle = [guard, manager, sid](QString action) {
    if (!guard) return;
    guard->scope().start(
        [&] {
          // The coroutine takes its values as parameters, which are copied into its frame;
          // captures would belong to the temporary lambda and be gone after the first suspension.
          return [](QPointer<models::FFI> f, QUuid id, QString a) -> QCoro::Task<void> {
            if (f) (void)co_await f->bind().sessionHandleScreenshot(id, a);
          }(guard, sid, action);
        },
        "Screenshot", "session_handle_screenshot");
    if (manager) manager->dismissAll();
  };
  (void)dialogs.show(
      [&ctx, guard, manager, handle, savePanel](const common::OverlayDialogManager::Close&) -> QWidget* {
        common::CustomAlertDialog::Options o;
        o.content = common::msgboxContent(ctx, kType, kTitle, QStringLiteral("screenshot-action-tip"));
        auto save = [guard, manager, savePanel] {
          if (manager) manager->dismissAll();
          // On the next turn, once the dialog has gone.
          QTimer::singleShot(0, [guard, manager, savePanel] {
            if (guard)
              guard->scope().start([&] { return saveAs(guard, manager, savePanel); }, "Screenshot",
                                   "saving the screenshot");
          });
        };
        // "1" and "2" are sent as soon as their button is pressed; Save as sends nothing until the
        // panel has closed.
        o.actions = {
            common::dialogButton(ctx, common::translate(ctx, QStringLiteral("Save as")) + "...", save),
            common::dialogButton(ctx, QStringLiteral("Copy to clipboard"), [handle] { handle("1"); }),
            common::dialogButton(ctx, QStringLiteral("Cancel"), [handle] { handle("2"); })};
        return new common::CustomAlertDialog(ctx, std::move(o));
      },
      {.tag = kType + "-" + kTitle + "-" + kTitle});
}

void installScreenshotRoute(models::FFI& ffi, common::OverlayDialogManager& dialogs, SavePanel savePanel) {
  QPointer<models::FFI> guard(&ffi);
  QPointer<common::OverlayDialogManager> manager(&dialogs);
  ffi.setEventRoute(QStringLiteral("screenshot"),
                    [guard, manager, savePanel](const QJsonObject& e) -> QCoro::Task<void> {
                      // Events that arrive after the session or its dialogs have gone are dropped.
                      if (guard && manager) handleScreenshot(*guard, *manager, e, savePanel);
                      co_return;
                    });
}

}  // namespace app::desktop::widgets
