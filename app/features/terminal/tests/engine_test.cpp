// The emulator over the engine: history, erase-scrollback, modes kept across
// cut sequences, what it never answers, and clipboard writes (OSC 52).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "features/terminal/model/terminal_clipboard.h"
#include "features/terminal/model/velmoran_terminal.h"
#include "support/qt_app.h"

namespace engine_test {

using namespace app::models;
using P = TerminalClipboardWritePermission;

// The hooks append to the members here, so a test writes remote output and then reads what came of
// it. The permission is looked up through the lambda when the terminal asks, not copied at the
// start. The terminal is declared last and so destroyed first, while the members its hooks use
// still exist.
struct Emulator {
  explicit Emulator(P permission = P::allowed) : permission(permission) {
    runner_test::ensureApp();
    terminal.onOutput = [this](const QString& text) { sent += text; };
  }
  P permission;
  QStringList blocked, written;
  QString sent;
  VelmoranTerminal terminal{[this] { return permission; }, [this](const QString& t) { blocked << t; },
                            [this](const QString& t) { written << t; }};
};

// Both ends are included. The last line ends with a break too, which leaves the cursor on an empty
// row: lines(1, 60) makes 61 rows.
QString lines(int from, int to) {
  QString out;
  for (int i = from; i <= to; ++i) out += QStringLiteral("line %1\r\n").arg(i);
  return out;
}

TEST(TerminalEngine, HistoryIsBoundedAndEraseScrollbackKeepsTheScreen) {
  Emulator e;
  VelmoranTerminal small([] { return P::denied; }, {}, {}, 100);
  small.write(lines(1, 500));
  EXPECT_EQ(small.lineCount(), 100) << "history and screen together";
  EXPECT_EQ(small.lineText(0), "line 402") << "the oldest lines went first";

  e.terminal.write(lines(1, 60));
  ASSERT_EQ(e.terminal.scrollBack(), 37);
  const QString top = e.terminal.lineText(e.terminal.scrollBack());
  // Cut inside the sequence: it is seen all the same.
  e.terminal.write("\x1b[");
  e.terminal.write("3J");
  EXPECT_EQ(e.terminal.scrollBack(), 0);
  // With the history gone, index 0 is the screen's first row, which was index 37 before.
  EXPECT_EQ(e.terminal.lineText(0), top) << "the screen stays";
  EXPECT_EQ(e.terminal.lineText(0), "line 38");
}

TEST(TerminalEngine, ModesAreKeptAcrossCutSequencesAndResetWithTheTerminal) {
  Emulator e;
  e.terminal.write("\x1b[?10");
  // The first cut falls inside the number 1002 and the next one between ESC and its bracket, so
  // the parser's state has to outlive a write.
  e.terminal.write("02h\x1b[?1006h\x1b");
  e.terminal.write("[?2004h");
  EXPECT_EQ(e.terminal.mouseMode(), MouseTracking::drag);
  EXPECT_EQ(e.terminal.mouseReportMode(), MouseReportEncoding::sgr);
  EXPECT_TRUE(e.terminal.bracketedPasteMode());
  e.terminal.write("\x1b[?9h");
  EXPECT_EQ(e.terminal.mouseMode(), MouseTracking::clicks) << "the engine does not know mode 9";
  e.terminal.write("\x1b[?1049h");
  EXPECT_TRUE(e.terminal.isUsingAltBuffer());
  // The literal is in two parts because a c straight after \x1b would be read as another hex
  // digit. ESC c is the full reset, which has to clear the mouse and paste modes too.
  e.terminal.write(
      "\x1b[?1049l\x1b"
      "c");
  EXPECT_FALSE(e.terminal.isUsingAltBuffer());
  EXPECT_EQ(e.terminal.mouseMode(), MouseTracking::none);
  EXPECT_FALSE(e.terminal.bracketedPasteMode());
}

TEST(TerminalEngine, StatusQueriesAreAnsweredButTitlesAndColoursNever) {
  Emulator e;
  e.terminal.write("\x1b[2;5H\x1b[6n");
  // Both the move and the report count from 1, so row 2, column 5 comes back with the same
  // numbers.
  EXPECT_EQ(e.sent, "\x1b[2;5R");
  e.sent.clear();
  e.terminal.write("\x1b]0;secret title\x07\x1b[21t\x1b[20t\x1b]10;?\x07\x1b]11;?\x1b\\");
  EXPECT_EQ(e.sent, "") << "no title, icon name or colour is sent back";
  // Index 1 is the row the cursor was put on, so a sequence printed as text would show up there.
  EXPECT_EQ(e.terminal.lineText(1), "") << "nothing of them reaches the screen";
}

TEST(TerminalEngine, ClipboardWritesByPermissionAndSelection) {
  struct Case {
    P permission;
    QString command;
    QString written;  // on the clipboard, empty when nothing
    QString blocked;
  };
  const QString hello = QString::fromLatin1(QByteArray("hello").toBase64());
  // A selection that names c writes, even beside p, while p or x alone does not. A query, an extra
  // field, bad base64 and bytes that are not UTF-8 (ff fe) are dropped without a notice. The
  // blocked hook gets the decoded text when the permission is unconfigured; a denied write calls
  // neither hook.
  const Case cases[] = {
      {P::allowed, "52;c;" + hello, "hello", ""},
      {P::allowed, "52;;" + hello, "hello", ""},
      {P::allowed, "52;cp;" + hello, "hello", ""},
      {P::allowed, "52;p;" + hello, "", ""},
      {P::allowed, "52;c;?", "", ""},
      {P::allowed, "52;x;" + hello, "", ""},
      {P::allowed, "52;c;" + hello + ";more", "", ""},
      {P::allowed, "52;c;not base64!", "", ""},
      {P::allowed, "52;c;" + QString::fromLatin1(QByteArray("\xff\xfe").toBase64()), "", ""},
      {P::unconfigured, "52;c;" + hello, "", "hello"},
      {P::denied, "52;c;" + hello, "", ""},
  };
  for (const Case& c : cases) {
    Emulator e(c.permission);
    // A known text shows whether a refused write left the clipboard untouched.
    QGuiApplication::clipboard()->setText("before");
    // Cut in the middle, ended by ESC \.
    const QString command = "\x1b]" + c.command + "\x1b\\";
    // Six characters are ESC ]52; and one more, so the payload arrives in the second write.
    e.terminal.write(command.left(6));
    e.terminal.write(command.mid(6));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.written.isEmpty() ? "before" : c.written)
        << c.command.toStdString();
    EXPECT_EQ(e.written, c.written.isEmpty() ? QStringList() : QStringList{c.written})
        << c.command.toStdString();
    EXPECT_EQ(e.blocked, c.blocked.isEmpty() ? QStringList() : QStringList{c.blocked})
        << c.command.toStdString();
    EXPECT_EQ(e.sent, "") << "a query is never answered";
  }
}

