/*
 * Asks for the credentials a connecting session needs and hands them to the core. The three login
 * variants share one path: startConnectDialog launches the coroutine connectDialog, which may wait
 * for the core, closes the open dialogs and shows what buildLoginDialog made. The two-factor and
 * wrong-password dialogs are built without that wait, and Retry leads back into the shared path.
 * An accepted answer is sent first, then the dialog closes, then the spinner appears. The manager
 * is held through QPointer because it can go away while a dialog or coroutine still refers to it;
 * ctx is held by plain reference and has to outlive them all.
 */
#include "features/remote_desktop/view/login_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "kit/icons.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"

namespace app::desktop::widgets {

namespace {

using common::OverlayDialogManager;
using common::translate;

// Which parts a login dialog asks for.
struct LoginParts {
  // The callers fill this struct by position, so the order of the fields matters. With both flags
  // set, the OS account comes above the connection password in one dialog.
  bool osAccount = false;
  bool password = false;
  // A translation key rather than finished text; when it is empty the tip and the space below it
  // are left out.
  QString osAccountDescTip;
  // Joined with the session id by sessionDialogTag to make the tag the dialog is shown under.
  QString tagSuffix;
};

// After an answer went to the core: the spinner until its next event; Cancel closes the tab.
void showLoggingIn(WindowContext& ctx, OverlayDialogManager& manager) {
  manager.showLoading(QStringLiteral("Logging in..."), [&ctx] { common::closeConnection(ctx); });
}

// Takes a translation key. With a line spacing of 20 pixels the limit is 20 * 3 + 2 = 62 pixels;
// as it is only a maximum, a shorter tip keeps its own height.
QLabel* descriptionTip(WindowContext& ctx, const QString& key) {
  auto* tip = dialogText(translate(ctx, key), 16);
  tip->setObjectName(QStringLiteral("loginTip"));
  // At most three lines: longer tips are cut with an ellipsis.
  tip->setMaximumHeight(tip->fontMetrics().lineSpacing() * 3 + 2);
  return tip;
}

// Runs as the manager's builder and returns the finished dialog. Parts that were not asked for get
// no widget at all, and submit sends an empty string in their place.
QWidget* buildLoginDialog(WindowContext& ctx, const QUuid& sessionId, QPointer<OverlayDialogManager> manager,
                          const LoginParts& parts, bool remembered,
                          const OverlayDialogManager::Close& close) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Declared ahead of the branches because submit captures all four. A null pointer means that the
  // part was not asked for or that its widget is gone, and submit treats both alike.
  QPointer<common::DialogTextField> user;
  QPointer<common::PasswordWidget> osPassword;
  QPointer<common::PasswordWidget> password;
  QPointer<QCheckBox> remember;
  if (parts.osAccount) {
    if (!parts.osAccountDescTip.isEmpty()) {
      column->addWidget(descriptionTip(ctx, parts.osAccountDescTip));
      column->addSpacing(8);
    }
    user = new common::DialogTextField(ctx, {translate(ctx, QStringLiteral("Username")), {}, {}, {}});
    user->setObjectName(QStringLiteral("osUsername"));
    user->field()->addAction(
        common::icon(QStringLiteral("account_circle"), ctx.theme().tokens().hintColor, 18),
        QLineEdit::LeadingPosition);
    // The error under the name goes as soon as the name changes.
    QObject::connect(user->field(), &QLineEdit::textChanged, user, [user] {
      if (user && user->errorText()) user->setErrorText(std::nullopt);
    });
    column->addWidget(user);
    osPassword = new common::PasswordWidget(ctx, false, translate(ctx, QStringLiteral("OS Password")));
    osPassword->setObjectName(QStringLiteral("osPassword"));
    column->addWidget(osPassword);
    // The dialog is still being built here, so the focus is set 50 ms later. The field is also the
    // timer's context object: if it is destroyed before then, the callback does not run.
    QTimer::singleShot(50, user->field(), [f = user->field()] { f->setFocus(Qt::OtherFocusReason); });
  }
  if (parts.osAccount && parts.password) column->addSpacing(12);
  if (parts.password) {
    column->addWidget(descriptionTip(ctx, QStringLiteral("verify_velmoran_password_tip")));
    column->addSpacing(8);
    password = new common::PasswordWidget(ctx, !parts.osAccount);
    password->setObjectName(QStringLiteral("password"));
    column->addWidget(password);
    remember = new QCheckBox(translate(ctx, QStringLiteral("Remember password")));
    remember->setObjectName(QStringLiteral("rememberPassword"));
    remember->setChecked(remembered);
    column->addWidget(remember);
  }

