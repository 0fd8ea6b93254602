/*
 * Asks for a new permanent password, rates it while it is typed and hands it to the core.
 * setPasswordDialog starts openSetPasswordDialog, which first asks the core what is set and then
 * shows a dialog that buildDialog fills. The dialog's callbacks share one SetPasswordState: each
 * edit runs refresh, and both OK and Remove end in store, which closes the dialog on success and
 * leaves it open with an error otherwise. The busy flag in that state keeps a second store from
 * starting while one is waiting.
 */
#include "features/home/view/set_password_dialog.h"

#include <zxcvbn.h>

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/home/log.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/session_dialog_kit.h"

namespace app::desktop::widgets {

namespace {

using common::translate;

bool anyCodePoint(const QString& text, bool (*test)(char32_t)) {
  // UTF-32 joins surrogate pairs, so a cased letter outside the basic plane is tested as one
  // character and not as two halves.
  const QList<uint> points = text.toUcs4();
  return std::any_of(points.begin(), points.end(), [test](uint c) { return test(char32_t(c)); });
}

// The second test excludes characters without case: "7" equals its own upper-case form but also
// its lower-case form, so it is neither upper nor lower, while "A" becomes "a" and counts.
bool isUpper(char32_t c) {
  return QChar::toUpper(c) == c && QChar::toLower(c) != c;
}

bool isLower(char32_t c) {
  return QChar::toLower(c) == c && QChar::toUpper(c) != c;
}

const QColor kBarGrey(0xC8, 0xC8, 0xC8);
const QColor kBarYellow(0xF2, 0xC0, 0x37);
const QColor kBarBlue(0x2C, 0x8C, 0xFF);
const QColor kBarGreen(0x32, 0xBE, 0xA6);
constexpr int kBarHeight = 6;

// One state of the dialog while it is open.
struct SetPasswordState {
  // The widgets belong to the dialog, which can be gone while a store still waits; a QPointer then
  // reads as null. As these pointers own nothing, the callbacks that hold the state form no
  // ownership cycle with it.
  QPointer<common::DialogTextField> password, confirmation;
  QPointer<PasswordStrengthIndicator> strength;
  QPointer<QPushButton> ok;
  // The rule pointers refer to objects owned by `rules` below, so a rule must not be removed while
  // its chip is listed.
  std::vector<std::pair<const ValidationRule*, QPointer<QLabel>>> chips;
  std::vector<std::unique_ptr<ValidationRule>> rules;
  std::function<void()> notEmptyCallback;
  bool busy = false;