TEST(TerminalEngine, ClipboardPayloadLimits) {
  EXPECT_EQ(decodeTerminalClipboardPayload(QString(kMaxClipboardPayloadChars + 1, 'A')), std::nullopt);
  // 16 MiB and one byte more, each within the character limit.
  const QByteArray exact(kMaxClipboardPayloadBytes, 'a');
  const auto decoded = decodeTerminalClipboardPayload(QString::fromLatin1(exact.toBase64()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), kMaxClipboardPayloadBytes);
  // 16 MiB and one byte more both take 5,592,406 groups of four characters. The texts are equally
  // long, so only a check of the decoded size can tell them apart.
  const QString over = QString::fromLatin1(QByteArray(kMaxClipboardPayloadBytes + 1, 'a').toBase64());
  ASSERT_LE(over.size(), kMaxClipboardPayloadChars);
  EXPECT_EQ(decodeTerminalClipboardPayload(over), std::nullopt);
}

TEST(TerminalEngine, AnOversizedCommandIsDroppedAsItStreamsAndOutputGoesOn) {
  Emulator e;
  QGuiApplication::clipboard()->setText("before");
  e.terminal.write("\x1b]52;c;");
  const QString block(1 << 20, 'A');
  // The loop stops once more than the limit has been written, before any terminator has arrived.
  for (qsizetype sent = 0; sent <= kMaxClipboardPayloadChars; sent += block.size()) e.terminal.write(block);
  // Split because the a of "after" is a hex digit and would join the \x07.
  e.terminal.write(
      "\x07"
      "after");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_EQ(e.terminal.lineText(0), "after");
}

TEST(TerminalClipboardRules, PermissionTable) {
  struct Case {
    QString option;
    bool hook, allowed;
    P expected;
  };
  // "Y" still needs the last flag to be true, but not the hook. "yes" is refused like "N".
  const Case cases[] = {
      {"Y", true, false, P::denied}, {"Y", false, true, P::allowed}, {"", true, true, P::unconfigured},
      {"", false, true, P::denied},  {"N", true, true, P::denied},   {"yes", true, true, P::denied},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminalClipboardWritePermission(c.option, c.hook, c.allowed), c.expected)
        << c.option.toStdString() << " " << c.hook << " " << c.allowed;
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(false, "Y"));
  EXPECT_TRUE(canHandleTerminalClipboardWriteRequest(true, ""));
  EXPECT_FALSE(canHandleTerminalClipboardWriteRequest(false, ""));
}

TEST(TerminalClipboardRules, TwoBlockedWritesMakeOneNoticeForTheNewerText) {
  TerminalClipboardNoticeCoordinator c;
  const TerminalClipboardSource a{"p", "p_1", 1}, b{"p", "p_2", 2};
  const auto yes = [](const TerminalClipboardSource&) { return true; };
  const auto shown = c.recordBlocked(yes, "", a, "first");
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->asksPermission);
  EXPECT_EQ(c.recordBlocked(yes, "", b, "second"), std::nullopt) << "the notice on screen stands for it";
  EXPECT_EQ(c.current->text, "second");
  EXPECT_TRUE(c.currentForSource(b));
  EXPECT_FALSE(c.currentForSource(a));
  ASSERT_TRUE(c.claimCurrentAction());
  EXPECT_FALSE(c.claimCurrentAction()) << "one action at a time";
  // While an action is claimed, a new blocked write must not replace the text that the action is
  // about.
  EXPECT_EQ(c.recordBlocked(yes, "", a, "dropped"), std::nullopt);
  EXPECT_EQ(c.current->text, "second");
  c.releaseAction();
  EXPECT_EQ(c.recordBlocked(yes, "N", a, "refused"), std::nullopt);
  EXPECT_EQ(c.recordBlocked([](auto&) { return false; }, "", a, "refused"), std::nullopt);
  EXPECT_EQ(c.current->text, "second");
  c.clear();
  // Clearing takes the notice away, so the next blocked write is handed back to be shown again.
  const auto again = c.recordBlocked(yes, "Y", a, "later");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->asksPermission) << "with \"Y\" the notice only offers to copy";
}

}  // namespace engine_test
