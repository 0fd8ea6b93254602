/*
 * Builds the page's two cards and keeps their controls equal to the window's ServerModel. A click
 * starts a coroutine on m_scope, which stores the new value through the model, has the model read
 * its values again and ends in sync(). The model's changed signal leads to sync() as well, so a
 * change made elsewhere shows here too. Picking a verification method can first go through the
 * password dialog, reached by a hook in the window's container.
 */
#include "features/settings/view/security_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/settings/model/settings_rules.h"
#include "features/settings/view/settings_card.h"
#include "kit/translate.h"
#include "session/server_model.h"
#include "session/settings_tabs.h"

namespace app::settings {

namespace {

// `value` is what the model stores and compares; `label` is the text handed to translate().
struct Choice {
  const char* value;
  const char* label;
};

const Choice kMethods[] = {{"use-temporary-password", "Use one-time password"},
                           {"use-permanent-password", "Use permanent password"},
                           {"use-both-passwords", "Use both passwords"}};
const Choice kLengths[] = {{"6", "6"}, {"8", "8"}, {"10", "10"}};
// The empty value is a real choice here, so the third radio gets the object name "approve-" with
// nothing after the dash.
const Choice kApproveModes[] = {{"password", "Accept sessions via password"},
                                {"click", "Accept sessions via click"},
                                {"", "Accept sessions via both"}};

// Radios of `choices` in a row or column; a click of one calls `onPick` with its value.
template <std::size_t N>
QButtonGroup* radios(WindowContext& ctx, QWidget* owner, QBoxLayout* into, const Choice (&choices)[N],
                     const char* prefix, std::function<void(QString)> onPick) {
  // The group belongs to `owner`, while the radios get their parent widget from the layout they
  // are put in.
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  for (const Choice& c : choices) {
    auto* radio = new QRadioButton(common::translate(ctx, QString::fromUtf8(c.label)));
    radio->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(c.value));
    // The value travels with the button: the click handler and check() both read it back from this
    // property.
    radio->setProperty("value", QString::fromLatin1(c.value));
    group->addButton(radio);
    into->addWidget(radio);
  }
  // buttonClicked comes from clicks and not from setChecked(), so check() can move the tick
  // without storing anything.
  QObject::connect(
      group, &QButtonGroup::buttonClicked, owner,
      [onPick = std::move(onPick)](QAbstractButton* b) { onPick(b->property("value").toString()); });
  return group;
}

void check(QButtonGroup* group, const QString& value) {
  for (QAbstractButton* b : group->buttons()) {
    const QSignalBlocker quiet(b);
    // An exclusive group refuses to untick its checked radio directly. Going from "6" to "10", the
    // call on "6" has no effect, and "6" loses its tick when "10" is set.
    b->setChecked(b->property("value").toString() == value);
  }
}

}  // namespace

