/*
 * Builds the technician's main page: a header, a busy line, a stack holding the sign-in form and
 * the fleet view, and a version label. Handlers pass clicks and typed text to the TechnicianModel,
 * which signals back; sync() then redraws the page's state, and syncFields() also rewrites the
 * text fields. The model's account alone decides which of the two views shows. Timers and
 * background work run through m_scope. The constructor connects the signals and draws once before
 * it starts the model.
 */
#include "features/technician/view/technician_page.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <window_port/channels.h>
#include <window_port/window_port.h>

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/view/computer_dialog_openers.h"
#include "features/technician/view/computer_dialogs.h"
#include "features/technician/view/fleet_view.h"
#include "features/technician/view/technician_settings_dialog.h"
#include "features/technician/view/version_label.h"
#include "kit/glimmerstead_brand.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

namespace {

// Builds the style from its arguments: 20 pixels and semi-bold give
// "font-size:20px;font-weight:600;". The label has no parent yet; the layout it is added to
// provides one.
QLabel* text(const QString& name, const QString& content, int pixels, bool semiBold = false) {
  auto* label = new QLabel(content);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("font-size:%1px;%2")
                           .arg(pixels)
                           .arg(semiBold ? QStringLiteral("font-weight:600;") : QString()));
  return label;
}

// The kind is stored as a dynamic property, which style sheet rules can select on.
QPushButton* button(const QString& name, const QString& label, const char* kind) {
  auto* b = new QPushButton(label);
  b->setObjectName(name);
  b->setProperty("kind", kind);
  return b;
}

// There is no separate label widget, so the same words serve as placeholder and accessible name.
// The placeholder vanishes once text is entered; the accessible name stays.
QLineEdit* field(const QString& name, const QString& label) {
  auto* f = new QLineEdit;
  f->setObjectName(name);
  f->setPlaceholderText(label);
  f->setAccessibleName(label);
  f->setClearButtonEnabled(false);
  f->setMinimumHeight(36);
  return f;
}

// A trailing button inside a field, outside the keyboard's focus order.
QToolButton* trailing(QLineEdit* field, const QString& name) {
  auto* b = new QToolButton(field);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);
  // Without its own cursor the button would inherit the text cursor of the field around it.
  b->setCursor(Qt::ArrowCursor);
  b->setAutoRaise(true);
  auto* row = new QHBoxLayout(field);
  row->setContentsMargins(0, 0, 4, 0);
  row->addStretch();
  row->addWidget(b);
  // Keeps typed text from running underneath the button, which floats over the field's right end.
  field->setTextMargins(0, 0, 28, 0);
  return b;
}

}  // namespace

