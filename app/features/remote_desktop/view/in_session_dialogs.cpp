/*
 * Builds three modal boxes for a running session and passes their results to the core bridge. Each
 * show function hands an OverlayDialogManager a builder closure, with a tag made from the session
 * id and the dialog's name. The manager gives the builder a close callback, which the button
 * closures keep. The password box first has to ask the core for stored values, so it runs as a
 * coroutine in the window's scope, and a shared DoneOnce follows it to report the end. Calls to
 * the core are started in that scope and not awaited by the buttons, so a box can close before
 * they finish.
 */
#include "features/remote_desktop/view/in_session_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"
#include "session/model.h"

namespace app::desktop::widgets {

namespace {

using common::OverlayDialogManager;
using common::translate;

// Runs the caller's `done` once: at once from OK or Cancel, else when the
// dialog is dismissed, or when it never shows.
class DoneOnce {
 public:
  explicit DoneOnce(std::function<void()> done) : m_done(std::move(done)) {}
  // A copy would carry its own m_done and run the callback a second time, so the object is shared
  // through a shared_ptr instead.
  DoneOnce(const DoneOnce&) = delete;
  DoneOnce& operator=(const DoneOnce&) = delete;
  // Covers the paths that never reach an explicit run(), such as the coroutine returning early:
  // the callback fires when the last shared_ptr goes.
  ~DoneOnce() { run(); }
  void run() {
    // m_done is emptied before the call, so a callback that leads back into run() finds nothing
    // left. An empty callback is skipped.
    if (auto f = std::exchange(m_done, nullptr)) f();
  }

 private:
  std::function<void()> m_done;
};

// Takes its arguments by value because it suspends while the core answers, and references held by
// the caller could be gone by then. The manager is a QPointer for the same reason: it may be
// destroyed during those waits.
QCoro::Task<void> setOSPassword(WindowContext& ctx, QUuid sessionId, bool type,
                                QPointer<OverlayDialogManager> manager, std::optional<QString> preset,
                                std::shared_ptr<DoneOnce> done) {
  auto& bind = ctx.bind();
  QString password;
  // A preset wins even when it is an empty string; the stored password is looked up only when no
  // preset was given.
  if (preset)
    password = *preset;
  else
    password = (co_await bind.sessionGetOption(sessionId, QStringLiteral("os-password"))).value_or(QString());
  // Anything but an empty answer (or none) keeps Auto Login on.
  const std::optional<QString> autoLogin =
      co_await bind.sessionGetOption(sessionId, QStringLiteral("auto-login"));
  // With the manager gone there is nowhere to show the box. Returning drops this coroutine's share
  // of `done`, whose destructor then runs the callback.
  if (!manager) co_return;
  // No stored value gives on, "Y" gives on and an empty string gives off. This matches what OK
  // writes below: "Y" when ticked, empty when not.
  const bool autoLoginOn = !autoLogin || !autoLogin->isEmpty();
  OverlayDialogManager::Builder builder = [&ctx, sessionId, type, password, autoLoginOn,
                                           done](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new common::PasswordWidget(ctx, true);
    field->setObjectName(QStringLiteral("osPassword"));
    field->field()->setText(password);
    column->addWidget(field);
    auto* autoLoginBox = new QCheckBox(translate(ctx, QStringLiteral("Auto Login")));
    autoLoginBox->setObjectName(QStringLiteral("autoLogin"));
    autoLoginBox->setChecked(autoLoginOn);
    column->addWidget(autoLoginBox);

    // The button closures can be kept apart from the widgets, so they hold guarded pointers and
    // test them before reading.
    QPointer<QLineEdit> text = field->field();
    QPointer<QCheckBox> box = autoLoginBox;
    // Runs `done` straight after closing; the later run() at the end of the coroutine then does
    // nothing.
    auto cancel = [close, done] {
      close(std::nullopt);
      done->run();
    };
    auto ok = [&ctx, sessionId, type, text, box, close, done] {
      // Blanks at both ends are dropped, so "  abc " is stored and typed as "abc", and a field of
      // blanks counts as empty.
      const QString pw = text ? text->text().trimmed() : QString();
      auto& bind = ctx.bind();
      // Stored even when empty, which overwrites an earlier password. The lambda captures locals
      // by reference, so it has to be called before this handler returns.
      ctx.scope().start([&] { return bind.sessionPeerOption(sessionId, QStringLiteral("os-password"), pw); },
                        "Session Dialogs", "session_peer_option");
      // Stored as "Y" or nothing, never "N".
      ctx.scope().start(
          [&] {
            return bind.sessionPeerOption(sessionId, QStringLiteral("auto-login"),
                                          box && box->isChecked() ? QStringLiteral("Y") : QString());
          },
          "Session Dialogs", "session_peer_option");
      // Typing needs both a non-empty password and the caller's `type`; otherwise OK only saves.
      // The text comes from the field, so it does not depend on the store above having finished.
      if (!pw.isEmpty() && type)
        ctx.scope().start([&] { return bind.sessionInputOsPassword(sessionId, pw); }, "Session Dialogs",
                          "session_input_os_password");
      close(std::nullopt);
      done->run();
    };
    common::CustomAlertDialog::Options o;
    o.title = dialogIconTitle(QStringLiteral("password"), ctx.theme().tokens().raisedButtonBackground,
                              translate(ctx, QStringLiteral("OS Password")));
    o.content = body;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), ok, {QStringLiteral("done"), false})};
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  auto shown =
      manager->show(std::move(builder), {.tag = sessionDialogTag(sessionId, QStringLiteral("os-password"))});
  co_await std::move(shown);
  // Reached once the shown dialog has ended by whatever route. After OK or Cancel the callback is
  // already spent, so this matters for other ways of dismissing the box.
  done->run();
}

