// One terminal against a real shell of the stand-in: what it holds back before
// the open and before the view has a size, the time limits, replayed output,
// characters cut between events, and terminals the computer keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>

#include "core/bridge/velmoran_impl.h"
#include "features/terminal/model/terminal_connection_manager.h"
#include "features/terminal/tests/support.h"
#include "session/ffi_model.h"

namespace model_test {

using namespace app::models;
using namespace terminal_test;
using namespace std::chrono_literals;

// The type and id are set last and win over members of the same name in `more`.
QJsonObject event(const char* type, int terminalId, QJsonObject more = {}) {
  more["type"] = type;
  more["terminal_id"] = terminalId;
  return more;
}

// Base64 carries arbitrary bytes through JSON, including half of a character.
QJsonObject data(int terminalId, const QByteArray& bytes) {
  return event("data", terminalId, {{"data", QString::fromLatin1(bytes.toBase64())}});
}

// A window, its models and the directory for the shells. Models are declared last and so would go
// first, before the window whose connections they use.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(useShells(dir));
    ASSERT_TRUE(window.initialised);
  }
  void TearDown() override {
    models.clear();
    standin_reset();
  }

  // A terminal of `peer` as a page makes it, with a view of 80 x 24.
  TerminalModel& make(const char* peer, int terminalId, bool sized = true) {
    auto ffi = TerminalConnectionManager::of(window.ctx).getConnection(peer);
    auto model = std::make_unique<TerminalModel>(ffi, terminalId);
    // Events are routed by terminal id, so the model is registered before a size is set.
    ffi->registerTerminalModel(terminalId, model->hooks());
    if (sized) model->terminal->resize(80, 24, 8, 16);
    // The vector owns the models through pointers, so a reference returned earlier stays valid
    // when the vector grows.
    models.push_back(std::move(model));
    return *models.back();
  }
  static bool opens(TerminalModel& m) {
    return runner_test::spinUntil([&] { return m.opened(); });
  }
  // Inputs the core was sent for a terminal, in order.
  static QStringList inputs(int terminalId) {
    QStringList out;
    for (const auto& a : calls("session_send_terminal_input"))
      if (a["terminalId"] == terminalId) out << QString::fromStdString(a["data"].get<std::string>());
    return out;
  }

  QTemporaryDir dir;
  Window window;
  std::vector<std::unique_ptr<TerminalModel>> models;
};

TEST_F(Terminal, EarlyOutputKeepsItsLastUnitsUntilTheViewHasASize) {
  // No open either: it would make the default size count.
  app::testing::configureCore({{"session_open_terminal", {{"posts", nlohmann::json::array()}}}});
  TerminalModel& m = make(kPeer, 7, false);
  // One chunk of 10,000 characters is itself cut down to the limit of 8,192.
  m.handleTerminalResponse(data(7, QByteArray(9000, 'a') + QByteArray(1000, 'b')));
  EXPECT_EQ(m.bufferedLength(), 8192);
  TerminalModel& three = make(kPeer, 8, false);
  // Two chunks of 5,000 would exceed 8,192, so the older one goes as a whole instead of being
  // trimmed.
  for (char c : {'x', 'y', 'z'}) three.handleTerminalResponse(data(8, QByteArray(5000, c)));
  EXPECT_EQ(three.bufferedLength(), 5000) << "only the newest chunk fits";
  // An event with another terminal's id must leave the buffer alone.
  three.handleTerminalResponse(data(9, "not mine"));
  EXPECT_EQ(three.bufferedLength(), 5000);

  // A resize to nothing is no size.
  three.terminal->resize(0, 24, 8, 16);
  runner_test::drain();
  EXPECT_FALSE(three.viewReady());
  // 5,000 characters at 100 columns take 50 rows, more than the 30 on screen, so the count below
  // takes in the history as well.
  three.terminal->resize(100, 30, 8, 16);
  ASSERT_TRUE(runner_test::spinUntil([&] { return three.viewReady(); }));
  const QString shown = screenText(*three.terminal);
  EXPECT_EQ(shown.count('z'), 5000);
  EXPECT_FALSE(shown.contains('y'));
}

