/*
 * Holds a typing action back until the user has agreed to it for a Wayland peer. The gate weighs
 * the peer's stored option and the window's set of consented connections; if neither lets the
 * action through, it passes the action to a dialog and returns. OK runs the action in a coroutine,
 * and only once that ends without an exception are the consents recorded and the dialog closed.
 * The dialog's callbacks, that coroutine and the close watcher share one Prompt by shared_ptr, so
 * its flags outlive the widgets.
 */
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"

#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "kit/msgbox.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/link_label.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/model.h"

namespace app::desktop::widgets {

namespace {

using common::OverlayDialogManager;
using common::translate;

// The connections of this window whose user consented.
struct SuppressedConnections {
  QSet<QString> ids;
};

// The set is made on first use and kept in the window's container, so later calls find the same
// one. Callers get a reference, and their inserts and removals change the shared set.
SuppressedConnections& suppressed(WindowContext& ctx) {
  if (auto* set = ctx.container().find<SuppressedConnections>()) return *set;
  return ctx.container().put(std::make_shared<SuppressedConnections>());
}

// One open prompt. Its controls go when the dialog closes; the flags stay for late callbacks.
struct Prompt {
  bool remember = false;
  bool busy = false;
  bool closed = false;
  // Empty until the builder has run, which is why closeOnce tests it before the call.
  OverlayDialogManager::Close close;
  // The QPointers turn null when Qt deletes the widgets, so setBusy can skip those already gone.
  QPointer<QWidget> link;
  QPointer<QCheckBox> box;
  QList<QPointer<QPushButton>> buttons;

  // The flag is set before the call, so a close that leads back here returns at the first line. OK
  // and Cancel both end with nullopt; markClosed ignores the result.
  void closeOnce() {
    if (closed) return;
    closed = true;
    if (close) close(std::nullopt);
  }
  void setBusy(bool on) {
    if (closed) return;
    busy = on;
    if (link) link->setEnabled(!on);
    if (box) box->setEnabled(!on);
    for (const auto& b : buttons)
      if (b) b->setEnabled(!on);
  }
};

QString waylandIssueUrl() {
  return kProductSiteUrl + QStringLiteral("/docs/wayland-keyboard-input");
}

// Runs the typing first, then stores the consent, then closes. The prompt, ids and action are
// taken by value because the coroutine can outlive the click that started it; ctx is a reference
// and must outlive the coroutine.
QCoro::Task<void> enableAndContinue(WindowContext& ctx, std::shared_ptr<Prompt> prompt, QString connectionId,
                                    QString peerId, PendingTyping action) {
  // There is no suspension between this test and setBusy(true), so a second OK during the typing
  // returns here and the action can't run twice at once.
  if (prompt->busy || prompt->closed) co_return;
  prompt->setBusy(true);
  try {
    co_await action();
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << "Failed to enable Wayland keyboard input consent: " + QString::fromUtf8(e.what());
    // The dialog stays open with its controls usable again, so the user can retry or cancel. No
    // consent has been recorded at this point.
    prompt->setBusy(false);
    co_return;
  }
  // By now the typing is done, so a failed store doesn't stop the rest: the connection still
  // counts as consented, the dialog closes, and a toast reports the failure.
  bool storeFailed = false;
  if (prompt->remember) {
    try {
      co_await ctx.bind().mainSetPeerOption(peerId, kAllowWaylandKeyboard, QStringLiteral("Y"));
    } catch (const std::exception& e) {
      qCWarning(lcRemoteDesktop).noquote()
          << "Failed to persist Wayland keyboard input consent: " + QString::fromUtf8(e.what());
      storeFailed = true;
    }
  }
  // Done with or without the remember box: ticking it only adds the peer option, which also covers
  // later connections.
  setWaylandKeyboardPromptSuppressedForConnection(ctx, connectionId);
  prompt->closeOnce();
  if (storeFailed) common::showToast(ctx, translate(ctx, QStringLiteral("Failed")));
}

// Waits for the dialog's end, however it came about. This covers closings that bypass closeOnce,
// after which OK, setBusy and the checkbox handler must do nothing more.
QCoro::Task<void> markClosed(QCoro::Task<OverlayDialogManager::Result> shown,
                             std::shared_ptr<Prompt> prompt) {
  (void)co_await std::move(shown);
  prompt->closed = true;
}

}  // namespace

bool isWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId) {
  return suppressed(ctx).ids.contains(connectionId);
}
void setWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId) {
  suppressed(ctx).ids.insert(connectionId);
}
void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& connectionId) {
  suppressed(ctx).ids.remove(connectionId);
}

// The set is looked up only for a Wayland peer without the stored permission. For example, allowed
// = false with a consented connection gives false, and the same connection after a reset gives
// true.
bool shouldShowWaylandKeyboardPrompt(WindowContext& ctx, bool allowed, const QString& connectionId,
                                     bool waylandPeer) {
  if (!waylandPeer || allowed) return false;
  return !isWaylandKeyboardPromptSuppressedForConnection(ctx, connectionId);
}

bool openWaylandKeyboardIssueUrl() {
  const bool opened = QDesktopServices::openUrl(QUrl(waylandIssueUrl()));
  if (!opened) qCWarning(lcRemoteDesktop).noquote() << "Failed to open Wayland keyboard issue URL";
  return opened;
}

