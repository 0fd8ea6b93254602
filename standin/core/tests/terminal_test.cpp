// Terminals: a real shell on a pty of the simulated computer, its output back as events.
#include <gmock/gmock.h>

#include <csignal>
#include <map>
#include <regex>
#include <thread>

#include "simulated.h"

namespace standin_test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPeer = "400500600";
constexpr int64_t kStream = 90;

using OpenCall = void(int64_t, wire_uint_8_list*, int32_t, uint32_t, uint32_t);
using InputCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*);
using CloseCall = void(int64_t, wire_uint_8_list*, int32_t);

// Collects six bits per character and writes a byte whenever eight are waiting. With "Zm8=", Z
// (25) and m (38) make 12 bits, which give 0x66 and leave 4; 8 (60) makes 10, which give 0x6f and
// leave 2; the padding ends the loop. The input must hold only base64 characters and padding.
std::string unbase64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char ch : in) {
    if (ch == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(ch));
    if ((count += 6) >= 8) out += static_cast<char>((bits >> (count -= 8)) & 0xff);
  }
  return out;
}

class Terminals : public ::testing::Test {
 protected:
  // The inbox goes in before the first call, so that items have a receiver from the start, and the
  // wait for the permission event holds each test back until the session is up. The file written
  // here is what the shell's ls finds later.
  void SetUp() override {
    Inbox::install();
    writeFile(dir.path() / "computer/home/notes.txt", "n");
    useFixture(dir, {{"computers",
                      {{{"id", kPeer}, {"files", "computer"}, {"home", "/home"}, {"shell", "/bin/sh"}}}}});
    ASSERT_EQ(addSession(1, kPeer, "", "terminal"), R"(["",true])");
    startSession(kStream, 1, kPeer);
    Inbox::takeUntil(kStream, isEvent("permission"));
  }

  // The "opened" answer of a terminal; output that comes meanwhile is kept.
  json open(int32_t terminal) {
    symbol<OpenCall>("wire_session_open_terminal")(1, sessionId(1), terminal, 24, 80);
    json answer;
    Inbox::takeUntil(kStream, [&](const std::string& m) {
      const json e = eventOf(m);
      if (!e.is_object() || e["name"] != "terminal_response") return false;
      if (e["type"] == "data")
        kept[e["terminal_id"].get<int32_t>()] += unbase64(e["data"].get<std::string>());
      // Success is not looked at here: an opening answered with success false is returned as well,
      // for the test to judge.
      if (e["type"] != "opened" || e["terminal_id"] != terminal) return false;
      answer = e;
      return true;
    });
    return answer;
  }
  static void type(int32_t terminal, const std::string& input) {
    symbol<InputCall>("wire_session_send_terminal_input")(2, sessionId(1), terminal, text(input));
  }
  // The output of a terminal until it holds `wanted`; also stops at its "closed". Output of
  // other terminals that comes meanwhile is kept for them.
  std::string outputUntil(int32_t terminal, const std::string& wanted, json* closed = nullptr) {
    // Taking the kept text empties it, so the next call cannot match the same output twice.
    std::string output = std::exchange(kept[terminal], "");
    if (output.find(wanted) != std::string::npos) return output;
    Inbox::takeUntil(kStream, [&](const std::string& m) {
      const json e = eventOf(m);
      if (!e.is_object() || e["name"] != "terminal_response") return false;
      const int32_t id = e["terminal_id"];
      std::string& into = id == terminal ? output : kept[id];
      if (e["type"] == "data") into += unbase64(e["data"].get<std::string>());
      if (id != terminal) return false;
      if (e["type"] == "closed" && closed != nullptr) *closed = e;
      // The search covers all output gathered so far, so a wanted text split over two events is
      // still found.
      return e["type"] == "closed" || output.find(wanted) != std::string::npos;
    });
    return output;
  }

  TempDir dir;
  std::map<int32_t, std::string> kept;
};

TEST_F(Terminals, AShellAnswersAndEndsWithItsExitCode) {
  const json openedEvent = open(1);
  EXPECT_EQ(openedEvent["type"], "opened");
  EXPECT_EQ(openedEvent["success"], true);
  EXPECT_EQ(openedEvent["terminal_id"], 1);

  // The shell computes, so the answer cannot be an echo of the input; it starts in the home folder.
  type(1, "echo sum-$((6*7)); ls\n");
  const std::string output = outputUntil(1, "notes.txt");
  EXPECT_THAT(output, HasSubstr("sum-42"));
  EXPECT_THAT(output, HasSubstr("notes.txt"));

  // Rows come before columns: 40 and 100 must come back from stty as "40 100".
  symbol<OpenCall>("wire_session_resize_terminal")(3, sessionId(1), 1, 40, 100);
  type(1, "stty size\n");
  EXPECT_THAT(outputUntil(1, "40 100"), HasSubstr("40 100"));

  json closed;
  type(1, "exit 3\n");
  // The shell does not print this text, so the wait lasts until the closed event, which carries
  // the exit code.
  outputUntil(1, "never printed", &closed);
  EXPECT_EQ(closed["exit_code"], 3);
  EXPECT_THAT(Inbox::messagesFor(2), ::testing::Each("[0,null]"));
  type(1, "echo gone\n");
  // Exactly one reply is expected, so the read above must have taken those of the earlier inputs.
  EXPECT_THAT(Inbox::messagesFor(2), ::testing::ElementsAre(HasSubstr("NO_TERMINAL")));
}

TEST_F(Terminals, TwoTerminalsAreApartAndReopeningReattaches) {
  open(1);
  open(2);
  // The echoed input shows $X unexpanded, so "first-one" can only be the shell's own output. X is
  // set in this shell alone, which is why the second prints its default.
  type(1, "X=one; echo first-$X\n");
  type(2, "echo second-${X:-unset}\n");
  EXPECT_THAT(outputUntil(1, "first-one"), HasSubstr("first-one"));
  EXPECT_THAT(outputUntil(2, "second-unset"), HasSubstr("second-unset"));
  const json again = open(1);
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["message"], "Reconnected to existing terminal");
  // Only the first shell knows X, so this answer shows that reopening did not start a new one.
  type(1, "echo still-$X\n");
  EXPECT_THAT(outputUntil(1, "still-one"), HasSubstr("still-one"));

  json closed;
  symbol<CloseCall>("wire_session_close_terminal")(4, sessionId(1), 2);
  outputUntil(2, "never printed", &closed);
  EXPECT_EQ(closed["type"], "closed");
}

TEST_F(Terminals, ClosingTheSessionEndsItsShells) {
  open(1);
  // The echoed input holds "pid=$$"; only the shell's answer has digits after "pid=".
  type(1, "echo pid=$$\n");
  std::smatch found;
  // The carriage return must follow the digits; otherwise output cut off inside a number, such as
  // "pid=12" of 1234, would match too early.
  const std::regex pidLine("pid=([0-9]+)\r");
  std::string output;
  while (!std::regex_search(output, found, pidLine)) {
    const std::string more = outputUntil(1, "\n");
    ASSERT_FALSE(more.empty());
    output += more;
  }
  const pid_t pid = std::stoi(found[1]);
  ASSERT_EQ(::kill(pid, 0), 0);

  closeSession(5, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Signal 0 only tests whether the process exists, and it still succeeds for a dead one that
  // nobody has waited for, so a failure here proves the reaping too.
  EXPECT_NE(::kill(pid, 0), 0) << "the shell of a closed session is gone and reaped";
}

}  // namespace
}  // namespace standin_test