TEST_F(Terminal, KeysTypedBeforeTheOpenArriveInOrderAfterIt) {
  TerminalModel& m = make(kPeer, 1);
  // The shell does the sum, so "one-2" can come only from output and not from the echoed command.
  m.terminal->textInput("echo one-$((1+1))\n");
  // This key is the first letter of the next command; inputs sent out of order would break it.
  m.terminal->keyInput(Qt::Key_E, false, false, false, "e");
  m.terminal->textInput("cho two-$((2+1))\n");
  EXPECT_FALSE(m.opened());
  EXPECT_EQ(m.pendingInputCount(), 3);
  ASSERT_TRUE(opens(m));
  ASSERT_TRUE(showsText(*m.terminal, "two-3"));
  const QString shown = screenText(*m.terminal);
  EXPECT_LT(shown.indexOf("one-2"), shown.indexOf("two-3"));
  // The held inputs are sent one by one, not joined.
  EXPECT_EQ(inputs(1), (QStringList{"echo one-$((1+1))\n", "e", "cho two-$((2+1))\n"}));
  const auto opened = calls("session_open_terminal");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["rows"], 24);
  EXPECT_EQ(opened[0]["cols"], 80);

  // A resize of an open terminal reaches the shell.
  m.terminal->resize(90, 30, 8, 16);
  m.terminal->textInput("stty size\n");
  // stty prints rows before columns.
  EXPECT_TRUE(showsText(*m.terminal, "30 90"));
}

TEST_F(Terminal, OpenAndCloseGiveUpAfterTheirLimits) {
  // With nothing posted in reply, the open and the close can end only by their time limits.
  app::testing::configureCore({{"session_open_terminal", {{"posts", nlohmann::json::array()}}},
                               {"session_close_terminal", {{"posts", nlohmann::json::array()}}}});
  TerminalModel& m = make(kPeer, 1);
  // The clock must not move before the request is out, or the time would pass before the wait
  // began. The limit is then pinned between 4.9 and 5.1 seconds.
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("session_open_terminal").empty(); }));
  window.clock->advance(4900ms);
  runner_test::drain();
  EXPECT_FALSE(screenText(*m.terminal).contains("Failed to open terminal"));
  window.clock->advance(200ms);
  ASSERT_TRUE(showsText(*m.terminal, "Failed to open terminal: Connection timeout"));
  EXPECT_FALSE(m.opened());

  // An answer that comes after the timeout still opens the terminal.
  m.handleTerminalResponse(event("opened", 1, {{"success", "TRUE"}}));
  ASSERT_TRUE(m.opened()) << "a success text in capitals counts";
  int notified = 0;
  QObject::connect(&m, &TerminalModel::notify, [&] { ++notified; });
  // Lets notifications from the open arrive before the count starts, so that the 1 below belongs
  // to the close.
  runner_test::drain();
  notified = 0;
  bool closed = false;
  // The model and the flag are passed as parameters because the coroutine outlives this temporary
  // lambda; captures would be gone when it resumes.
  auto closing = [](TerminalModel& m, bool& closed) -> QCoro::Task<> {
    co_await m.closeTerminal();
    closed = true;
  }(m, closed);
  // The close has to reach its wait before the clock moves. Its limit lies between 2.9 and 3.1
  // seconds.
  runner_test::drain();
  window.clock->advance(2900ms);
  EXPECT_FALSE(closed);
  window.clock->advance(200ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return closed; }));
  EXPECT_FALSE(m.opened()) << "a close that timed out still counts";
  EXPECT_EQ(notified, 1);
  const size_t sent = calls("session_close_terminal").size();
  closed = false;
  auto again = [](TerminalModel& m, bool& closed) -> QCoro::Task<> {
    co_await m.closeTerminal();
    closed = true;
  }(m, closed);
  // Checked without spinning: with nothing to wait for, the coroutine has finished by the time the
  // call returns.
  EXPECT_TRUE(closed);
  EXPECT_EQ(calls("session_close_terminal").size(), sent) << "a terminal that is not open sends nothing";
}

TEST_F(Terminal, AReplayedStatusQueryAnswersNothingButALiveOneDoes) {
  TerminalModel& m = make(kPeer, 1);
  ASSERT_TRUE(opens(m));
  runner_test::drain();
  const int before = int(inputs(1).size());
  // This message announces that the next data is replayed. The query in it was put to an earlier
  // view, and a reply now would reach the shell as typed input.
  m.handleTerminalResponse(event(
      "opened", 1, {{"success", true}, {"message", "Reconnected to existing terminal with pending output"}}));
  m.handleTerminalResponse(data(1, "replayed\x1b[6n"));
  runner_test::drain();
  EXPECT_EQ(inputs(1).size(), before) << "the reply to replayed output is dropped";
  // The same query in the following event is live again, so the suppression covers just the
  // replay.
  m.handleTerminalResponse(data(1, "\x1b[6n"));
  ASSERT_TRUE(runner_test::spinUntil([&] { return inputs(1).size() == before + 1; }));
  EXPECT_TRUE(inputs(1).back().endsWith("R"));
}

