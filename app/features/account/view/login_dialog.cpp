/*
 * Signs a window's user in to an account, by password or through an outside provider, with a
 * second dialog for an email or 2FA code. A call to loginDialog opens the login dialog or joins
 * the one already open in that window; runLoginDialog shows the form, closes the sign-in
 * controller afterwards and finishes what a provider's answer left to do. The forms run their
 * requests in their own call scope and report through the dialog's close callback. The
 * controller's currentOperation is shared by password and provider sign-in and keeps the two from
 * running together.
 */
#include "features/account/view/login_dialog.h"

#include <qcoro/qcorofuture.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QFuture>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/account/log.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/toast.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "session/account_sign_in.h"
#include "session/oidc_auth_controller.h"

namespace app::account {

namespace {

using common::translate;
using models::AccountSignIn;
using models::LoginRequest;
using models::LoginResponse;
using models::RequestException;
using models::UserPayload;
using Close = common::OverlayDialogManager::Close;

// The pause between two questions to the core while a provider sign-in runs. When an answer takes
// longer, pollResult skips ticks rather than overlapping its calls.
constexpr std::chrono::milliseconds kAuthPoll(1000);
// Holds for email and 2FA codes alike. The messages in tooLong spell the 6 out, so they must
// change along with it.
constexpr int kCodeLength = 6;

// The open dialog's answer for every call made while it is open: -1 none, 0
// false, 1 true.
struct LoginSlot {
  // Set while a login dialog is open in this window and empty otherwise; loginDialog fills it and
  // its Release empties it.
  std::optional<QFuture<int>> open;
};

// Keeps one slot per window, created at the first call. Holder is local to this function, so other
// code cannot name the type to look the entry up. Handing out the shared pointer lets a dialog's
// coroutine keep the slot for as long as it runs.
std::shared_ptr<LoginSlot> slotOf(WindowContext& ctx) {
  struct Holder {
    std::shared_ptr<LoginSlot> slot = std::make_shared<LoginSlot>();
  };
  if (!ctx.container().find<Holder>()) ctx.container().put(std::make_shared<Holder>());
  return ctx.container().find<Holder>()->slot;
}

// Turns a future into a task, the form that loginDialog hands to cancellable. The future is taken
// by value, so the wait keeps its own handle after the slot has been emptied.
QCoro::Task<int> valueOf(QFuture<int> future) {
  co_return co_await future;
}

int encode(const std::optional<bool>& answer) {
  return answer ? int(*answer) : -1;
}

// The reverse of encode. The sign is tested first, so the -1 left by a dialog that ended early
// becomes no answer rather than false.
std::optional<bool> decode(int value) {
  if (value < 0) return std::nullopt;
  return value == 1;
}

// A dialog that ends without a result, or with one that cannot be read as a bool, gives no answer
// and not false; runLoginDialog treats the two differently.
std::optional<bool> answerOf(const common::OverlayDialogManager::Result& result) {
  if (!result || !result->canConvert<bool>()) return std::nullopt;
  return result->toBool();
}

// Throws when the window's container holds no AccountSignIn, so callers get a reference they need
// not test. loginDialog calls it once its Release exists, so the slot is emptied on this failure
// too.
AccountSignIn& accountOf(WindowContext& ctx) {
  auto* account = ctx.container().find<AccountSignIn>();
  if (!account) throw std::runtime_error("the window has no account to sign in to");
  return *account;
}

// The range 0 to 0 makes Qt draw a moving bar without a percentage, as the length of a request is
// unknown. It starts hidden and is shown by the form that owns it.
QProgressBar* busyBar() {
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  bar->hide();
  return bar;
}

// Fills in what a password request and a code request have in common; the caller adds the name,
// password or code afterwards.
QCoro::Task<LoginRequest> baseRequest(WindowContext& ctx, QString type) {
  LoginRequest request;
  request.id = co_await ctx.bind().mainGetMyId();
  request.uuid = co_await ctx.bind().mainGetUuid();
  request.type = std::move(type);
  request.deviceInfo = models::loginDeviceInfo(ctx.bind().mainGetLoginDeviceInfo());
  co_return request;
}

// The text of a RequestException is passed through the translations. Another exception is shown
// untranslated behind a fixed prefix, for example "Unknown Error: timeout".
QString errorMessage(WindowContext& ctx, const std::exception& e) {
  if (const auto* refused = dynamic_cast<const RequestException*>(&e))
    return translate(ctx, refused->error());
  return QStringLiteral("Unknown Error: ") + QString::fromUtf8(e.what());
}

bool openable(const QUrl& url) {
  return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

// ---- verification code ---------------------------------------------------------

class CodeForm : public QWidget {
 public:
  CodeForm(WindowContext& ctx, AccountSignIn& account, std::optional<UserPayload> user,
           std::optional<QString> secret, bool isEmailCheck, Close close)
      : m_ctx(ctx),
        m_account(account),
        m_user(std::move(user)),
        m_secret(std::move(secret)),
        m_email(isEmailCheck),
        m_close(std::move(close)),
        m_scope(ctx) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The mail address is there to tell the user where to look, so it is read-only, and it is left
    // out for a 2FA code or when the server sent no user.
    if (m_email && m_user) {
      auto* email = new common::DialogTextField(ctx, {.title = QStringLiteral("Email")});
      email->setObjectName(QStringLiteral("codeEmail"));
      email->field()->setText(m_user->email);
      email->field()->setReadOnly(true);
      email->field()->addAction(common::icon(QStringLiteral("email"), ctx.theme().tokens().hintColor, 18),
                                QLineEdit::LeadingPosition);
      column->addWidget(email);
    }
    m_code = new common::DialogTextField(
        ctx,
        {.title = translate(ctx, m_email ? QStringLiteral("Verification code") : QStringLiteral("2FA code")),
         .hintText = m_email ? translate(ctx, QStringLiteral("verification_tip")) : QString()});
    m_code->setObjectName(QStringLiteral("codeField"));
    column->addWidget(m_code);
    m_progress = busyBar();
    column->addWidget(m_progress);
    // Both buttons are created here but not added to this layout: verificationCodeDialog fetches
    // them through the getters and gives them to the dialog as its actions.
    m_verify = common::dialogButton(ctx, QStringLiteral("Verify"), [this] { verify(); });
    m_verify->setObjectName(QStringLiteral("verifyButton"));
    m_cancel = common::dialogButton(ctx, QStringLiteral("Cancel"), [this] { m_close(std::nullopt); },
                                    {.isOutline = true});
    // Typing the last missing character submits without a press of Verify. For a 2FA code, 12345
    // leaves the button disabled, 123456 is sent at once, and 1234567 shows the length error and
    // disables the button again.
    connect(m_code->field(), &QLineEdit::textChanged, this, [this](const QString& text) {
      m_code->setErrorText(tooLong(text));
      refresh();
      if (codeComplete(text, m_email)) verify();
    });
    refresh();
    m_code->field()->setFocus(Qt::OtherFocusReason);
  }

  QPushButton* verifyButton() const { return m_verify; }
  QPushButton* cancelButton() const { return m_cancel; }
  // Reached from the button, from the dialog's submit and from typing, so it tests the code
  // itself. m_inProgress is raised before the request starts, which keeps a second trigger from
  // sending the code twice.
  void verify() {
    if (m_inProgress || !codeComplete(m_code->field()->text(), m_email)) return;
    m_inProgress = true;
    refresh();
    m_scope.start([this]() { return send(m_code->field()->text()); }, "Login", "code login");
  }

 private:
  // A code that is too short is not reported, since the user may still be typing; the disabled
  // button is the sign for that. The empty result also clears an earlier message when it is passed
  // to setErrorText.
  std::optional<QString> tooLong(const QString& text) const {
    if (text.size() <= kCodeLength) return std::nullopt;
    return translate(m_ctx, m_email ? QStringLiteral("Email verification code must be 6 characters.")
                                    : QStringLiteral("2FA code must be 6 digits."));
  }
  void refresh() {
    m_verify->setEnabled(codeComplete(m_code->field()->text(), m_email) && !m_inProgress);
    m_progress->setVisible(m_inProgress);
  }

  // Both kinds of code go out as an email_code request with the code in verificationCode; a 2FA
  // code is repeated in tfaCode. The code is a parameter by value, so edits to the field during
  // the request do not change what is sent.
  QCoro::Task<void> send(QString code) {
    try {
      LoginRequest request = co_await baseRequest(m_ctx, QStringLiteral("email_code"));
      if (m_user) request.username = m_user->name;
      request.verificationCode = code;
      if (!m_email) request.tfaCode = code;
      request.secret = m_secret;
      const LoginResponse response = co_await m_account.login(request);
      // Success needs both the type and a token. The token is stored before the dialog closes, so
      // whoever is told true finds it in the local options. Returning here skips the reset below,
      // and Verify stays disabled.
      if (response.type == u"access_token" && response.accessToken) {
        co_await m_ctx.bind().mainSetLocalOption(QStringLiteral("access_token"), *response.accessToken);
        m_close(true);
        co_return;
      }
      m_code->setErrorText(QStringLiteral("Failed, bad response from server"));
    } catch (const std::exception& e) {
      m_code->setErrorText(errorMessage(m_ctx, e));
    }
    // Reached after a refusal or an unusable reply: the form stays open and the user can correct
    // the code and send it again.
    m_inProgress = false;
    refresh();
  }

  WindowContext& m_ctx;
  AccountSignIn& m_account;
  std::optional<UserPayload> m_user;
  std::optional<QString> m_secret;
  bool m_email;
  Close m_close;
  bool m_inProgress = false;
  common::DialogTextField* m_code;
  QProgressBar* m_progress;
  QPushButton* m_verify;
  QPushButton* m_cancel;
  // Declared last and therefore destroyed first, so that requests ended by the scope go while the
  // fields they refer to still exist.
  models::CallScope m_scope;
};

// ---- login ---------------------------------------------------------------------

// What outlives the dialog's widgets: the sign-in controller (closed after the
// dialog) and a provider's answer, handled once the dialog is gone.
struct LoginState {
  explicit LoginState(WindowContext& ctx) : controller(ctx) {}
  models::OidcAuthController controller;
  // Written by providerSignedIn and read by runLoginDialog once the form has closed. It stays
  // empty after a password sign-in and when the provider's body could not be parsed.
  std::optional<LoginResponse> providerAnswer;
};

// Offers a password sign-in and, below it, the providers the server lists. m_inProgress marks a
// password request on its way, while currentOperation names the sign-in that holds the form; login
// checks both before starting, and refresh derives the enabled buttons from them.
class LoginForm : public QWidget {
 public:
  LoginForm(WindowContext& ctx, AccountSignIn& account, std::shared_ptr<LoginState> state, Close close)
      : m_ctx(ctx), m_account(account), m_state(std::move(state)), m_close(std::move(close)), m_scope(ctx) {
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    m_user = new common::DialogTextField(ctx, {.title = translate(ctx, QStringLiteral("Username"))});
    m_user->setObjectName(QStringLiteral("loginUser"));
    const auto stored = m_account.getLocalUserInfo();
    if (stored) m_user->field()->setText(stored->value(QLatin1String("name")).toString());
    m_password = new common::PasswordWidget(ctx, false);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_progress = busyBar();
    m_login = common::dialogButton(ctx, QStringLiteral("Login"), [this] { login(); });
    m_login->setObjectName(QStringLiteral("loginButton"));
    m_login->setStyleSheet(QStringLiteral("QPushButton{font-size:16px;}"));
    column->addWidget(m_user);
    column->addWidget(m_password);
    column->addWidget(m_progress);
    column->addWidget(m_login);
    // Has to come after the login button and the progress bar are created, because building the
    // area ends in showOptions, whose refresh uses both.
    buildOidcArea(column);
    // A message under a field disappears at the next edit of that field; the other field keeps its
    // own.
    connect(m_user->field(), &QLineEdit::textChanged, this, [this] {
      if (m_user->errorText()) m_user->setErrorText(std::nullopt);
    });
    connect(m_password->field(), &QLineEdit::textChanged, this, [this] {
      if (m_password->errorText()) m_password->setErrorText(std::nullopt);
    });
    // Follows the property itself, so a change made inside the controller updates the buttons too.
    // The controller outlives the form, and keeping the notifier as a member ends the subscription
    // together with the form.
    m_operationChanged = m_state->controller.currentOperation.addNotifier([this] { refresh(); });
    refresh();
    m_user->field()->setFocus(Qt::OtherFocusReason);
    m_scope.singleShot(std::chrono::milliseconds(100),
                       [this] { m_user->field()->setFocus(Qt::OtherFocusReason); });
    queryOptions();
  }