// The order matters: dialogs go to the model first, then the widgets are built, then the signals
// are connected, and only then does the model start.
GlimmersteadTechnicianPage::GlimmersteadTechnicianPage(WindowContext& ctx, TechnicianOptions options,
                                                       QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_model(std::make_unique<TechnicianModel>(ctx, std::move(options))),
      m_scope(ctx) {
  setObjectName(QStringLiteral("technicianPage"));
  // Collects the callbacks through which the model asks the user something, so the model itself
  // needs no knowledge of widgets.
  TechnicianDialogs dialogs;
  dialogs.rename = [&ctx](QJsonObject computer) { return askComputerName(ctx, std::move(computer)); };
  dialogs.confirmDelete = [&ctx](QJsonObject computer) {
    return askRemoveComputer(ctx, std::move(computer));
  };
  // Works on the local set of dialogs, so it has to come before that set is moved into the model.
  addComputerDialogs(ctx, *m_model, dialogs);
  m_model->setDialogs(std::move(dialogs));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  m_busyBar = new QProgressBar;
  m_busyBar->setObjectName(QStringLiteral("busyBar"));
  // An empty range turns the bar into a moving indicator without a percentage.
  m_busyBar->setRange(0, 0);
  m_busyBar->setTextVisible(false);
  m_busyBar->setFixedHeight(2);
  // This wrapper keeps its two pixels when the bar inside is hidden, so the page below does not
  // jump each time work starts or ends.
  auto* line = new QWidget;
  line->setFixedHeight(2);
  auto* lineLayout = new QVBoxLayout(line);
  lineLayout->setContentsMargins(0, 0, 0, 0);
  lineLayout->addWidget(m_busyBar);
  column->addWidget(line);
  m_body = new QStackedWidget;
  m_body->setObjectName(QStringLiteral("technicianBody"));
  // The order of these two calls fixes the indices sync() uses: 0 is the sign-in form, 1 the fleet
  // view.
  m_body->addWidget(buildSignInView());
  m_body->addWidget(buildFleetView());
  column->addWidget(m_body, 1);
  if (const auto* checks = ctx.container().find<session::UpdateChecks>(); checks && checks->make)
    m_updates = checks->make(ctx);
  // Without an update checker the label gets an empty function, so it has no action to run.
  column->addWidget(new GlimmersteadVersionLabel(
      m_updates ? std::function<void()>([this] { m_updates->check(false, false); })
                : std::function<void()>()));
  if (m_updates) {
    // After the first frame, then every four hours while the page shows.
    m_scope.singleShot(std::chrono::milliseconds(0), [this] { m_updates->check(false, true); });
    // A tick that falls while the page is hidden is skipped and not made up for when the page
    // shows again.
    m_scope.repeat(std::chrono::hours(4), [this] {
      if (isVisible()) m_updates->check(true, false);
    });
    installUpdateMenu();
  }
  connect(m_model.get(), &TechnicianModel::changed, this, [this] { sync(); });
  connect(m_model.get(), &TechnicianModel::fieldsChanged, this, [this] { syncFields(); });
  // Icons and several styles are made from the theme's colours in sync(), so a change of theme
  // needs a redraw even though the model is unchanged.
  connect(&ctx.theme(), &common::MyTheme::changed, this, [this] { sync(); });
  syncFields();
  sync();
  // Comes last, so that whatever it signals finds the widgets built and the connections made.
  m_model->start();
}

namespace {

// The channel handler has to return a task even though it has nothing to say; this one finishes
// with an empty value. It captures nothing, so nothing has to be kept alive for it.
QCoro::Task<runner::Reply> noAnswer() {
  co_return QVariant();
}

}  // namespace

// Listens for the update item of the native menu and asks for that item to be installed. It is
// called only when m_updates is set, which the callback relies on, and does nothing without a host
// window.
void GlimmersteadTechnicianPage::installUpdateMenu() {
  runner::WindowPort* port = m_ctx.host();
  if (!port) return;
  const QString menu = QString::fromLatin1(runner::kViewerMenuChannel);
  // The Help menu's "Check for Updates…", while this page shows.
  std::function<void()> chosen = m_scope.callback([this] {
    if (isVisible()) m_updates->check(false, false);
  });
  // The handler captures the scope's callback and not the page itself. Every method gets the same
  // empty reply; only "checkForUpdates" does anything.
  port->setChannelHandler(menu, [chosen](const QString& method, const QVariant&, int) {
    if (method == QLatin1String("checkForUpdates")) chosen();
    return noAnswer();
  });
  // The handler is registered before the install request, so a choice from the menu cannot arrive
  // ahead of it. The request captures the port and channel name, not the page.
  m_scope.start(
      [port, menu]() -> QCoro::Task<void> {
        // Its answer and failure do not matter.
        auto asking = models::scoped(port->invokeChannel(menu, QStringLiteral("install"), QVariant()));
        (void)co_await std::move(asking);
      },
      "Technician", "install the update menu item");
}

GlimmersteadTechnicianPage::~GlimmersteadTechnicianPage() {
  // The widgets go before the model that their signals reach.
  disconnect(m_model.get(), nullptr, this, nullptr);
  // sync() returns at once when this is null, so a late call no longer touches widgets that are
  // going away.
  m_body = nullptr;
}

// Creates the header once. Which of its parts are visible, and the account text, are left to
// sync().
QWidget* GlimmersteadTechnicianPage::buildHeader() {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("technicianHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(new common::GlimmersteadBrand(32));
  row->addWidget(text(QStringLiteral("title"), QStringLiteral("Glimmerstead Viewer"), 20, true), 1);
  m_activity =
      button(QStringLiteral("activityAndAccessButton"), QStringLiteral("Activity and access"), "text");
  connect(m_activity, &QPushButton::clicked, this, [this] {
    const TechnicianModel& m = *m_model;
    // The opener is optional and there may be no account at this moment, so both are tested before
    // either is used.
    if (!m.options().openActivityAndAccess || !m.account()) return;
    // The comparison is exact; an account with another role or none at all is opened as a
    // non-administrator.
    const bool admin = m.account()->value(QLatin1String("role")) == QLatin1String("admin");
    m.options().openActivityAndAccess(m_ctx, m.client(), admin);
  });
  row->addWidget(m_activity);
  auto* account = new QVBoxLayout;
  account->setSpacing(4);
  m_loggedInAs = text(QStringLiteral("loggedInAs"), {}, 13);
  // The account text has to stay on one line, because sync() shortens it to 320 pixels, the same
  // width as the limit set here.
  m_loggedInAs->setWordWrap(false);
  m_loggedInAs->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_loggedInAs->setMaximumWidth(320);
  account->addWidget(m_loggedInAs);
  m_signOut = button(QStringLiteral("signOutButton"), QStringLiteral("Sign Out"), "outlined");
  connect(m_signOut, &QPushButton::clicked, this, [this] { m_model->signOut(); });
  account->addWidget(m_signOut, 0, Qt::AlignRight);
  row->addLayout(account);
  row->addWidget(technicianSettingsButton(m_ctx, *m_model, m_scope), 0, Qt::AlignBottom);
  return header;
}

// Makes a button with a title over a subtitle. Only the icon's name is stored here; sync() draws
// the icon from it in the current theme's colour.
QPushButton* GlimmersteadTechnicianPage::choice(const QString& name, const QString& iconName,
                                                const QString& title, const QString& subtitle) {
  auto* b = button(name, title + QLatin1Char('\n') + subtitle, "outlined");
  b->setProperty("iconName", iconName);
  b->setIconSize(QSize(22, 22));
  // The theme's button rules size a button for one line; this one holds two.
  b->setStyleSheet(QStringLiteral("min-height:52px;text-align:left;padding:0px 14px;"));
  return b;
}

// Puts all sign-in states into one column: password, one-time email and two-step code. Switching
// between them is a matter of visibility in sync(), so typed text survives a switch of view.
QWidget* GlimmersteadTechnicianPage::buildSignInView() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("signInView"));
  content->setFixedWidth(430);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(12);
  auto* brand = new common::GlimmersteadBrand(44);
  column->addWidget(brand, 0, Qt::AlignHCenter);
  auto* heading = text(QStringLiteral("signInHeading"), QStringLiteral("Sign in to Glimmerstead"), 24, true);
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);

  m_twoStepGroup = new QWidget;
  auto* twoStep = new QVBoxLayout(m_twoStepGroup);
  twoStep->setContentsMargins(0, 0, 0, 0);
  twoStep->setSpacing(10);
  twoStep->addWidget(text(QStringLiteral("twoStepTitle"), QStringLiteral("Two-step verification"), 20, true));
  m_twoStepEmail = text(QStringLiteral("twoStepEmail"), {}, 14);
  twoStep->addWidget(m_twoStepEmail);
  twoStep->addWidget(text(QStringLiteral("twoStepHint"),
                          QStringLiteral("Enter the six-digit code from your authenticator."), 14));
  m_codeField = field(QStringLiteral("codeField"), QStringLiteral("Authenticator code"));
  m_codeField->setMaxLength(6);
  // Lets through nothing but digits, so "12a" is refused at the letter. Zero to six digits all
  // count as acceptable, and a field with a validator emits returnPressed only for acceptable
  // input; Return therefore works for a short code too, and the model receives it.
  m_codeField->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_codeField));
  m_codeField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
  twoStep->addWidget(m_codeField);
  m_verify = button(QStringLiteral("verifyButton"), QStringLiteral("Verify and sign in"), "filled");
  twoStep->addWidget(m_verify);
  m_cancelTwoStep = button(QStringLiteral("cancelTwoStepButton"), QStringLiteral("Cancel"), "outlined");
  twoStep->addWidget(m_cancelTwoStep);
  column->addWidget(m_twoStepGroup);

  m_passwordGroup = new QWidget;
  auto* password = new QVBoxLayout(m_passwordGroup);
  password->setContentsMargins(0, 0, 0, 0);
  password->setSpacing(10);
  m_emailField = field(QStringLiteral("emailField"), QStringLiteral("Email"));
  m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
  m_clearUsername = trailing(m_emailField, QStringLiteral("clearUsernameButton"));
  m_clearUsername->setToolTip(QStringLiteral("Clear remembered username"));
  password->addWidget(m_emailField);
  m_passwordField = field(QStringLiteral("passwordField"), QStringLiteral("Password"));
  m_passwordField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  m_showPassword = trailing(m_passwordField, QStringLiteral("showPasswordButton"));
  password->addWidget(m_passwordField);
  m_signIn = button(QStringLiteral("signInButton"), QStringLiteral("Sign in"), "filled");
  m_forgotPassword =
      button(QStringLiteral("forgotPasswordButton"), QStringLiteral("Forgot Password?"), "text");
  password->addWidget(m_forgotPassword, 0, Qt::AlignRight);
  password->addWidget(m_signIn);
  // The keyboard goes from the password straight to the sign-in button, although the
  // forgotten-password link stands above that button on the page.
  QWidget::setTabOrder(m_emailField, m_passwordField);
  QWidget::setTabOrder(m_passwordField, m_signIn);
  QWidget::setTabOrder(m_signIn, m_forgotPassword);
  column->addWidget(m_passwordGroup);

  m_kestrane =
      choice(QStringLiteral("kestraneChoice"), QStringLiteral("verified_user"),
             QStringLiteral("Log in with Kestrane2"), QStringLiteral("Use your authorized Kestrane account"));
  column->addWidget(m_kestrane);
  // The empty title and subtitle are placeholders; sync() writes the text, which depends on the
  // mode.
  m_emailChoice = choice(QStringLiteral("emailChoice"), QStringLiteral("mail"), {}, {});
  column->addWidget(m_emailChoice);
  m_noticeLine = text(QStringLiteral("noticeLine"), {}, 13);
  column->addWidget(m_noticeLine);
  m_cancelSignIn = button(QStringLiteral("cancelSignInButton"), QStringLiteral("Cancel sign-in"), "text");
  column->addWidget(m_cancelSignIn, 0, Qt::AlignHCenter);
  m_signInError = text(QStringLiteral("errorLine"), {}, 13);
  column->addWidget(m_signInError);
  column->addStretch();

  // The texts go to the model as they are typed; the model trims where it must.
  connect(m_emailField, &QLineEdit::textEdited, this, [this](const QString& t) {
    m_model->setEmail(t);
    // The clear button shows only while the address is not empty, so each edit needs a redraw.
    // Nothing in sync() depends on the text of the password or the code, so their handlers skip
    // it.
    sync();
  });
  connect(m_passwordField, &QLineEdit::textEdited, this,
          [this](const QString& t) { m_model->setPassword(t); });
  connect(m_codeField, &QLineEdit::textEdited, this, [this](const QString& t) { m_model->setCode(t); });
  // The address field and the main button serve two modes: one-time email sends a link, otherwise
  // it is an ordinary sign-in. While the model is busy the request is dropped, not queued.
  auto submitEmail = [this] {
    if (m_model->busy()) return;
    m_model->emailMode() ? m_model->emailSignIn() : m_model->signIn();
  };
  // Also submits the two-step code: the model takes the password and the code through the same
  // signIn().
  auto submitPassword = [this] {
    if (!m_model->busy()) m_model->signIn();
  };
  connect(m_emailField, &QLineEdit::returnPressed, this, submitEmail);
  connect(m_passwordField, &QLineEdit::returnPressed, this, submitPassword);
  connect(m_codeField, &QLineEdit::returnPressed, this, submitPassword);
  connect(m_signIn, &QPushButton::clicked, this, submitEmail);
  connect(m_verify, &QPushButton::clicked, this, submitPassword);
  connect(m_cancelTwoStep, &QPushButton::clicked, this, [this] { m_model->cancelPasswordSignIn(); });
  connect(m_clearUsername, &QToolButton::clicked, this, [this] { m_model->clearRememberedUsername(); });
  connect(m_showPassword, &QToolButton::clicked, this, [this] { m_model->toggleShowPassword(); });
  connect(m_forgotPassword, &QPushButton::clicked, this, [this] { m_model->forgotPassword(); });
  connect(m_kestrane, &QPushButton::clicked, this, [this] { m_model->kestraneSignIn(); });
  connect(m_emailChoice, &QPushButton::clicked, this, [this] { m_model->toggleEmailMode(); });
  connect(m_cancelSignIn, &QPushButton::clicked, this, [this] { m_model->cancelSignIn(); });

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("signInScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* centre = new QWidget;
  auto* centred = new QHBoxLayout(centre);
  // A stretch on either side keeps the fixed 430-pixel column in the middle however wide the
  // window is.
  centred->addStretch();
  centred->addWidget(content);
  centred->addStretch();
  scroll->setWidget(centre);
  // The page's own background shows through, in either look.
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), because QScrollArea turns this property on for the widget it is
  // given.
  centre->setAutoFillBackground(false);
  return scroll;
}