TEST_F(Terminal, CharactersCutBetweenEventsAndByteListsAreWhole) {
  // One-byte chunks cut through the middle of characters, so the decoder has to keep a partial one
  // until the next event.
  ASSERT_EQ(standin_computer(kPeer, R"({"act": "terminal_output", "chunk": 1, "byte_list": true})"), 1);
  TerminalModel& m = make(kPeer, 1);
  ASSERT_TRUE(opens(m));
  // The shell's printf turns the octal escapes into bytes: two for é and three for the line
  // character.
  m.terminal->textInput("printf 'got-\\303\\251\\342\\224\\200-end\\n'\n");
  // The echoed command holds none of them; only the output does.
  EXPECT_TRUE(showsText(*m.terminal, QString::fromUtf8("got-é─-end")));
  // U+FFFD would appear if a cut character were decoded piece by piece.
  EXPECT_FALSE(screenText(*m.terminal).contains(QChar(0xFFFD)));
}

TEST_F(Terminal, InputToAnEndedShellShowsThePeersErrorAndTheExitClosesIt) {
  TerminalModel& m = make(kPeer, 1);
  int exits = 0;
  m.exitHook = [&] { ++exits; };
  ASSERT_TRUE(opens(m));
  m.terminal->textInput("exit 4\n");
  ASSERT_TRUE(showsText(*m.terminal, "Terminal closed with exit code: 4"));
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(m.opened());
  // As if the model had missed the end.
  m.handleTerminalResponse(event("opened", 1, {{"success", true}}));
  m.terminal->textInput("echo late\n");
  EXPECT_TRUE(showsText(*m.terminal, "Terminal error: Terminal 1 is not open"));
}

TEST_F(Terminal, KeptShellsComeBackWithTheirOutputWhenTheOptionIsOn) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "terminal-persistent on" : "off");
    standin_reset();
    ASSERT_TRUE(useShells(dir));
    const QString fifo = dir.path() + "/home/go", done = dir.path() + "/home/done";
    // mkfifo fails if the path exists, and an old `done` would end the wait below too early.
    QFile::remove(fifo);
    QFile::remove(done);
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    TerminalModel& first = make(kPeer, 1);
    TerminalModel& second = make(kPeer, 2);
    ASSERT_TRUE(opens(first));
    ASSERT_TRUE(opens(second));
    // Kept apart from the models, because the connection is still asked about its state after they
    // are gone.
    auto ffi = first.session;
    // The call flips the option, so it is made only when the present value differs from the wanted
    // one.
    if (keep != (ffi->bind().sessionGetToggleOptionSync(ffi->sessionId, "terminal-persistent") == true)) {
      ASSERT_TRUE(
          runner_test::finished(ffi->bind().sessionToggleOption(ffi->sessionId, "terminal-persistent")));
    }
    // It prints once the connection is gone, when the test writes to the pipe.
    second.terminal->textInput("read x < go; echo missed-$x; echo > done\n");
    // The echoed end of the command shows that the shell received it before the connection goes.
    ASSERT_TRUE(showsText(*second.terminal, "echo > done"));
    auto& manager = TerminalConnectionManager::of(window.ctx);
    // Each model took the connection once in make(), so it is released once for each.
    for (auto& m : models) {
      ffi->unregisterTerminalModel(m->terminalId);
      m->dispose();
      manager.releaseConnection(kPeer, ffi);
    }
    models.clear();
    // The old connection has to be gone completely, or the new model could be given the same one.
    ASSERT_TRUE(runner_test::spinUntil([&] { return ffi->closed && ffi->id.isEmpty(); }));
    // Opening a pipe for writing waits for a reader, so this is done only when the shell is kept.
    if (keep) {
      QFile pipe(fifo);
      ASSERT_TRUE(pipe.open(QIODevice::WriteOnly));
      pipe.write("42\n");
      pipe.close();
      // The shell creates `done` after its echo, so the output exists before anyone reconnects.
      ASSERT_TRUE(runner_test::spinUntil([&] { return QFile::exists(done); }));
    }

    TerminalModel& again = make(kPeer, 2);
    ASSERT_TRUE(opens(again));
    if (keep) {
      // The echoed command contains "missed-$x"; the number proves that this is the shell's
      // output.
      EXPECT_TRUE(showsText(*again.terminal, "missed-42")) << "replayed";
      again.terminal->textInput("echo alive-$((2*3))\n");
      EXPECT_TRUE(showsText(*again.terminal, "alive-6"));
    } else {
      again.terminal->textInput("echo fresh-$((1+2))\n");
      // Waiting for fresh output first gives a replay time to show up before its absence is
      // checked.
      ASSERT_TRUE(showsText(*again.terminal, "fresh-3"));
      EXPECT_FALSE(screenText(*again.terminal).contains("missed"));
    }
    TerminalConnectionManager::of(window.ctx).releaseConnection(kPeer, again.session);
    models.clear();
  }
}

}  // namespace model_test