  // Enter's action.
  void login() {
    // Repeats the test behind the button's enabled state, because the dialog's submit calls login
    // directly without going through the button.
    if (!m_state->controller.currentOperation.value().isEmpty() || m_inProgress) return;
    const QString name = m_user->field()->text();
    const QString password = m_password->field()->text();
    if (name.isEmpty()) {
      m_user->setErrorText(translate(m_ctx, QStringLiteral("Username missed")));
      return;
    }
    if (password.isEmpty()) {
      m_password->setErrorText(translate(m_ctx, QStringLiteral("Password missed")));
      return;
    }
    // The form is claimed before the request starts and given back at the end of sendLogin. In
    // between, Login is disabled and a second Enter returns at the top of this method.
    m_state->controller.currentOperation = models::kPasswordOperation;
    m_inProgress = true;
    refresh();
    m_scope.start([this, name, password]() { return sendLogin(name, password); }, "Login", "login");
  }
  // Answers false, as the close button in the title does, whereas Cancel in the code dialog gives
  // no answer at all.
  void cancel() {
    m_inProgress = false;
    m_close(false);
  }

 private:
  // With no operation running, Login and the providers can be pressed if canStart agrees for the
  // latter. While provider A runs, Login and B are disabled but A stays enabled, because a second
  // press on A cancels it.
  void refresh() {
    m_login->setEnabled(m_state->controller.currentOperation.value().isEmpty() && !m_inProgress);
    m_progress->setVisible(m_inProgress);
    for (auto* button : m_providerButtons)
      button->setEnabled(
          m_state->controller.canStart() &&
          (m_state->controller.currentOperation.value().isEmpty() ||
           m_state->controller.currentOperation.value() == button->property("provider").toString()));
  }