  // The handlers copy close, since the reference passed to the builder need not live on once the
  // builder has returned.
  auto cancel = [&ctx, close] {
    close(std::nullopt);
    common::closeConnection(ctx);
  };
  // Checks the user name first, then the connection password, and returns before anything is sent
  // if either is blank. A name of "  bob " goes out as "bob", while one of spaces only shows the
  // error. An empty OS password is let through.
  auto submit = [&ctx, sessionId, manager, close, user, osPassword, password, remember] {
    if (user && user->field()->text().trimmed().isEmpty()) {
      user->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
      return;
    }
    const QString name = user ? user->field()->text().trimmed() : QString();
    const QString osPw = osPassword ? osPassword->field()->text().trimmed() : QString();
    const QString pw = password ? password->field()->text().trimmed() : QString();
    // Nothing to send: the dialog stays as it is.
    if (password && pw.isEmpty()) return;
    // The tick of "Remember password" is read inside this call, so it has to come before close,
    // which may take the check box away with the dialog. Without a check box the value is false.
    ctx.scope().start(
        [&] { return ctx.bind().sessionLogin(sessionId, name, osPw, pw, remember && remember->isChecked()); },
        "Session Dialogs", "session_login");
    close(std::nullopt);
    // Comes after close so that the spinner is not stacked on the answered dialog.
    if (manager) showLoggingIn(ctx, *manager);
  };

  common::CustomAlertDialog::Options o;
  o.title = dialogIconTitle(QStringLiteral("password"), ctx.theme().tokens().raisedButtonBackground,
                            translate(ctx, QStringLiteral("Password Required")));
  o.content = body;
  o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
               common::dialogButton(ctx, QStringLiteral("OK"), submit, {QStringLiteral("done"), false})};
  // The dialog's own submit and cancel use the same functions as the buttons, so the checks on
  // empty fields apply whichever way the user answers.
  o.onSubmit = submit;
  o.onCancel = cancel;
  return new common::CustomAlertDialog(ctx, std::move(o));
}

// The session id, manager pointer and parts are taken by value because the coroutine can be
// suspended at co_await after its caller has returned; references to the caller's variables would
// dangle by then.
QCoro::Task<void> connectDialog(WindowContext& ctx, QUuid sessionId, QPointer<OverlayDialogManager> manager,
                                LoginParts parts) {
  // Stays false when the core has no answer or the question throws. The failure is only logged, so
  // the user can still type a password.
  bool remembered = false;
  if (parts.password) {
    try {
      const std::optional<bool> answer = co_await ctx.bind().sessionGetRemember(sessionId);
      remembered = answer.value_or(false);
    } catch (const std::exception& e) {
      qCWarning(lcRemoteDesktop).noquote() << "[Session Dialogs] session_get_remember failed:" << e.what();
    }
  }
  // The manager may have been destroyed while the core was answering, so it is tested again after
  // the wait.
  if (!manager) co_return;
  // Done after the wait rather than before it, so dialogs opened in the meantime are closed too
  // and the previous one stays up until its successor is ready.
  manager->dismissAll();
  OverlayDialogManager::Builder builder = [&ctx, sessionId, manager, parts,
                                           remembered](const OverlayDialogManager::Close& close) {
    return buildLoginDialog(ctx, sessionId, manager, parts, remembered, close);
  };
  (void)manager->show(std::move(builder), {.tag = sessionDialogTag(sessionId, parts.tagSuffix)});
}

// The lambda moves out of a local by reference, so start has to call it before returning. From
// then on connectDialog works on its own copies.
void startConnectDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                        LoginParts parts) {
  ctx.scope().start(
      [&] {
        return connectDialog(ctx, sessionId, QPointer<OverlayDialogManager>(&manager), std::move(parts));
      },
      "Session Dialogs", "login dialog");
}

// A complete code: six digits and nothing else.
bool codeReady(const QString& code) {
  // Static, so the pattern is compiled once and not at each key press. "012345" passes; "12345"
  // and "12345a" do not.
  static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
  return six.match(code).hasMatch();
}

}  // namespace

// Can return before the dialog is visible, since connectDialog first asks the core whether the
// password is remembered.
void enterPasswordDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager) {
  startConnectDialog(ctx, sessionId, manager, {false, true, {}, QStringLiteral("input-password")});
}