  // One filled field is enough. With text in the confirmation alone, OK is enabled and submit
  // answers with the mismatch message. Text made of spaces counts as empty.
  bool canSubmit() const {
    return password && confirmation &&
           (!password->field()->text().trimmed().isEmpty() ||
            !confirmation->field()->text().trimmed().isEmpty());
  }
};

void styleChip(QLabel* chip, bool passes) {
  chip->setStyleSheet(passes ? QStringLiteral("QLabel{color:#0A9471;background:#D0F7ED;border-radius:10px;"
                                              "padding:2px 10px;}")
                             : QStringLiteral("QLabel{color:#C6569D;background:#F7CDE8;border-radius:10px;"
                                              "padding:2px 10px;}"));
}

// Brings the chips, the strength bar and the OK button in line with the typed text and the busy
// flag. It must run after each change of either; widgets already destroyed are skipped.
void refresh(SetPasswordState& s) {
  const QString typed = s.password ? s.password->field()->text().trimmed() : QString();
  for (auto& [rule, chip] : s.chips)
    if (chip) styleChip(chip, rule->validate(typed));
  if (s.strength) s.strength->setPassword(typed);
  if (s.ok) s.ok->setEnabled(s.canSubmit() && !s.busy);
}

QString prompt(WindowContext& ctx, const QString& what) {
  return translate(ctx, QStringLiteral("Prompt")) + QStringLiteral(": ") + what;
}

// Sends the password to the core and waits for the result; an empty string removes the stored one.
// The state, the password and the close function are taken by value, so they live in the
// coroutine's frame throughout the wait.
QCoro::Task<void> store(WindowContext& ctx, std::shared_ptr<SetPasswordState> s, QString password,
                        common::OverlayDialogManager::Close close, bool removing) {
  s->busy = true;
  // Runs after busy is set, so that OK is disabled while the core works.
  refresh(*s);
  bool stored = false;
  try {
    stored = co_await ctx.bind().mainSetPermanentPasswordWithResult(password);
  } catch (const std::exception& e) {
    // An exception leaves `stored` false and so ends in the same "Failed" message as a refusal by
    // the core.
    qCDebug(lcHome).noquote() << "[Set Password] main_set_permanent_password_with_result failed:" << e.what();
  }
  // Cleared before the refresh below, which would otherwise leave OK disabled after a failure.
  s->busy = false;
  if (!stored) {
    // The field is null if the dialog was closed during the wait.
    if (s->password) s->password->setErrorText(prompt(ctx, translate(ctx, QStringLiteral("Failed"))));
    refresh(*s);
    co_return;
  }
  // Runs before the dialog closes, and not after a removal.
  if (!removing && !password.isEmpty() && s->notEmptyCallback) s->notEmptyCallback();
  close(std::nullopt);
}

// Creates the widgets, stores pointers to them in the shared state and wires the buttons and
// fields to it. The rules must already be in the state, because the chips are made from them.
QWidget* buildDialog(WindowContext& ctx, std::shared_ptr<SetPasswordState> s, PasswordStrength strength,
                     bool localPasswordSet, const QString& tip, int maxLength,
                     const common::OverlayDialogManager::Close& close) {
  const common::ThemeTokens& t = ctx.theme().tokens();
  auto* body = new QWidget;
  body->setMinimumWidth(452);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  s->password = new common::DialogTextField(
      ctx,
      {.title = translate(ctx, QStringLiteral("Password")), .obscureText = true, .maxLength = maxLength});
  s->password->setObjectName(QStringLiteral("password"));
  column->addWidget(s->password);
  s->strength = new PasswordStrengthIndicator(ctx, std::move(strength));
  column->addWidget(s->strength);
  s->confirmation = new common::DialogTextField(
      ctx,
      {.title = translate(ctx, QStringLiteral("Confirmation")), .obscureText = true, .maxLength = maxLength});
  s->confirmation->setObjectName(QStringLiteral("confirmation"));
  column->addWidget(s->confirmation);
  if (!tip.isEmpty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(common::iconPixmap(QStringLiteral("info"), QColor(0xFF, 0xB3, 0x00), 16));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = dialogText(tip, 12);
    text->setObjectName(QStringLiteral("passwordTip"));
    row->addWidget(text, 1);
    column->addLayout(row);
  }
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  for (const auto& rule : s->rules) {
    auto* chip = new QLabel(rule->name);
    chip->setObjectName(QStringLiteral("ruleChip"));
    chips->addWidget(chip);
    // The label shows the rule's name, while the raw pointer lets refresh test that rule again at
    // each edit.
    s->chips.emplace_back(rule.get(), chip);
  }
  chips->addStretch();
  column->addLayout(chips);

  // Also set as the dialog's onSubmit, which does not go through the OK button, so the conditions
  // that disable the button are tested again here.
  auto submit = [&ctx, s, close] {
    if (!s->canSubmit() || s->busy || !s->password) return;
    s->password->setErrorText(std::nullopt);
    // Messages of an earlier attempt are cleared first, so what remains afterwards belongs to this
    // one.
    s->confirmation->setErrorText(std::nullopt);
    const QString password = s->password->field()->text().trimmed();
    // An empty password skips the rules but is not stored: canSubmit then guarantees text in the
    // confirmation, so the comparison below fails and returns.
    if (!password.isEmpty()) {
      QStringList failing;
      // Collects the names of all failing rules for one message. "abc" fails the digit, upper-case
      // and length rules, which are listed in that order.
      for (const auto& rule : s->rules)
        if (!rule->validate(password)) failing << rule->name;
      if (!failing.isEmpty()) {
        s->password->setErrorText(prompt(ctx, failing.join(QStringLiteral(", "))));
        return;
      }
    }
    // Both sides are trimmed, so spaces around either entry cause no mismatch, and the trimmed
    // text is what gets stored.
    if (s->confirmation->field()->text().trimmed() != password) {
      s->confirmation->setErrorText(
          prompt(ctx, translate(ctx, QStringLiteral("The confirmation is not identical."))));
      return;
    }
    ctx.scope().start([&] { return store(ctx, s, password, close, false); }, "Set Password",
                      "storing the password");
  };
  // Needs no typed text, so canSubmit is not asked; a store in progress still blocks it.
  auto remove = [&ctx, s, close] {
    if (s->busy || !s->password) return;
    s->password->setErrorText(std::nullopt);
    s->confirmation->setErrorText(std::nullopt);
    ctx.scope().start([&] { return store(ctx, s, QString(), close, true); }, "Set Password",
                      "removing the password");
  };
  auto cancel = [close] { close(std::nullopt); };

  std::vector<QWidget*> actions{
      common::dialogButton(ctx, QStringLiteral("Cancel"), cancel, {QStringLiteral("close"), true})};
  // Remove is offered for a locally set password; a preset one gets a tip but no such button.
  if (localPasswordSet) {
    auto* removeButton =
        common::dialogButton(ctx, QStringLiteral("Remove"), remove, {QStringLiteral("delete"), false});
    removeButton->setObjectName(QStringLiteral("removePassword"));
    removeButton->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;}").arg(t.error.name()));
    actions.push_back(removeButton);
  }
  s->ok = common::dialogButton(ctx, QStringLiteral("OK"), submit, {QStringLiteral("check"), false});
  actions.push_back(s->ok);