  // An exception from fetching the ids, from the request or from the code step ends as a message
  // under the password. The lines after the catch run whether the sign-in worked or threw, so the
  // operation is given back in both cases.
  QCoro::Task<void> sendLogin(QString name, QString password) {
    try {
      LoginRequest request = co_await baseRequest(m_ctx, QStringLiteral("account"));
      request.username = name;
      request.password = password;
      co_await handleLoginResponse(co_await m_account.login(request), true, true);
    } catch (const std::exception& e) {
      m_password->setErrorText(errorMessage(m_ctx, e));
    }
    m_state->controller.currentOperation = QString();
    m_inProgress = false;
    refresh();
  }

  // Sorts the server's reply into a finished sign-in, a request for a code, or an error. With
  // store set, the token and the user go into the local options; with closeAfter set, a completed
  // sign-in closes the dialog with true.
  QCoro::Task<void> handleLoginResponse(LoginResponse response, bool store, bool closeAfter) {
    if (response.type == u"access_token") {
      if (!response.accessToken) co_return;
      if (store) {
        // A reply without a user writes {} to user_info, so that an earlier user's details do not
        // remain beside the new token.
        const QJsonObject user = response.user ? response.user->toJson() : QJsonObject();
        co_await m_ctx.bind().mainSetLocalOption(QStringLiteral("access_token"), *response.accessToken);
        co_await m_ctx.bind().mainSetLocalOption(
            QStringLiteral("user_info"),
            QString::fromUtf8(QJsonDocument(user).toJson(QJsonDocument::Compact)));
      }
      if (closeAfter) m_close(true);
      co_return;
    }
    if (response.type == u"email_check") {
      // A missing tfaType means an email code, the same as email_check. The value tfa_check asks
      // for a 2FA code, and another value ends in an error message.
      const bool email = !response.tfaType || response.tfaType == u"email_check";
      if (!email && response.tfaType != u"tfa_check") {
        m_password->setErrorText(QStringLiteral("Failed, bad tfa type from server"));
        co_return;
      }
      // The request is over, so the bar stops while the user looks for the code. Login remains
      // disabled all the same, since currentOperation is not cleared until sendLogin ends.
      m_inProgress = false;
      refresh();
      // The dialog's wait is scoped: if this form goes first (its window
      // closes), the form's scope ends this frame instead of resuming it.
      auto asking = verificationCodeDialog(m_ctx, m_account, response.user, response.secret, email);
      // The answer can be empty, and an empty optional does not equal true: a cancelled code step
      // leaves the login form open for another try.
      const auto signedIn = co_await std::move(asking);
      // Signed in through the code: callers take true for that.
      if (signedIn == true && closeAfter) m_close(true);
      co_return;
    }
    m_password->setErrorText(QStringLiteral("Failed, bad response from server"));
  }

