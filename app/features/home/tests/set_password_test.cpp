// The permanent password: its four rules, the strength bands, and the dialog
// that checks, stores and removes it through the core.
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "features/home/view/set_password_dialog.h"
#include "kit/widgets/dialog.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::common::DialogTextField;
using app::desktop::widgets::PasswordStrengthIndicator;
using Band = PasswordStrengthIndicator::Band;

class SetPassword : public HomeWindow {
 protected:
  QWidget* open(std::function<void()> notEmpty = {}, app::desktop::widgets::PasswordStrength strength = {}) {
    // An empty std::function tests as false, so leaving the argument out picks the overload that
    // uses the dialog's own estimator.
    if (strength)
      app::desktop::widgets::setPasswordDialog(*ctx, std::move(notEmpty), std::move(strength));
    else
      app::desktop::widgets::setPasswordDialog(*ctx, std::move(notEmpty));
    // The dialog shows up only after the event loop has run. EXPECT is used because ASSERT cannot
    // leave a function that returns a value.
    EXPECT_TRUE(runner_test::spinUntil([&] { return dialog(QStringLiteral("set-password")) != nullptr; }));
    return dialog(QStringLiteral("set-password"));
  }
  static DialogTextField* field(QWidget* d, const char* name) { return d->findChild<DialogTextField*>(name); }
  static void type(QWidget* d, const char* name, const QString& text) {
    QLineEdit* f = field(d, name)->field();
    // keyClicks inserts at the cursor, so old text must go first. Typing an empty string therefore
    // just empties the field.
    f->clear();
    QTest::keyClicks(f, text);
  }
  static QString error(QWidget* d, const char* name) {
    return field(d, name)->errorText().value_or(QString());
  }
  static QStringList chips(QWidget* d, bool passing) {
    QStringList names;
    // A chip shows its verdict by colour alone, so the style sheet is searched for the green or
    // the pink. The names keep the order in which the chips are found, which the expected lists
    // rely on.
    for (auto* chip : d->findChildren<QLabel*>(QStringLiteral("ruleChip")))
      if (chip->styleSheet().contains(passing ? "#0A9471" : "#C6569D")) names << chip->text();
    return names;
  }
};

