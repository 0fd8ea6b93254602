// Peer ids as they are typed, pasted and edited in the ID field: digits group
// in threes while the caret stays behind the typed character, anything that is
// not a number stays exactly as typed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "kit/formatter/id_text_controls.h"
#include "kit/widgets/id_field.h"
#include "support/qt_app.h"

namespace {

using app::common::IDTextInputFormatter;
using app::common::TextEditingValue;
using app::desktop::widgets::IDTextField;

// The application comes before the field.
struct App {
  App() { runner_test::ensureApp(); }
};

class IdField : public ::testing::Test {
 protected:
  void SetUp() override {
    field.show();
    field.setFocus();
  }
  App app;
  IDTextField field;
};

TEST_F(IdField, TypedTextIsGroupedOnlyWhenItIsANumber) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"123", "123"},
      {"1234", "1 234"},
      {"123456789", "123 456 789"},
      {"1234567890", "1 234 567 890"},
      {"-1234", "-1 234"},
      // A space typed between digits does not survive the regrouping.
      {"123 456", "123 456"},
      {"123456789/r", "123 456 789/r"},
      // Letters and spaces between words stay as typed.
      {"john doe", "john doe"},
      {"12a45", "12a45"},
      {"mac mini", "mac mini"},
      // Past 64 bits an id is no number: the groups typed so far stay, the rest is not grouped.
      {"123456789012345678901", "1 234 567 890 123 456 78901"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    field.clear();
    QTest::keyClicks(&field, QString::fromLatin1(c.typed));
    EXPECT_EQ(field.text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(field.cursorPosition(), field.text().size()) << "the caret follows the typing";
  }
}

TEST_F(IdField, PastedTextIsGroupedWithoutItsBlanks) {
  QApplication::clipboard()->setText(QStringLiteral("  987 654321 "));
  QTest::keySequence(&field, QKeySequence::Paste);
  EXPECT_EQ(field.text(), "987 654 321");
  QApplication::clipboard()->setText(QStringLiteral("host.example  one"));
  field.selectAll();
  QTest::keySequence(&field, QKeySequence::Paste);
  EXPECT_EQ(field.text(), "host.example  one");
}

TEST_F(IdField, TheCaretStaysBehindTheEditedDigit) {
  // A digit typed inside a group shifts the grouping.
  QTest::keyClicks(&field, QStringLiteral("123456"));
  field.setCursorPosition(3);
  QTest::keyClicks(&field, QStringLiteral("7"));
  EXPECT_EQ(field.text(), "1 237 456");
  EXPECT_EQ(field.cursorPosition(), 5);

  // Deleting the first digit of "1 234" would put the caret before the text.
  field.setText(QStringLiteral("1 234"));
  field.setCursorPosition(1);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "234");
  EXPECT_EQ(field.cursorPosition(), 0);

  field.selectAll();
  QTest::keyClick(&field, Qt::Key_Delete);
  EXPECT_EQ(field.text(), "");
}

TEST(IdFormatter, AnEditThatKeepsTheTextIsNotRegrouped) {
  const TextEditingValue moved{QStringLiteral("12 34"), 1, 1};
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate({QStringLiteral("12 34"), 5, 5}, moved), moved);
  const TextEditingValue cleared =
      IDTextInputFormatter::formatEditUpdate({QStringLiteral("1")}, {QString(), 0, 0, 0, 1});
  EXPECT_EQ(cleared.text, "");
  EXPECT_EQ(cleared.composingEnd, 1) << "the composing range passes through";
}

TEST(IdController, IdIsTheTextWithoutSpaces) {
  app::common::IDTextEditingController controller;
  controller.setId(QStringLiteral("987654321"));
  EXPECT_EQ(controller.text(), "987 654 321");
  EXPECT_EQ(controller.id(), "987654321");
  controller.setText(QStringLiteral("john doe"));
  EXPECT_EQ(controller.id(), "johndoe");
}

}  // namespace