  // ---- sign-in providers ----

  void buildOidcArea(QVBoxLayout* column) {
    // The fixed parts of the area are created once, in their final order, and later shown, hidden
    // or filled. The provider buttons alone are rebuilt, inside m_providers, which keeps their
    // place above the status text.
    m_oidc = new QWidget;
    m_oidc->setObjectName(QStringLiteral("oidcArea"));
    auto* area = new QVBoxLayout(m_oidc);
    area->setContentsMargins(0, 8, 0, 0);
    area->setSpacing(8);
    m_or = new QLabel(translate(m_ctx, QStringLiteral("or")));
    m_or->setObjectName(QStringLiteral("oidcOr"));
    m_or->setAlignment(Qt::AlignCenter);
    m_or->setStyleSheet(QStringLiteral("QLabel{font-size:16px;}"));
    m_providers = new QVBoxLayout;
    m_providers->setSpacing(8);
    m_optionsProgress = busyBar();
    m_networkTip = new QLabel(translate(m_ctx, QStringLiteral("network_error_tip")));
    m_networkTip->setObjectName(QStringLiteral("oidcNetworkTip"));
    m_networkTip->setAlignment(Qt::AlignCenter);
    m_networkTip->setWordWrap(true);
    m_networkTip->setStyleSheet(QStringLiteral("QLabel{font-size:12px;}"));
    m_retry = new QPushButton(translate(m_ctx, QStringLiteral("Retry")));
    m_retry->setObjectName(QStringLiteral("oidcRetry"));
    m_retry->setFlat(true);
    m_retry->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;}QPushButton:disabled{color:%2;}")
                               .arg(m_ctx.theme().tokens().textButtonText.name(),
                                    m_ctx.theme().tokens().textButtonDisabledText.name()));
    connect(m_retry, &QPushButton::clicked, this, [this] { queryOptions(); });
    m_errorText = new QLabel;
    m_errorText->setObjectName(QStringLiteral("oidcError"));
    // Error text may come from the server, so it is set as plain text: markup in it appears as
    // characters instead of being rendered.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    m_errorText->setStyleSheet(
        QStringLiteral("QLabel{color:%1;font-size:11px;}").arg(m_ctx.theme().tokens().error.name()));
    m_authState = new QLabel;
    m_authState->setObjectName(QStringLiteral("oidcState"));
    m_authState->setTextFormat(Qt::PlainText);
    m_authState->setAlignment(Qt::AlignCenter);
    m_authState->setWordWrap(true);
    // Creates m_fallback, which is added to the layout a few lines below, so this call cannot move
    // after them.
    buildFallback();
    area->addWidget(m_or);
    area->addLayout(m_providers);
    area->addWidget(m_authState);
    area->addWidget(m_fallback);
    area->addWidget(m_optionsProgress);
    area->addWidget(m_networkTip);
    area->addWidget(m_retry, 0, Qt::AlignCenter);
    area->addWidget(m_errorText);
    column->addWidget(m_oidc);
    showOptions();
  }

  // When the browser cannot be opened: the address as a one-line link that,
  // pressed, shows it whole as selectable text and copies it.
  void buildFallback() {
    m_fallback = new QWidget;
    m_fallback->setObjectName(QStringLiteral("oidcFallback"));
    auto* column = new QVBoxLayout(m_fallback);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_fallbackLink = new QPushButton;
    m_fallbackLink->setObjectName(QStringLiteral("oidcFallbackLink"));
    m_fallbackLink->setFlat(true);
    m_fallbackLink->setCursor(Qt::PointingHandCursor);
    m_fallbackLink->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;border:none;text-decoration:underline;}")
            .arg(m_ctx.theme().tokens().textButtonText.name()));
    connect(m_fallbackLink, &QPushButton::clicked, this, [this] { expandFallback(); });
    // An address has no spaces to wrap at: it breaks anywhere.
    m_fallbackAddress = new QTextEdit;
    m_fallbackAddress->setObjectName(QStringLiteral("oidcFallbackAddress"));
    m_fallbackAddress->setReadOnly(true);
    m_fallbackAddress->setAcceptRichText(false);
    m_fallbackAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_fallbackAddress->setWordWrapMode(QTextOption::WrapAnywhere);
    m_fallbackAddress->setFrameShape(QFrame::NoFrame);
    // Without scroll bars the whole address has to fit, which is why refreshFallback sets the
    // height from the laid-out text.
    m_fallbackAddress->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_fallbackAddress->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_fallbackAddress->viewport()->setAutoFillBackground(false);
    m_fallbackAddress->setStyleSheet(QStringLiteral("QTextEdit{background:transparent;}"));
    m_fallbackAddress->document()->setDocumentMargin(0);
    column->addWidget(m_fallbackLink);
    column->addWidget(m_fallbackAddress);
    m_fallback->hide();
  }

  void showFallback(const QString& url) {
    // A new address folds the panel again.
    if (url != m_fallbackUrl) m_fallbackExpanded = false;
    m_fallbackUrl = url;
    refreshFallback();
  }

  // Copies the stored address and not the link's label, which may have been shortened in the
  // middle.
  void expandFallback() {
    m_fallbackExpanded = true;
    refreshFallback();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(m_fallbackUrl);
    common::showToast(m_ctx, translate(m_ctx, QStringLiteral("Copied")));
  }

  void refreshFallback() {
    m_fallback->setVisible(!m_fallbackUrl.isEmpty());
    // The area's width is 0 until it has been laid out, and 360 stands in for it then. Widths of
    // 0, 80 and 420 give 360, 100 and 420.
    const int width = std::max(100, m_oidc->width() > 0 ? m_oidc->width() : 360);
    m_fallbackLink->setText(m_fallbackLink->fontMetrics().elidedText(m_fallbackUrl, Qt::ElideMiddle, width));
    m_fallbackLink->setVisible(!m_fallbackExpanded);
    m_fallbackAddress->setPlainText(m_fallbackUrl);
    // The text and its width must be set before the height is read, because the height depends on
    // where the lines break. It is rounded up and given 2 pixels more: 30.4 becomes 33.
    m_fallbackAddress->document()->setTextWidth(width);
    m_fallbackAddress->setFixedHeight(int(std::ceil(m_fallbackAddress->document()->size().height())) + 2);
    m_fallbackAddress->setVisible(m_fallbackExpanded);
  }

  // Runs once from the constructor and again for each press of Retry. An earlier error is kept
  // until the new answer arrives, and showOptions tells a retry from the first query by it.
  void queryOptions() {
    m_optionsLoading = true;
    showOptions();
    m_scope.start(
        [this]() -> QCoro::Task<void> {
          try {
            m_options = co_await m_account.queryOidcLoginOptions();
            // Clearing the error is what takes the area out of its failed state; the buttons are
            // then built from m_options.
            m_optionsError.reset();
            m_optionsRefused = false;
          } catch (const std::exception& e) {
            qCWarning(lcAccount).noquote() << "queryOidcLoginOptions failed: " + QString::fromUtf8(e.what());
            const auto* refused = dynamic_cast<const RequestException*>(&e);
            // A RequestException means the server was reached and said no, so the tip about the
            // network is left out and the error text stands alone.
            m_optionsRefused = refused != nullptr;
            m_optionsError = refused ? refused->toString() : QString::fromUtf8(e.what());
          }
          m_optionsLoading = false;
          showOptions();
        },
        "Login", "login options");
  }

  // Derives the whole area from m_options, m_optionsError, m_optionsRefused and m_optionsLoading,
  // so it can be called after a change to one of them. It ends in refresh because new buttons also
  // need their enabled state.
  void showOptions() {
    const bool failed = m_optionsError.has_value();
    for (auto* button : m_providerButtons) {
      // deleteLater leaves the old buttons alive until the event loop runs. Hiding them and taking
      // their name away keeps them from being seen, or found as "provider", beside the new ones.
      button->hide();
      button->setObjectName(QString());
      button->deleteLater();
    }
    m_providerButtons.clear();
    if (!failed) {
      for (const QJsonValue& option : m_options) {
        const QJsonObject provider = option.toObject();
        const QString name = provider.value(QLatin1String("name")).toString();
        auto* button =
            common::dialogButton(m_ctx, name, [this, name] { providerPressed(name); }, {.isOutline = true});
        // The server's name as it is, not a text to translate.
        button->setText(name);
        button->setObjectName(QStringLiteral("provider"));
        // refresh compares this property with currentOperation to find the button of the running
        // sign-in.
        button->setProperty("provider", name);
        m_providers->addWidget(button);
        m_providerButtons.push_back(button);
      }
    }
    m_or->setVisible(!failed && !m_options.isEmpty());
    // The bar appears during a retry but not during the first query, when no error is set yet and
    // the area simply stays empty. During a retry the old error and the tip are hidden and Retry
    // is visible but disabled.
    m_optionsProgress->setVisible(failed && m_optionsLoading);
    m_networkTip->setVisible(failed && !m_optionsLoading && !m_optionsRefused);
    m_retry->setVisible(failed);
    m_retry->setEnabled(!m_optionsLoading);
    m_errorText->setVisible(failed && !m_optionsLoading);
    m_errorText->setText(m_optionsError.value_or(QString()));
    m_authState->setVisible(!m_authState->text().isEmpty());
    refresh();
  }

  // Starts a sign-in with the provider, or cancels it when that same provider is already running.
  // A press on a provider while another one runs goes on to canStart.
  void providerPressed(const QString& name) {
    auto& controller = m_state->controller;
    if (controller.currentOperation.value() == name) {
      m_scope.start(
          [this, name]() -> QCoro::Task<void> {
            // The controller is told first and awaited; after that the poll ends and the cleared
            // operation enables the other buttons again.
            co_await m_state->controller.cancelCurrent(name);
            stopPolling();
            m_state->controller.currentOperation = QString();
            refresh();
          },
          "Login", "cancel provider sign-in");
      return;
    }
    if (!controller.canStart()) return;
    m_scope.start(
        [this, name]() -> QCoro::Task<void> {
          m_authState->clear();
          // Forgetting the address lets a new attempt open the same one again; otherwise
          // pollResult would take it for already opened.
          m_openedUrl.clear();
          if (!co_await m_state->controller.start(name)) co_return;
          // Ends a poll left from an earlier attempt before its timer is replaced, so that two
          // polls do not run side by side.
          stopPolling();
          m_poll = m_scope.repeat(kAuthPoll, [this, name] { pollResult(name); });
        },
        "Login", "provider sign-in");
  }

  void stopPolling() { m_poll.cancel(); }

  // One tick of the poll. It goes on while currentOperation still names this provider, and the
  // first tick that finds another value stops the timer.
  void pollResult(const QString& name) {
    if (m_polling) return;
    if (m_state->controller.currentOperation.value() != name) {
      stopPolling();
      return;
    }
    m_polling = true;
    m_scope.start(
        [this, name]() -> QCoro::Task<void> {
          // Lowers m_polling on each way out of the coroutine: the early return, an exception, or
          // the frame being destroyed while it waits. A flag left raised would make every later
          // tick return at once.
          struct Lower {
            bool& flag;
            ~Lower() { flag = false; }
          } lower{m_polling};
          const QString text = co_await m_ctx.bind().mainAccountAuthResult();
          // The sign-in may have been cancelled or replaced during the wait, and the answer then
          // belongs to an operation that is over.
          if (m_state->controller.currentOperation.value() != name) co_return;
          // Text that is not a JSON object yields an empty one: no address, no messages and no
          // body, so the poll just goes on with the next tick.
          const QJsonObject result = QJsonDocument::fromJson(text.toUtf8()).object();
          const QString url = result.value(QLatin1String("url")).toString();
          // Each address once, unless the core opened it itself.
          if (!url.isEmpty() && !result.value(QLatin1String("url_launched")).toBool() && url != m_openedUrl) {
            // Remembered before the attempt to open it, so an address that is refused or fails to
            // open is not tried again each second.
            m_openedUrl = url;
            openSignIn(QUrl(url));
          }
          const QString failed = result.value(QLatin1String("failed_msg")).toString();
          const QString state = result.value(QLatin1String("state_msg")).toString();
          if (!state.isEmpty()) m_authState->setText(translate(m_ctx, state));
          // Comes after the state message, so that a failure replaces it when both arrive
          // together. Clearing the operation lets the user start again, while the message stays
          // visible.
          if (!failed.isEmpty()) {
            stopPolling();
            m_state->controller.currentOperation = QString();
            m_authState->setText(translate(m_ctx, failed));
          }
          m_authState->setVisible(!m_authState->text().isEmpty());
          const QJsonValue body = result.value(QLatin1String("auth_body"));
          if (body.isObject()) {
            // The poll and the operation end before the answer is handled, because
            // providerSignedIn closes the dialog.
            stopPolling();
            m_state->controller.currentOperation = QString();
            providerSignedIn(body.toObject());
          }
          refresh();
        },
        "Login", "provider sign-in result");
  }

  void openSignIn(const QUrl& url) {
    // A refused address is not offered in the fallback panel either, since the method returns
    // before it gets there.
    if (!openable(url)) {
      qCWarning(lcAccount).noquote() << "[Login] a sign-in address that is not http(s) is not opened";
      return;
    }
    auto* opener = m_ctx.container().find<UrlOpener>();
    // An opener placed in the window's container takes precedence over the desktop's browser. The
    // fallback appears when whichever was used reports failure.
    const bool opened = opener && opener->open ? opener->open(url) : QDesktopServices::openUrl(url);
    if (!opened) showFallback(url.toString());
  }

  // Leaves the parsed answer in the shared state instead of opening a code dialog here: that wait
  // would belong to this form, which is about to close. runLoginDialog picks the answer up.
  void providerSignedIn(const QJsonObject& body) {
    try {
      m_state->providerAnswer = m_account.getLoginResponseFromAuthBody(body);
    } catch (const std::exception& e) {
      // The body holds the token: only the reason is logged.
      qCWarning(lcAccount).noquote() << "Failed to parse oidc login body: " + QString::fromUtf8(e.what());
    }
    m_close(true);
  }

  WindowContext& m_ctx;
  AccountSignIn& m_account;
  std::shared_ptr<LoginState> m_state;
  Close m_close;
  // Covers the password request alone and drives the progress bar; a provider sign-in leaves it
  // false and is seen in currentOperation.
  bool m_inProgress = false;
  common::DialogTextField* m_user;
  common::PasswordWidget* m_password;
  QProgressBar* m_progress;
  QPushButton* m_login;
  QWidget* m_oidc = nullptr;
  QLabel* m_or = nullptr;
  QVBoxLayout* m_providers = nullptr;
  std::vector<QPushButton*> m_providerButtons;
  QProgressBar* m_optionsProgress = nullptr;
  QLabel* m_networkTip = nullptr;
  QPushButton* m_retry = nullptr;
  QLabel* m_errorText = nullptr;
  QLabel* m_authState = nullptr;
  QWidget* m_fallback = nullptr;
  QPushButton* m_fallbackLink = nullptr;
  QTextEdit* m_fallbackAddress = nullptr;
  QString m_fallbackUrl;
  bool m_fallbackExpanded = false;
  QJsonArray m_options;
  std::optional<QString> m_optionsError;
  bool m_optionsRefused = false;
  bool m_optionsLoading = false;
  bool m_polling = false;
  QString m_openedUrl;
  models::Timer m_poll;
  QPropertyNotifier m_operationChanged;
  // As in CodeForm, the last field is the first to be destroyed, so coroutines ended with it,
  // among them one that still lowers m_polling, find the other fields alive.
  models::CallScope m_scope;
};