  auto changed = [s](common::DialogTextField* field) {
    // Clears the message of the edited field and leaves the other field's message standing.
    if (field) field->setErrorText(std::nullopt);
    refresh(*s);
  };
  // With body as the context object the connection ends when body is destroyed.
  QObject::connect(s->password->field(), &QLineEdit::textChanged, body,
                   [s, changed] { changed(s->password); });
  QObject::connect(s->confirmation->field(), &QLineEdit::textChanged, body,
                   [s, changed] { changed(s->confirmation); });
  s->password->field()->setFocus(Qt::OtherFocusReason);
  // Gives the chips their first colours and disables OK, as both fields are still empty.
  refresh(*s);

  common::CustomAlertDialog::Options o;
  o.title = dialogIconTitle(QStringLiteral("key"), t.raisedButtonBackground,
                            translate(ctx, QStringLiteral("Set Password")));
  o.content = body;
  o.actions = std::move(actions);
  o.onSubmit = submit;
  o.onCancel = cancel;
  return new common::CustomAlertDialog(ctx, std::move(o));
}

// Waits for the core's two answers before anything is shown, because the tip and the Remove button
// depend on them.
QCoro::Task<void> openSetPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback,
                                        PasswordStrength strength) {
  const bool localPasswordSet = co_await ctx.bind().mainGetCommon(
                                    QStringLiteral("local-permanent-password-set")) == QLatin1String("true");
  const bool permanentSet =
      co_await ctx.bind().mainGetCommon(QStringLiteral("permanent-password-set")) == QLatin1String("true");
  // The core reports a password in use although none was set locally: "true" for
  // permanent-password-set and anything else for the local key means a preset one.
  const bool presetPasswordInUse = permanentSet && !localPasswordSet;
  const int maxLength = int(ctx.bind().mainMaxEncryptLen());
  QString tip;
  if (localPasswordSet)
    tip = translate(ctx, QStringLiteral("password-hidden-tip"));
  else if (presetPasswordInUse)
    tip = translate(ctx, QStringLiteral("preset-password-in-use-tip"));
  // Shared, because the builder, the button callbacks and a running store each hold it, and the
  // last of them to go frees it.
  auto state = std::make_shared<SetPasswordState>();
  state->rules = permanentPasswordRules(ctx);
  state->notEmptyCallback = std::move(notEmptyCallback);
  // The builder holds copies of everything but ctx, since this coroutine does not wait for the
  // dialog to close. ctx is held by reference and must outlive the dialog.
  common::OverlayDialogManager::Builder builder = [&ctx, state, strength, localPasswordSet, tip, maxLength](
                                                      const common::OverlayDialogManager::Close& close) {
    return buildDialog(ctx, state, strength, localPasswordSet, tip, maxLength, close);
  };
  (void)ctx.dialogManager().show(std::move(builder), {.tag = QStringLiteral("set-password")});
}

}  // namespace

DigitValidationRule::DigitValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("digit"))) {}

bool DigitValidationRule::validate(const QString& text) const {
  // Accepts the ASCII digits alone; QChar::isDigit would also take decimal digits of other
  // scripts.
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

UppercaseValidationRule::UppercaseValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("uppercase"))) {}

bool UppercaseValidationRule::validate(const QString& text) const {
  return anyCodePoint(text, isUpper);
}

LowercaseValidationRule::LowercaseValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("lowercase"))) {}

bool LowercaseValidationRule::validate(const QString& text) const {
  // Text in a script without case, such as Chinese, meets neither this rule nor the upper-case
  // one.
  return anyCodePoint(text, isLower);
}