// Finds the manager through the session's dialogs. If they aren't SessionDialogs, the action is
// dropped with a warning, not run without consent.
void showWaylandKeyboardInputWarningDialog(const QString& connectionId, models::FFI& ffi,
                                           const QString& peerId, PendingTyping action) {
  auto* dialogs = dynamic_cast<SessionDialogs*>(&ffi.dialogManager());
  if (!dialogs) {
    qCWarning(lcRemoteDesktop).noquote()
        << "[Session Dialogs] the session has no dialogs to ask for keyboard consent in";
    return;
  }
  showWaylandKeyboardInputWarningDialog(ffi.context(), connectionId, ffi.sessionId, dialogs->manager(),
                                        peerId, std::move(action));
}

void showWaylandKeyboardInputWarningDialog(WindowContext& ctx, const QString& connectionId,
                                           const QUuid& sessionId, OverlayDialogManager& manager,
                                           const QString& peerId, PendingTyping action) {
  auto prompt = std::make_shared<Prompt>();
  // The ids and the action are copied into the builder because the button handlers need them long
  // after this function has returned.
  OverlayDialogManager::Builder builder = [&ctx, prompt, connectionId, peerId,
                                           action](const OverlayDialogManager::Close& close) -> QWidget* {
    prompt->close = close;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(common::msgboxContent(ctx, QString(),
                                            QStringLiteral("wayland-keyboard-input-disabled-tip"),
                                            QStringLiteral("wayland-keyboard-input-consent-tip")));
    column->addSpacing(6);
    auto* link = new LinkLabel(translate(ctx, QStringLiteral("Why this happens")),
                               [] { (void)openWaylandKeyboardIssueUrl(); });
    link->setObjectName(QStringLiteral("whyLink"));
    column->addWidget(link);
    auto* box = new QCheckBox(translate(ctx, QStringLiteral("remember-wayland-keyboard-choice-tip")));
    box->setObjectName(QStringLiteral("rememberChoice"));
    QObject::connect(box, &QCheckBox::toggled, box, [prompt](bool on) {
      if (!prompt->closed) prompt->remember = on;
    });
    column->addWidget(box);
    prompt->link = link;
    prompt->box = box;

    // Once the typing has started, Cancel has no effect until it ends or fails.
    auto cancel = [prompt] {
      if (!prompt->busy) prompt->closeOnce();
    };
    auto ok = [&ctx, prompt, connectionId, peerId, action] {
      if (prompt->busy) return;
      ctx.scope().start([&] { return enableAndContinue(ctx, prompt, connectionId, peerId, action); },
                        "Session Dialogs", "typing after the keyboard consent");
    };
    QPushButton* cancelButton = common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true});
    QPushButton* okButton = common::dialogButton(ctx, QStringLiteral("OK"), ok);
    prompt->buttons = {cancelButton, okButton};
    common::CustomAlertDialog::Options o;
    o.content = body;
    o.actions = {cancelButton, okButton};
    // Submit and cancel share the buttons' lambdas. Disabling the buttons doesn't cover these two
    // paths, so the busy tests inside the lambdas do.
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  ctx.scope().start(
      [&] {
        return markClosed(
            manager.show(std::move(builder),
                         {.tag = sessionDialogTag(sessionId, QStringLiteral("wayland-keyboard")),
                          .clickMaskDismiss = false,
                          .backDismiss = false}),
            prompt);
      },
      "Session Dialogs", "the keyboard consent");
}

// When the prompt is needed, this task ends as soon as the dialog has been requested; its
// completion doesn't mean that anything was typed. Otherwise it awaits the action, and the
// action's exceptions reach the caller.
QCoro::Task<void> runWithWaylandKeyboardConsent(models::FFI& ffi, QString peerId, bool waylandPeer,
                                                PendingTyping action) {
  WindowContext& ctx = ffi.context();
  const bool allowed = common::option2bool(kAllowWaylandKeyboard,
                                           ctx.bind().mainGetPeerOptionSync(peerId, kAllowWaylandKeyboard));
  // This text is the key in the set. The reset must format the id the same way, without braces, or
  // its removal would miss the entry.
  const QString connectionId = ffi.sessionId.toString(QUuid::WithoutBraces);
  if (shouldShowWaylandKeyboardPrompt(ctx, allowed, connectionId, waylandPeer)) {
    showWaylandKeyboardInputWarningDialog(connectionId, ffi, peerId, std::move(action));
    co_return;
  }
  co_await action();
}

QCoro::Task<void> resetWaylandKeyboardConsent(models::FFI& ffi, QString peerId) {
  WindowContext& ctx = ffi.context();
  const QString connectionId = ffi.sessionId.toString(QUuid::WithoutBraces);
  bool failed = false;
  try {
    co_await ctx.bind().mainSetPeerOption(peerId, kAllowWaylandKeyboard,
                                          common::bool2option(ctx, kAllowWaylandKeyboard, false));
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << "Failed to clear persisted Wayland keyboard permission: " + QString::fromUtf8(e.what());
    failed = true;
  }
  // The connection's consent is dropped even if the option write failed; the toast then says so.
  clearWaylandKeyboardPromptSuppressedForConnection(ctx, connectionId);
  common::showToast(ctx, translate(ctx, failed ? QStringLiteral("Failed") : QStringLiteral("Successful")));
}

}  // namespace app::desktop::widgets