// Title shared by the login and code dialogs. The object name marks it for lookup or styling, and
// plain text keeps a translation from being read as markup.
QLabel* titleLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("dialogTitle"));
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(19);
  label->setFont(font);
  return label;
}

QWidget* loginTitle(WindowContext& ctx, const Close& close) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = titleLabel(translate(ctx, QStringLiteral("Login")));
  layout->addWidget(title, 1);
  auto* closeButton = new QPushButton;
  closeButton->setObjectName(QStringLiteral("loginClose"));
  closeButton->setFlat(true);
  QColor idle = ctx.theme().tokens().onSurface;
  idle.setAlphaF(0.55);
  closeButton->setIcon(common::icon(QStringLiteral("close"), idle, 25));
  closeButton->setIconSize(QSize(25, 25));
  closeButton->setStyleSheet(QStringLiteral("QPushButton:hover{background:#E53935;}"));
  // Takes its own copy of close, because the reference passed to this function need not outlast
  // the call while the button can be clicked much later.
  QObject::connect(closeButton, &QPushButton::clicked, row, [close] { close(false); });
  layout->addWidget(closeButton, 0, Qt::AlignTop);
  return row;
}

// Shows the form, waits for its answer and then does the work that must not depend on the form's
// widgets. The returned value is the login dialog's own answer.
QCoro::Task<std::optional<bool>> runLoginDialog(WindowContext& ctx, AccountSignIn& account) {
  auto state = std::make_shared<LoginState>(ctx);
  auto& manager = ctx.dialogManager();
  QPointer<LoginForm> form;
  const auto result = co_await manager.show(
      [&](const Close& close) -> QWidget* {
        // Assigned before the dialog is built, because the submit and cancel handlers copy the
        // pointer. QPointer becomes null when the form is deleted, and the handlers then do
        // nothing.
        form = new LoginForm(ctx, account, state, close);
        auto* dialog = new common::CustomAlertDialog(ctx, {.title = loginTitle(ctx, close),
                                                           .titlePadding = QMargins(24, 0, 0, 0),
                                                           .content = form,
                                                           .onSubmit =
                                                               [form] {
                                                                 if (form) form->login();
                                                               },
                                                           .onCancel =
                                                               [form] {
                                                                 if (form) form->cancel();
                                                               }});
        return dialog;
      },
      {.tag = kLoginDialogTag});
  // Awaited before a code dialog may open or other models are updated, so the provider sign-in is
  // wound up whichever way the dialog ended.
  co_await state->controller.close();
  const std::optional<bool> answer = answerOf(result);
  // A provider's code step still asks for its code; the core keeps the token.
  if (state->providerAnswer && state->providerAnswer->type == u"email_check") {
    // The same choice as in handleLoginResponse: no tfaType or email_check asks for an email code,
    // tfa_check for a 2FA code, and for another value no dialog opens.
    const auto& r = *state->providerAnswer;
    const bool email = !r.tfaType || r.tfaType == u"email_check";
    if (email || r.tfaType == u"tfa_check")
      co_await verificationCodeDialog(ctx, account, r.user, r.secret, email);
  }
  // Tests that there is an answer, not that it is true: closing the form with Cancel gives false
  // and still runs the update, while a dialog that ended without a result skips it.
  if (answer) co_await account.updateOtherModels();
  co_return answer;
}

}  // namespace

