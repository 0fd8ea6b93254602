// What typed and pasted text becomes under latched modifiers, and the paste shortcut.
#include <gtest/gtest.h>

#include "features/terminal/model/input_modifier_utils.h"
#include "support/qt_app.h"

namespace input_forms_test {

using namespace app::models;

struct Typed {
  QString text;
  bool ctrl;
  bool alt;
  QString sent;
};

TEST(TerminalInput, LatchedModifiersChangeOnlySinglePrintableGraphemes) {
  const QString esc(QChar(27));
  const QString family =
      QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
  const Typed cases[] = {
      {"c", true, false, QString(QChar(3))},
      {"C", true, false, QString(QChar(3))},
      {"1", true, false, "1"},
      {" ", true, false, QString(QChar(0))},
      {"[", true, false, esc},
      {"\\", true, false, QString(QChar(28))},
      {"]", true, false, QString(QChar(29))},
      {"^", true, false, QString(QChar(30))},
      {"_", true, false, QString(QChar(31))},
      {"/", true, false, QString(QChar(31))},
      {"x", false, true, esc + "x"},
      {"a", true, true, esc + QChar(1)},
      {"ab", true, true, "ab"},
      {"\t", true, true, "\t"},
      {family, true, true, esc + family},
      {"a", false, false, "a"},
  };
  for (const Typed& c : cases)
    EXPECT_EQ(prepareTerminalInputPayload(c.text, c.alt, false, c.ctrl, TerminalInputSource::keyboard),
              c.sent)
        << c.text.toStdString() << " ctrl " << c.ctrl << " alt " << c.alt;
}

TEST(TerminalInput, PastedTextIsFramedOnlyInBracketedModeAndNeverModified) {
  EXPECT_EQ(prepareTerminalInputPayload("ls\n", true, false, true, TerminalInputSource::paste), "ls\n");
  EXPECT_EQ(prepareTerminalInputPayload("a", true, true, true, TerminalInputSource::paste),
            "\x1b[200~a\x1b[201~");
}

TEST(TerminalInput, OnlyCommandVPressedOrRepeatedIsThePasteShortcut) {
  struct Case {
    bool alt, control, down, repeat;
    int key;
    bool meta, enabled, shift, handled;
  };
  const Case cases[] = {
      {false, false, true, false, Qt::Key_V, true, true, false, true},
      {false, false, false, true, Qt::Key_V, true, true, false, true},
      {false, false, true, false, Qt::Key_V, true, true, true, false},
      {true, false, true, false, Qt::Key_V, true, true, false, false},
      {false, true, true, false, Qt::Key_V, false, true, false, false},
      {false, false, false, false, Qt::Key_V, true, true, false, false},
      {false, false, true, false, Qt::Key_V, true, false, false, false},
      {false, false, true, false, Qt::Key_C, true, true, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shouldHandleTerminalPasteShortcut(c.alt, c.control, c.down, c.repeat, c.key, c.meta, c.enabled,
                                                c.shift),
              c.handled)
        << "alt " << c.alt << " control " << c.control << " down " << c.down << " meta " << c.meta
        << " shift " << c.shift;
}

}  // namespace input_forms_test