TEST_F(SetPassword, RulesJudgeEachPassword) {
  const auto rules = app::desktop::widgets::permanentPasswordRules(*ctx);
  // "Glimmer7" has exactly the eight characters needed, while "GLIMMER", "1234567" and "Ärger ß"
  // stop at seven. Eight euro signs pass although they take 24 bytes in UTF-8.
  const struct {
    const char* password;
    bool digit, upper, lower, length;
  } cases[] = {
      {"Glimmer7", true, true, true, true},
      {"glimmer7", true, false, true, true},
      {"GLIMMER", false, true, false, false},
      {"1234567", true, false, false, false},
      // Letters beyond ASCII count by case; a symbol has none.
      {"Ärger ß", false, true, true, false},
      {"€€€€€€€€", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const QString text = QString::fromUtf8(c.password);
    // The index fixes the order digit, uppercase, lowercase, length. Reordering the rules breaks
    // these lines.
    EXPECT_EQ(rules[0]->validate(text), c.digit);
    EXPECT_EQ(rules[1]->validate(text), c.upper);
    EXPECT_EQ(rules[2]->validate(text), c.lower);
    EXPECT_EQ(rules[3]->validate(text), c.length);
  }
  // The length counts UTF-16 code units: four emoji are eight.
  EXPECT_TRUE(rules[3]->validate(QString::fromUtf8("😀😀😀😀")));
  EXPECT_EQ(rules[3]->name, "length>=8");
}

TEST_F(SetPassword, StrengthBandsBreakAtAThirdAndTwoThirds) {
  // Each band includes its lower bound: 0.33 is already medium and 0.67 already strong.
  const struct {
    double score;
    Band band;
  } cases[] = {{0.0, Band::weak},      {0.3299, Band::weak}, {0.33, Band::medium},
               {0.6699, Band::medium}, {0.67, Band::strong}, {1.0, Band::strong}};
  for (const auto& c : cases)
    EXPECT_EQ(PasswordStrengthIndicator::bandOf(QStringLiteral("x"), c.score), c.band) << c.score;
  // An empty password has no band, even with the highest score.
  EXPECT_EQ(PasswordStrengthIndicator::bandOf(QString(), 1.0), Band::none);
  // The estimator in use rates a common word below a long random one.
  EXPECT_LT(app::desktop::widgets::estimatePasswordStrength(QStringLiteral("password")), 0.33);
  EXPECT_GE(app::desktop::widgets::estimatePasswordStrength(QStringLiteral("q7#Vx!2mLp@9rT$w")), 0.67);
}

TEST_F(SetPassword, ChecksThenStoresTheTrimmedPassword) {
  int notEmpty = 0;
  // This estimator looks at length alone: ten characters or more give 0.9, fewer give 0.1. The
  // label thus reveals which text was judged.
  QWidget* d = open([&] { ++notEmpty; }, [](const QString& p) { return p.size() >= 10 ? 0.9 : 0.1; });
  QPushButton* ok = button(d, "OK");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_EQ(button(d, "Remove"), nullptr) << "no password is set yet";

  // Blanks alone are nothing to submit.
  type(d, "password", "   ");
  EXPECT_FALSE(ok->isEnabled());

  type(d, "password", "abc");
  // "abc" meets only the lowercase rule, so the other three chips show as failing.
  EXPECT_EQ(chips(d, false), (QStringList{"digit", "uppercase", "length>=8"}));
  EXPECT_EQ(d->findChild<PasswordStrengthIndicator*>()->label(), "Weak");
  QTest::keyClick(field(d, "password")->field(), Qt::Key_Return);
  EXPECT_EQ(error(d, "password"), "Prompt: digit, uppercase, length>=8");
  // Typing clears the error.
  QTest::keyClicks(field(d, "password")->field(), QStringLiteral("D"));
  // The letter is appended with keyClicks because type() would clear the field first, and that
  // alone could have removed the error.
  EXPECT_EQ(error(d, "password"), "");

  // A blank password skips the rules: the confirmation must still match.
  type(d, "password", "");
  type(d, "confirmation", "x");
  // click() does nothing on a disabled button, so the error below also shows that the confirmation
  // text alone enables OK.
  ok->click();
  EXPECT_EQ(error(d, "password"), "");
  EXPECT_EQ(error(d, "confirmation"), "Prompt: The confirmation is not identical.");
  EXPECT_TRUE(calls("main_set_permanent_password_with_result").empty());

  type(d, "password", " Glimmer77 ");
  // The confirmation has no blanks around it, yet it matches, because the password is trimmed
  // before the two are compared.
  type(d, "confirmation", "Glimmer77");
  EXPECT_TRUE(chips(d, false).isEmpty());
  // Eleven characters with the blanks would be rated strong.
  EXPECT_EQ(d->findChild<PasswordStrengthIndicator*>()->label(), "Weak") << "judged without the blanks";
  ok->click();
  // The old dialog must be gone before open() runs again, or the lookup by name could return it.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !dialog(QStringLiteral("set-password")); }));
  EXPECT_EQ(calls("main_set_permanent_password_with_result").size(), 1u);
  EXPECT_EQ(notEmpty, 1);

  // Once set: the tip says so and "Remove" takes it away again.
  d = open([&] { ++notEmpty; });
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("passwordTip"))->text(),
            "A permanent password is set (hidden).");
  ASSERT_NE(button(d, "Remove"), nullptr);
  button(d, "Remove")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] { return !dialog(QStringLiteral("set-password")); }));
  // Removing goes through the same core call as storing, which makes two calls in all.
  EXPECT_EQ(calls("main_set_permanent_password_with_result").size(), 2u);
  EXPECT_EQ(notEmpty, 1) << "removing sets no password";
  d = open();
  EXPECT_EQ(button(d, "Remove"), nullptr);
}

TEST_F(SetPassword, ARefusedPasswordKeepsTheDialogAndItsText) {
  // Set before open(), because the field takes its length limit from the core. "Glimmer77" has
  // nine characters and fits into twelve.
  answer({{"main_set_permanent_password_with_result", false}, {"main_max_encrypt_len", 12}});
  QWidget* d = open();
  EXPECT_EQ(field(d, "password")->field()->maxLength(), 12);
  type(d, "password", "Glimmer77");
  type(d, "confirmation", "Glimmer77");
  QTest::keyClick(field(d, "confirmation")->field(), Qt::Key_Return);
  // The refusal comes back from the core later, so the error has to be awaited.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !error(d, "password").isEmpty(); }));
  EXPECT_EQ(error(d, "password"), "Prompt: Failed");
  EXPECT_EQ(field(d, "password")->field()->text(), "Glimmer77");
  // The same pointer shows that the dialog stayed open and was not replaced by a new one.
  EXPECT_EQ(dialog(QStringLiteral("set-password")), d);
  // Escape closes without storing anything more.
  QTest::keyClick(field(d, "password")->field(), Qt::Key_Escape);
  EXPECT_EQ(dialog(QStringLiteral("set-password")), nullptr);
  // The one call is the refused attempt.
  EXPECT_EQ(calls("main_set_permanent_password_with_result").size(), 1u);
}

}  // namespace
}  // namespace home_test