// An email code may hold any six characters, a 2FA code just the digits 0 to 9: 12a456 is complete
// for email and not for 2FA. The range test is used because QChar's own digit test also accepts
// digits of other scripts.
bool codeComplete(const QString& code, bool isEmailCheck) {
  if (code.size() != kCodeLength) return false;
  if (isEmailCheck) return true;
  return std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Returns true once the code was accepted and the token stored, and no answer when the user
// cancels. Both the login form and runLoginDialog use it, the latter after the login form has
// closed.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& ctx, AccountSignIn& account,
                                                        std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCheck) {
  QPointer<CodeForm> form;
  const auto result = co_await ctx.dialogManager().show(
      [&](const Close& close) -> QWidget* {
        form = new CodeForm(ctx, account, user, secret, isEmailCheck, close);
        auto* title = titleLabel(translate(ctx, QStringLiteral("Verification code")));
        return new common::CustomAlertDialog(ctx, {.title = title,
                                                   .content = form,
                                                   .actions = {form->cancelButton(), form->verifyButton()},
                                                   .maxWidth = 300,
                                                   .onSubmit =
                                                       [form] {
                                                         if (form) form->verify();
                                                       },
                                                   .onCancel = [close] { close(std::nullopt); }});
      },
      {.tag = kVerificationDialogTag});
  co_return answerOf(result);
}