MinCharactersValidationRule::MinCharactersValidationRule(WindowContext& ctx, int count)
    : ValidationRule(translate(ctx, QStringLiteral("length>=%1").arg(count))), m_count(count) {}

bool MinCharactersValidationRule::validate(const QString& text) const {
  // A character outside the basic plane takes two units, so four such emoji already meet a minimum
  // of 8.
  return text.size() >= m_count;
}

// The order is visible to the user: the chips and the names in the error message follow it.
std::vector<std::unique_ptr<ValidationRule>> permanentPasswordRules(WindowContext& ctx) {
  std::vector<std::unique_ptr<ValidationRule>> rules;
  rules.push_back(std::make_unique<DigitValidationRule>(ctx));
  rules.push_back(std::make_unique<UppercaseValidationRule>(ctx));
  rules.push_back(std::make_unique<LowercaseValidationRule>(ctx));
  rules.push_back(std::make_unique<MinCharactersValidationRule>(ctx, 8));
  return rules;
}

double estimatePasswordStrength(const QString& password) {
  if (password.isEmpty()) return 0;
  const QByteArray utf8 = password.toUtf8();
  // ZxcvbnMatch returns the entropy in bits; the null arguments mean no extra word list and no
  // details of the match. 25 bits give 25 / 50 = 0.5, which is medium.
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  return std::clamp(bits / 50.0, 0.0, 1.0);
}

PasswordStrengthIndicator::Band PasswordStrengthIndicator::bandOf(const QString& password, double score) {
  if (password.isEmpty()) return Band::none;
  if (score < kWeakBelow) return Band::weak;
  if (score < kMediumBelow) return Band::medium;
  return Band::strong;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(WindowContext& ctx, PasswordStrength strength,
                                                     QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_strength(std::move(strength)) {
  setObjectName(QStringLiteral("passwordStrength"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  m_label = new QLabel;
  m_label->setObjectName(QStringLiteral("strengthLabel"));
  QFont f = m_label->font();
  f.setPixelSize(12);
  m_label->setFont(f);
  m_label->hide();
  row->addWidget(m_label);
  setMinimumHeight(18);
}

void PasswordStrengthIndicator::setPassword(const QString& password) {
  // The strength function is not called for an empty password, so a custom one need not handle
  // that case.
  m_band = bandOf(password, password.isEmpty() ? 0 : m_strength(password));
  m_label->setText(label());
  // Hiding the label also gives its space back to the bars, as paintEvent reserves room for a
  // visible label only.
  m_label->setVisible(m_band != Band::none);
  update();
}

QString PasswordStrengthIndicator::label() const {
  switch (m_band) {
    case Band::weak:
      return translate(m_ctx, QStringLiteral("Weak"));
    case Band::medium:
      return translate(m_ctx, QStringLiteral("Medium"));
    case Band::strong:
      return translate(m_ctx, QStringLiteral("Strong"));
    case Band::none:
      break;
  }
  return {};
}

void PasswordStrengthIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The label takes its width after the bars; without a label the bars take all.
  const int labelWidth = m_label->isVisible() ? m_label->sizeHint().width() + 8 : 0;
  const int gap = 4;
  // Three bars share what the label and two gaps leave. At a width of 452 without a label each
  // gets (452 - 8) / 3 = 148 pixels; a label 40 wide takes 48 with its margin and leaves 132.
  const int width = (this->width() - labelWidth - 2 * gap) / 3;
  const int lit = m_band == Band::weak ? 1 : m_band == Band::medium ? 2 : m_band == Band::strong ? 3 : 0;
  // The green also chosen for Band::none is not drawn, because `lit` is 0 then and each bar is
  // grey.
  const QColor on = m_band == Band::weak ? kBarYellow : m_band == Band::medium ? kBarBlue : kBarGreen;
  const int y = (height() - kBarHeight) / 2;
  for (int i = 0; i < 3; ++i) {
    p.setPen(Qt::NoPen);
    p.setBrush(i < lit ? on : kBarGrey);
    p.drawRoundedRect(QRectF(i * (width + gap), y, width, kBarHeight), 3, 3);
  }
}

void setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback,
                       PasswordStrength strength) {
  // openSetPasswordDialog takes both functions by value, so moving them in makes its frame their
  // owner across the waits.
  ctx.scope().start(
      [&] { return openSetPasswordDialog(ctx, std::move(notEmptyCallback), std::move(strength)); },
      "Set Password", "opening the dialog");
}

}  // namespace app::desktop::widgets