// With the password part off, connectDialog skips its question to the core and goes straight to
// showing the dialog.
void enterUserLoginDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager) {
  startConnectDialog(
      ctx, sessionId, manager,
      {true, false, QStringLiteral("terminal-admin-login-tip"), QStringLiteral("terminal-admin-login")});
}

// Both parts are on, so nothing is sent until the user name and the connection password are filled
// in.
void enterUserLoginAndPasswordDialog(WindowContext& ctx, const QUuid& sessionId,
                                     OverlayDialogManager& manager) {
  startConnectDialog(ctx, sessionId, manager,
                     {true, true, QStringLiteral("terminal-admin-login-tip"),
                      QStringLiteral("terminal-admin-login-password")});
}

// The question about trusted devices is answered directly, without a coroutine, so the dialog is
// handed to the manager before this returns. If the question throws, it counts as a no: the check
// box is left out and the code is sent with trust off.
void enter2FaDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager) {
  bool offersTrust = false;
  try {
    offersTrust = ctx.bind().sessionGetEnableTrustedDevices(sessionId);
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << "[Session Dialogs] session_get_enable_trusted_devices failed:" << e.what();
  }
  manager.dismissAll();
  QPointer<OverlayDialogManager> managerRef(&manager);
  OverlayDialogManager::Builder builder =
      [&ctx, sessionId, managerRef, offersTrust](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* code =
        new common::DialogTextField(ctx, {translate(ctx, QStringLiteral("Verification code")), {}, {}, {}});
    code->setObjectName(QStringLiteral("code"));
    // Accepts zero to six digits, not exactly six, so that a code can be typed or deleted digit by
    // digit. Letters and a seventh digit are refused; whether the code is complete is decided by
    // codeReady.
    code->field()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), code->field()));
    column->addWidget(code);
    QPointer<QCheckBox> trust;
    if (offersTrust) {
      trust = new QCheckBox(translate(ctx, QStringLiteral("Trust this device")));
      trust->setObjectName(QStringLiteral("trustDevice"));
      column->addWidget(trust);
    }
    QPointer<common::DialogTextField> codeRef(code);
    auto cancel = [&ctx, close] {
      close(std::nullopt);
      common::closeConnection(ctx);
    };
    // Enter sends the code as typed, complete or not.
    auto submit = [&ctx, sessionId, managerRef, close, codeRef, trust] {
      if (!codeRef) return;
      // Code and tick are read from the widgets inside this call, hence before close can remove
      // them.
      ctx.scope().start(
          [&] {
            return ctx.bind().sessionSend2Fa(sessionId, codeRef->field()->text().trimmed(),
                                             trust && trust->isChecked());
          },
          "Session Dialogs", "session_send2fa");
      close(std::nullopt);
      if (managerRef) showLoggingIn(ctx, *managerRef);
    };
    QPushButton* ok = common::dialogButton(ctx, QStringLiteral("OK"), submit);
    // Disabled by hand because textChanged fires only on a change, and the field starts empty. The
    // fifth digit leaves OK disabled, the sixth enables it, and deleting one disables it again.
    ok->setEnabled(false);
    QObject::connect(code->field(), &QLineEdit::textChanged, ok,
                     [ok](const QString& text) { ok->setEnabled(codeReady(text)); });
    QTimer::singleShot(50, code->field(), [f = code->field()] { f->setFocus(Qt::OtherFocusReason); });

    common::CustomAlertDialog::Options o;
    o.title = dialogText(translate(ctx, QStringLiteral("enter-2fa-title")), 19);
    o.title->setObjectName(QStringLiteral("dialogTitle"));
    o.content = body;
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}), ok};
    o.onSubmit = submit;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, QStringLiteral("input-2fa"))});
}

// The type does two jobs: it is passed to the message box content and it also ends the dialog's
// tag.
void wrongPasswordDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                         const QString& type, const QString& title, const QString& text) {
  manager.dismissAll();
  QPointer<OverlayDialogManager> managerRef(&manager);
  OverlayDialogManager::Builder builder = [&ctx, sessionId, managerRef, type, title,
                                           text](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [&ctx, close] {
      close(std::nullopt);
      common::closeConnection(ctx);
    };
    // Does not close this box itself: connectDialog dismisses all dialogs once the core has
    // answered, so the box stays up until the password dialog can take its place.
    auto retry = [&ctx, sessionId, managerRef] {
      if (managerRef) enterPasswordDialog(ctx, sessionId, *managerRef);
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, text);
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true}),
                 common::dialogButton(ctx, QStringLiteral("Retry"), retry)};
    o.onSubmit = retry;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, type)});
}

}  // namespace app::desktop::widgets