// The connection is closed only after the switch has completed. If the switch throws, the
// coroutine ends at the await and the tab stays open.
QCoro::Task<void> switchSides(WindowContext& ctx, QUuid sessionId, QString peerId) {
  co_await ctx.bind().sessionSwitchSides(sessionId);
  common::closeConnection(ctx, peerId);
}

}  // namespace

// The callback is wrapped in DoneOnce before the task begins, so from then on each exit of the
// coroutine accounts for it. The session id is copied into the coroutine, and the manager's
// address becomes a guarded pointer there.
void showSetOSPassword(WindowContext& ctx, const QUuid& sessionId, bool type, OverlayDialogManager& manager,
                       std::optional<QString> preset, std::function<void()> done) {
  ctx.scope().start(
      [&] {
        return setOSPassword(ctx, sessionId, type, &manager, std::move(preset),
                             std::make_shared<DoneOnce>(std::move(done)));
      },
      "Session Dialogs", "the OS password dialog");
}

// Finds the window context and overlay manager through the session and passes them to the overload
// below. The session's dialog manager is known here only by its base type, so one that is not a
// SessionDialogs ends in a warning and no box.
void showAuditDialog(models::FFI& ffi) {
  auto* dialogs = dynamic_cast<SessionDialogs*>(&ffi.dialogManager());
  if (!dialogs) {
    qCWarning(lcRemoteDesktop).noquote()
        << "[Session Dialogs] the session has no dialogs to show its note in";
    return;
  }
  showAuditDialog(ffi.context(), ffi.sessionId, dialogs->manager());
}

void showAuditDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager) {
  QString last;
  // Failing to read the last note must not stop the user from writing a new one: the error is
  // logged and the box opens with empty text.
  try {
    last = ctx.bind().sessionGetLastAuditNote(sessionId);
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << "[Session Dialogs] session_get_last_audit_note failed:" << e.what();
  }
  OverlayDialogManager::Builder builder = [&ctx, sessionId,
                                           last](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    NoteTextField* note = buildNoteTextField(ctx, cancel);
    note->setObjectName(QStringLiteral("auditNote"));
    note->editor()->setPlainText(last);
    note->setFixedSize(250, 120);
    // The box holds the counter too: the editor takes what the counter leaves.
    note->editor()->setMinimumHeight(0);
    // QWIDGETSIZE_MAX is Qt's value for no upper limit, so the editor can grow into whatever the
    // fixed 250 by 120 box leaves it.
    note->editor()->setMaximumHeight(QWIDGETSIZE_MAX);
    QPointer<NoteTextField> noteRef = note;
    auto ok = [&ctx, sessionId, noteRef, close] {
      // Sent as typed: blanks are part of the note.
      if (noteRef)
        ctx.scope().start([&] { return ctx.bind().sessionSendNote(sessionId, noteRef->text()); },
                          "Session Dialogs", "session_send_note");
      close(std::nullopt);
    };
    common::CustomAlertDialog::Options o;
    o.title = dialogText(translate(ctx, QStringLiteral("Note")), 17);
    o.content = note;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), ok)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, QStringLiteral("note"))});
}

void showConfirmSwitchSidesDialog(WindowContext& ctx, const QUuid& sessionId, const QString& peerId,
                                  OverlayDialogManager& manager) {
  OverlayDialogManager::Builder builder = [&ctx, sessionId,
                                           peerId](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    // The tab closes once the core has switched, and the box with it.
    auto ok = [&ctx, sessionId, peerId] {
      ctx.scope().start([&] { return switchSides(ctx, sessionId, peerId); }, "Session Dialogs",
                        "switching sides");
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                      QStringLiteral("Please confirm if you want to share your desktop?"));
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("OK"), ok)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder),
                     {.tag = sessionDialogTag(sessionId, QStringLiteral("switch-sides"))});
}

}  // namespace app::desktop::widgets