QCoro::Task<std::optional<bool>> loginDialog(WindowContext& ctx) {
  // A second caller does not open another dialog: it waits on the first one's future and gets the
  // same answer. The first caller goes on below and owns the dialog.
  const std::shared_ptr<LoginSlot> slot = slotOf(ctx);
  if (slot->open) co_return decode(co_await models::cancellable(valueOf(*slot->open)));
  auto promise = std::make_shared<QPromise<int>>();
  promise->start();
  // Published before the dialog is shown, so a call that arrives during the wait finds it and
  // joins.
  slot->open = promise->future();
  // Every caller gets the answer, and the next call opens a new dialog,
  // however this one ends.
  struct Release {
    std::shared_ptr<LoginSlot> slot;
    std::shared_ptr<QPromise<int>> promise;
    // Remains -1 when the dialog's coroutine throws or is destroyed early, and the joined callers
    // then get no answer instead of waiting forever.
    int answer = -1;
    ~Release() {
      // The slot is emptied before the future finishes: a caller woken by finish may call
      // loginDialog again and must not join the dialog that has just ended.
      slot->open.reset();
      promise->addResult(answer);
      promise->finish();
    }
  } release{slot, promise};
  const std::optional<bool> answer = co_await runLoginDialog(ctx, accountOf(ctx));
  release.answer = encode(answer);
  co_return answer;
}

}  // namespace app::account
