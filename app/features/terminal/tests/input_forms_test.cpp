// What typed and pasted text becomes under latched modifiers, the paste
// shortcut, and the key hook that sees keys before the view.
#include <gtest/gtest.h>

#include "features/terminal/model/input_modifier_utils.h"
#include "features/terminal/model/terminal_key_hooks.h"
#include "support/qt_app.h"

namespace input_forms_test {

using namespace app::models;

// One keystroke's text, the latched modifiers, and the exact characters the remote side should
// get.
struct Typed {
  QString text;
  bool ctrl;
  bool alt;
  QString sent;
};

TEST(TerminalInput, LatchedModifiersChangeOnlySinglePrintableGraphemes) {
  // ESC is what Alt puts in front of the text, and also what Ctrl makes of "[".
  const QString esc(QChar(27));
  // Three emoji joined by two zero-width joiners: five code points and eight UTF-16 units, yet one
  // grapheme. A check of the string's length would take it for several characters.
  const QString family =
      QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7");
  // Ctrl keeps the low five bits of a letter, so "c" (0x63) and "C" (0x43) both give 3. "1" and
  // the emoji have no control form and stay as they are, though Alt still puts ESC before the
  // emoji. With both modifiers Ctrl is applied first and ESC goes in front: "a" becomes ESC and 1.
  // Two graphemes or a tab pass through unchanged.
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
  // Alt and Ctrl are both latched here and must not touch a paste, nor is its line break
  // converted.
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
  // A repeat counts even when it is not flagged as a press. Shift, Alt or a disabled shortcut each
  // rule the paste out, and Ctrl+V is not taken for Command+V.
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

// The compact layout's paste key, behind the copy hook as its fallback.
TEST(TerminalKeyHook, ThePasteKeyPastesTheClipboardWhileThePageIsThere) {
  struct Case {
    const char* name;
    TerminalKeyEvent event;
    bool enabled;
    QString clipboard;
    int mountedAnswers;  // how many times `mounted` answers true
    KeyAnswer answer;
    QString pasted;
    bool cleared;
  };
  const TerminalKeyEvent commandV{Qt::Key_V, true, false, false, false, true, false};
  // The variants are copies of commandV with one field changed, so a different answer comes down
  // to that field.
  TerminalKeyEvent repeat = commandV;
  repeat.repeat = true;
  TerminalKeyEvent release = commandV;
  release.down = false;
  TerminalKeyEvent shifted = commandV;
  shifted.shift = true;
  // Once the shortcut matches, the answer is handled even if nothing gets pasted. The page is
  // checked after the clipboard is read and again after the paste: with no true answer nothing is
  // pasted, and with one the text goes out but the selection is left alone. An empty clipboard
  // also leaves the selection.
  const Case cases[] = {
      {"pastes, then clears the selection", commandV, true, "ls\n", 2, KeyAnswer::handled, "ls\n", true},
      {"a repeat pastes again", repeat, true, "x", 2, KeyAnswer::handled, "x", true},
      {"the release is not the paste's", release, true, "x", 2, KeyAnswer::ignored, "", false},
      {"another shortcut", shifted, true, "x", 2, KeyAnswer::ignored, "", false},
      {"not enabled on the page", commandV, false, "x", 2, KeyAnswer::ignored, "", false},
      {"an empty clipboard", commandV, true, "", 2, KeyAnswer::handled, "", false},
      {"the page went while reading", commandV, true, "x", 0, KeyAnswer::handled, "", false},
      {"the page went while pasting", commandV, true, "x", 1, KeyAnswer::handled, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString pasted;
    bool cleared = false;
    // Counts down with each question, so the page can disappear between two steps of the handler.
    int mounted = c.mountedAnswers;
    const TerminalKeyHook hook = terminalPasteKeyHandler(
        {[&] { return c.enabled; }, [&] { return mounted-- > 0; }, [&] { return c.clipboard; },
         [&](const QString& t) { pasted += t; }, [&] { cleared = true; }});
    EXPECT_EQ(hook(c.event), c.answer);
    EXPECT_EQ(pasted, c.pasted);
    EXPECT_EQ(cleared, c.cleared);
  }
}

}  // namespace input_forms_test