// Both cards are built before the first sync(), which uses their controls without a null test.
// That sync() shows what the model holds now; the read started last brings in the stored values.
SecurityPage::SecurityPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), m_ctx(ctx), m_scope(ctx) {
  setObjectName(QStringLiteral("securityPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(buildPasswordCard());
  column->addWidget(buildApproveCard());
  column->addStretch(1);
  models::ServerModel& server = models::ServerModel::of(ctx);
  connect(&server, &models::ServerModel::changed, this, [this] { sync(); });
  sync();
  m_scope.start([&server] { return server.updatePasswordModel(); }, "Settings",
                "reading the password settings");
}

QWidget* SecurityPage::buildPasswordCard() {
  auto* card = new SettingsCard(m_ctx, common::translate(m_ctx, QStringLiteral("Password")));
  card->setObjectName(QStringLiteral("passwordCard"));
  // The prefix is empty, so these radios have the bare value as object name, such as
  // "use-both-passwords".
  m_methods = radios(m_ctx, this, card->rows(), kMethods, "", [this](QString method) {
    m_scope.start([this, method] { return pickMethod(method); }, "Settings", "the verification method");
  });
  m_setPassword = new QPushButton(common::translate(m_ctx, QStringLiteral("Set permanent password")));
  m_setPassword->setObjectName(QStringLiteral("setPermanentPassword"));
  m_setPassword->setProperty("kind", QStringLiteral("outlined"));
  // Read once while the card is built; sync() does not touch this button.
  m_setPassword->setEnabled(!common::isChangePermanentPasswordDisabled(m_ctx));
  connect(m_setPassword, &QPushButton::clicked, this, [this] {
    // Without a registered hook, or with one that has no open function, the click does nothing.
    // The empty argument means that no step follows the dialog, unlike in pickMethod().
    if (auto* hook = m_ctx.container().find<models::SetPasswordDialogHook>(); hook && hook->open)
      hook->open({});
  });
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(m_setPassword);
  buttonRow->addStretch(1);
  card->rows()->addLayout(buttonRow);

  auto* lengthTitle = new QLabel(common::translate(m_ctx, QStringLiteral("One-time password length")));
  card->addRow(lengthTitle);
  auto* lengthRow = new QHBoxLayout;
  // The radios enter a row that has no parent widget yet; Qt gives them one when addLayout() below
  // puts the row into the card.
  m_lengths = radios(m_ctx, this, lengthRow, kLengths, "length", [this](QString length) {
    m_scope.start([this, length] { return storeLength(length); }, "Settings", "the password length");
  });
  lengthRow->addStretch(1);
  card->rows()->addLayout(lengthRow);

  m_numeric = new QCheckBox(common::translate(m_ctx, QStringLiteral("allow-numeric-one-time-password")));
  m_numeric->setObjectName(QStringLiteral("numericPassword"));
  // clicked and not toggled: sync() sets this box too, and that must not switch the option again.
  connect(m_numeric, &QCheckBox::clicked, this, [this] {
    m_scope.start([this] { return switchNumeric(); }, "Settings", "numeric one-time passwords");
  });
  card->addRow(m_numeric);
  return card;
}

QWidget* SecurityPage::buildApproveCard() {
  auto* card = new SettingsCard(m_ctx, common::translate(m_ctx, QStringLiteral("Approve mode")));
  card->setObjectName(QStringLiteral("approveCard"));
  m_approve = radios(m_ctx, this, card->rows(), kApproveModes, "approve-", [this](QString mode) {
    m_scope.start([this, mode] { return storeApproveMode(mode); }, "Settings", "the approve mode");
  });
  return card;
}

// Overwrites whatever the user just clicked with the model's values, so a pick that was not stored
// loses its tick here.
void SecurityPage::sync() {
  const models::ServerModel& server = models::ServerModel::of(m_ctx);
  check(m_methods, server.verificationMethod());
  check(m_lengths, server.temporaryPasswordLength());
  // The stored mode is first mapped by approveModeOf(), since check() looks for an exact match
  // with a radio's value.
  check(m_approve, approveModeOf(server.approveMode()));
  const QSignalBlocker quiet(m_numeric);
  m_numeric->setChecked(server.allowNumericOneTimePassword());
}

// Decides whether a picked method can be stored at once or needs a permanent password first.
// `method` is a reference that is used after a co_await, so the caller's string has to live until
// the task ends.
QCoro::Task<void> SecurityPage::pickMethod(const QString& method) {
  // The stored method shows until the new one is stored.
  sync();
  // A click on the radio that is already in force ends here, with no store and no dialog.
  if (method == models::ServerModel::of(m_ctx).verificationMethod()) co_return;
  // The answer is a text: "true" counts as set, anything else as not set.
  const QString set = co_await m_ctx.bind().mainGetCommon(QStringLiteral("permanent-password-set"));
  if (pickAsksForPassword(method, set == QLatin1String("true"),
                          common::isChangePermanentPasswordDisabled(m_ctx))) {
    auto* hook = m_ctx.container().find<models::SetPasswordDialogHook>();
    // A password is needed but cannot be asked for, so the old method stays, as sync() above
    // already shows.
    if (!hook || !hook->open) co_return;
    // This task ends while the dialog is still open, so the callback carries its own copy of
    // `method` and starts a new task on the scope. If the callback is not run, the method is not
    // stored.
    hook->open(m_scope.callback([this, method] {
      m_scope.start([this, method] { return storeMethod(method); }, "Settings", "the verification method");
    }));
    co_return;
  }
  co_await storeMethod(method);
}

// The order matters: store, let the model read again, then show the result. An earlier sync()
// could show values from before the store.
QCoro::Task<void> SecurityPage::storeMethod(const QString& method) {
  models::ServerModel& server = models::ServerModel::of(m_ctx);
  co_await server.setVerificationMethod(method);
  co_await server.updatePasswordModel();
  sync();
}

QCoro::Task<void> SecurityPage::storeLength(const QString& length) {
  models::ServerModel& server = models::ServerModel::of(m_ctx);
  co_await server.setTemporaryPasswordLength(length);
  co_await server.updatePasswordModel();
  sync();
}

QCoro::Task<void> SecurityPage::storeApproveMode(const QString& mode) {
  models::ServerModel& server = models::ServerModel::of(m_ctx);
  co_await server.setApproveMode(mode);
  co_await server.updatePasswordModel();
  sync();
}

// Passes no value: the model flips its own setting, and sync() then sets the tick from the result,
// whatever the click left in the box.
QCoro::Task<void> SecurityPage::switchNumeric() {
  models::ServerModel& server = models::ServerModel::of(m_ctx);
  co_await server.switchAllowNumericOneTimePassword();
  co_await server.updatePasswordModel();
  sync();
}

}  // namespace app::settings