// Keeps a pointer for sync() to use, while the stack the view is added to owns it.
QWidget* GlimmersteadTechnicianPage::buildFleetView() {
  m_fleet = new FleetView(m_ctx, *m_model);
  return m_fleet;
}

// Carries values the model itself has changed into the fields. Equal text is left alone, since
// setText() would move the cursor to the end. The fields report edits through textEdited, which
// setText() does not emit, so nothing loops back.
void GlimmersteadTechnicianPage::syncFields() {
  if (m_emailField->text() != m_model->email()) m_emailField->setText(m_model->email());
  if (m_passwordField->text() != m_model->password()) m_passwordField->setText(m_model->password());
  if (m_codeField->text() != m_model->code()) m_codeField->setText(m_model->code());
  sync();
}

// Redraws all but the field texts from the model and the theme. It can run at any time and any
// number of times, because it sets every state outright and never toggles one.
void GlimmersteadTechnicianPage::sync() {
  if (!m_body) return;
  const TechnicianModel& m = *m_model;
  const common::ThemeTokens& tokens = m_ctx.theme().tokens();
  const bool busy = m.busy();
  const bool signedIn = m.account().has_value();
  m_loggedInAs->setVisible(signedIn);
  // Needs both the right to manage users and an opener among the options; otherwise the button
  // would lead nowhere.
  m_activity->setVisible(m.mayManageUsers() && bool(m.options().openActivityAndAccess));
  m_activity->setEnabled(!busy);
  m_signOut->setVisible(signedIn);
  m_signOut->setEnabled(!busy);
  if (signedIn) {
    const QString label = QStringLiteral("Logged in as: ") + models::accountLabel(*m.account());
    // A long label is cut with an ellipsis at 320 pixels, and the tooltip keeps it whole.
    m_loggedInAs->setText(m_loggedInAs->fontMetrics().elidedText(label, Qt::ElideRight, 320));
    m_loggedInAs->setToolTip(label);
  }
  m_busyBar->setVisible(busy);
  const QString outlined =
      QStringLiteral(
          "QLineEdit{border:1px solid %1;border-radius:6px;padding:6px 10px;background:%2;}"
          "QLineEdit:focus{border:1px solid %3;}")
          .arg(tokens.color.border.name(), tokens.surface.name(), tokens.primary.name());
  for (QLineEdit* f : {m_emailField, m_passwordField, m_codeField}) f->setStyleSheet(outlined);
  // Having an account is the only condition, so signing out returns to the form on the next
  // redraw.
  m_body->setCurrentIndex(signedIn ? 1 : 0);

  const bool twoStep = m.twoStepPending();
  // A pending second step replaces the password fields and, further down, hides both alternative
  // ways to sign in.
  m_twoStepGroup->setVisible(twoStep);
  m_passwordGroup->setVisible(!twoStep);
  m_twoStepEmail->setText(m.email().trimmed());
  // The list's type is spelled out because fields and buttons have no common type the compiler
  // could deduce. All of them are locked while a request runs.
  for (QWidget* w : std::initializer_list<QWidget*>{m_codeField, m_verify, m_cancelTwoStep, m_emailField,
                                                    m_passwordField, m_signIn, m_forgotPassword})
    w->setEnabled(!busy);
  // Email mode needs only the address, so the password and its link disappear and the main button
  // changes its text to match.
  m_passwordField->setVisible(!m.emailMode());
  m_forgotPassword->setVisible(!m.emailMode());
  m_passwordField->setEchoMode(m.showPassword() ? QLineEdit::Normal : QLineEdit::Password);
  m_showPassword->setToolTip(m.showPassword() ? QStringLiteral("Hide password")
                                              : QStringLiteral("Show password"));
  m_showPassword->setIcon(
      common::icon(m.showPassword() ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                   tokens.hintColor, 18));
  m_clearUsername->setVisible(!m.email().isEmpty());
  m_clearUsername->setEnabled(!busy);
  m_clearUsername->setIcon(common::icon(QStringLiteral("close"), tokens.hintColor, 18));
  m_signIn->setText(m.emailMode() ? QStringLiteral("Send sign-in link") : QStringLiteral("Sign in"));
  m_kestrane->setVisible(!twoStep && m.browserOffered());
  m_kestrane->setEnabled(!busy);
  m_emailChoice->setVisible(!twoStep);
  // When one-time email is not offered the choice stays visible but disabled, unlike the browser
  // sign-in above, which is hidden.
  m_emailChoice->setEnabled(m.emailOffered() && !busy);
  m_emailChoice->setText(
      m.emailMode()
          ? QStringLiteral("Back to password sign-in\nUse your Glimmerstead password")
          : QStringLiteral("Log in via one-time email\nA one-time link; authenticator code if enabled"));
  for (QPushButton* c : {m_kestrane, m_emailChoice})
    c->setIcon(common::icon(c->property("iconName").toString(), tokens.primary, 22));
  m_noticeLine->setVisible(m.notice().has_value());
  m_noticeLine->setText(m.notice().value_or(QString()));
  // Shows only while a sign-in waits for its callback. It is never disabled here, since at that
  // moment the other controls are locked and this is the way out.
  m_cancelSignIn->setVisible(busy && m.callbackPending());
  for (QLabel* error : {m_signInError}) {
    error->setVisible(m.errorLine().has_value());
    error->setText(m.errorLine().value_or(QString()));
    error->setStyleSheet(QStringLiteral("font-size:13px;color:%1;").arg(tokens.error.name()));
  }
  m_signOut->setIcon(common::icon(QStringLiteral("logout"), tokens.outlinedButtonText, 16));
  // The fleet view is redrawn only when it is the one on show.
  if (signedIn) m_fleet->sync();
}

}  // namespace app::technician
