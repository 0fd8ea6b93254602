/*
 * Builds the dialogs of the elevation exchange and links them into a loop: submitting the request
 * starts a bridge call, closes the request and opens the waiting notice, while a retry from the
 * error notice leads back to the request. Each show function gives the overlay manager a builder
 * that receives the dialog's close handler. The builders copy the session id and texts they use
 * but hold the window context by reference, so it has to outlive the dialogs.
 */
#include "features/remote_desktop/view/elevation_dialogs.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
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

// The info box over the credentials: the remote user may still have to confirm.
QWidget* uacTip(WindowContext& ctx) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("uacTip"));
  QColor tint = t.raisedButtonBackground;
  // The button colour becomes a faint wash: 0x30 is 48 of 255, about 19% opaque, on a dark theme,
  // and 0x18 is 24 of 255, about 9%, on a light one.
  tint.setAlpha(t.dark ? 0x30 : 0x18);
  // HexArgb carries the alpha set above into the style sheet; HexRgb would lose it and paint a
  // solid box. The selector names the object because QLabel is itself a QFrame, and a bare QFrame
  // rule would draw the border around the labels inside too.
  box->setStyleSheet(QStringLiteral("QFrame#uacTip{background:%1;border:1px solid %2;border-radius:8px;}")
                         .arg(tint.name(QColor::HexArgb), QColor(Qt::gray).name(QColor::HexRgb)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(8);
  auto* icon = new QLabel;
  icon->setPixmap(common::iconPixmap(QStringLiteral("info"), t.raisedButtonBackground, 20));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* text = dialogText(translate(ctx, QStringLiteral("still_click_uac_tip")), 13);
  text->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
  row->addWidget(text, 1);
  return box;
}

QWidget* buildRequestDialog(WindowContext& ctx, const QUuid& sessionId,
                            QPointer<OverlayDialogManager> manager,
                            const OverlayDialogManager::Close& close) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* group = new QButtonGroup(body);
  auto* ask = new QRadioButton(translate(ctx, QStringLiteral("Ask the remote user for authentication")));
  ask->setObjectName(QStringLiteral("askRemoteUser"));
  ask->setChecked(true);
  group->addButton(ask);
  column->addWidget(ask);
  auto* askTip =
      dialogText(translate(ctx, QStringLiteral("Choose this if the remote account is administrator")), 13);
  askTip->setContentsMargins(26, 0, 0, 6);
  column->addWidget(askTip);
  auto* logon =
      new QRadioButton(translate(ctx, QStringLiteral("Transmit the username and password of administrator")));
  logon->setObjectName(QStringLiteral("transmitCredentials"));
  group->addButton(logon);
  column->addWidget(logon);

  // Only while the credentials are to be sent.
  auto* credentials = new QWidget;
  auto* fields = new QVBoxLayout(credentials);
  fields->setContentsMargins(0, 8, 0, 0);
  fields->setSpacing(4);
  fields->addWidget(uacTip(ctx));
  auto* user = new common::DialogTextField(ctx, {translate(ctx, QStringLiteral("Username")),
                                                 translate(ctx, QStringLiteral("elevation_username_tip")),
                                                 {},
                                                 {}});
  user->setObjectName(QStringLiteral("elevationUsername"));
  user->field()->addAction(common::icon(QStringLiteral("account_circle"), ctx.theme().tokens().hintColor, 18),
                           QLineEdit::LeadingPosition);
  fields->addWidget(user);
  auto* password = new common::PasswordWidget(ctx, false);
  password->setObjectName(QStringLiteral("elevationPassword"));
  fields->addWidget(password);
  // The other option starts out checked, so no toggled signal comes to hide these fields at first;
  // they have to be hidden by hand.
  credentials->setVisible(false);
  column->addWidget(credentials);
  // The credentials widget is the context of the connection and the parent of the name field, so
  // the handler is disconnected when they go and its raw pointers stay valid whenever it runs.
  QObject::connect(logon, &QRadioButton::toggled, credentials, [credentials, user](bool on) {
    credentials->setVisible(on);
    if (on) user->field()->setFocus(Qt::OtherFocusReason);
  });

  // The submit closure is copied into the OK button and the dialog's options, so its life is not
  // tied to these widgets. The guarded pointers turn null when the widgets are deleted.
  QPointer<QRadioButton> logonRef(logon);
  QPointer<common::DialogTextField> userRef(user);
  QPointer<common::PasswordWidget> passwordRef(password);
  auto cancel = [close] { close(std::nullopt); };
  auto submit = [&ctx, sessionId, manager, close, logonRef, userRef, passwordRef] {
    // With one of the fields gone there is nothing to read, so the call neither sends nor closes.
    if (!logonRef || !userRef || !passwordRef) return;
    if (logonRef->isChecked()) {
      // An error once shown stays until the dialog closes.
      const QString name = userRef->field()->text();
      const QString secret = passwordRef->field()->text();
      if (name.isEmpty()) {
        userRef->setErrorText(translate(ctx, QStringLiteral("Empty Username")));
        return;
      }
      if (secret.isEmpty()) {
        passwordRef->setErrorText(translate(ctx, QStringLiteral("Empty Password")));
        return;
      }
      ctx.scope().start([&] { return ctx.bind().sessionElevateWithLogon(sessionId, name, secret); },
                        "Session Dialogs", "session_elevate_with_logon");
    } else {
      ctx.scope().start([&] { return ctx.bind().sessionElevateDirect(sessionId); }, "Session Dialogs",
                        "session_elevate_direct");
    }
    // The outcome of the bridge call is not looked at here: the dialog closes as soon as the call
    // has been started. The waiting notice follows if the manager still exists. An empty field
    // returns earlier, which keeps the dialog open for correction.
    close(std::nullopt);
    if (manager) showWaitUacDialog(ctx, sessionId, *manager, QStringLiteral("wait-uac"));
  };

  common::CustomAlertDialog::Options o;
  o.title = dialogText(translate(ctx, QStringLiteral("Request Elevation")), 19);
  o.title->setObjectName(QStringLiteral("dialogTitle"));
  o.content = body;
  o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true}),
               common::dialogButton(ctx, QStringLiteral("OK"), submit, {QStringLiteral("check"), false})};
  // The buttons and the dialog's own submit and cancel share these closures, so both routes make
  // the same checks.
  o.onSubmit = submit;
  o.onCancel = cancel;
  return new common::CustomAlertDialog(ctx, std::move(o));
}

}  // namespace

void showRequestElevationDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager) {
  manager.dismissAll();
  // The builder goes on to the submit closure with this guarded pointer, which lets a late submit
  // notice that the manager has been destroyed.
  QPointer<OverlayDialogManager> managerRef(&manager);
  OverlayDialogManager::Builder builder = [&ctx, sessionId,
                                           managerRef](const OverlayDialogManager::Close& close) {
    return buildRequestDialog(ctx, sessionId, managerRef, close);
  };
  (void)manager.show(std::move(builder),
                     {.tag = sessionDialogTag(sessionId, QStringLiteral("request-elevation"))});
}

void showWaitUacDialog(WindowContext& ctx, const QUuid& sessionId, OverlayDialogManager& manager,
                       const QString& type) {
  manager.dismissAll();
  // The given type shapes the message content alone; the tag below stays "wait-uac" whatever type
  // is passed.
  OverlayDialogManager::Builder builder = [&ctx, type](const OverlayDialogManager::Close& close) -> QWidget* {
    common::CustomAlertDialog::Options o;
    o.content =
        common::msgboxContent(ctx, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"));
    o.actions = {common::dialogButton(ctx, QStringLiteral("OK"), [close] { close(std::nullopt); },
                                      {QStringLiteral("check"), false})};
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, QStringLiteral("wait-uac"))});
}

void showElevationError(WindowContext& ctx, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& manager) {
  QPointer<OverlayDialogManager> managerRef(&manager);
  OverlayDialogManager::Builder builder = [&ctx, sessionId, managerRef, type, title,
                                           text](const OverlayDialogManager::Close& close) -> QWidget* {
    auto cancel = [close] { close(std::nullopt); };
    // Closes this notice before opening the request. If the manager is already gone, a retry
    // amounts to closing.
    auto retry = [&ctx, sessionId, managerRef, close] {
      close(std::nullopt);
      if (managerRef) showRequestElevationDialog(ctx, sessionId, *managerRef);
    };
    common::CustomAlertDialog::Options o;
    o.content = common::msgboxContent(ctx, type, title, text);
    o.actions = {common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {{}, true})};
    // The comparison is exact and made on the untranslated text, so a message that differs even in
    // case still gets the Retry button.
    if (text != QLatin1String("No permission"))
      o.actions.push_back(common::dialogButton(ctx, QStringLiteral("Retry"), retry));
    o.onSubmit = retry;
    o.onCancel = cancel;
    return new common::CustomAlertDialog(ctx, std::move(o));
  };
  (void)manager.show(std::move(builder), {.tag = sessionDialogTag(sessionId, type)});
}

}  // namespace app::desktop::widgets
