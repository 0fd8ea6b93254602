// Child processes run for one answer, real ones from scripts in a temporary
// folder; time limits on a clock the test moves.
#include "core/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "core/call_scope.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"

namespace app {
namespace {

using app::testing::waitUntil;
using namespace std::chrono_literals;

class ChildProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }

  QString script(const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Closing flushes the body and releases the file before it is run; a system may refuse to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // Starts the run inside `scope`; the result lands in `result`.
  void start(ChildRequest request) {
    // The request is captured by value because the frame outlives this call. `result` is set only
    // when runChild returns, so a cancelled run leaves it empty.
    scope.start([this, request]() -> QCoro::Task<void> { result = co_await runChild(clock, request); },
                "Test", "run");
  }
  // The pid a script wrote before it went on.
  qint64 pidFrom(const QString& name) {
    QFile f(dir.filePath(name));
    // The shell creates the file before echo writes to it, so existence alone could yield an empty
    // read. On a timeout the -1 fails the callers' check for a positive pid.
    if (!waitUntil([&] { return f.exists() && f.size() > 0; }, 10s)) return -1;
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().trimmed().toLongLong();
  }
  // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still does, so ESRCH
  // means the child has also been reaped.
  static bool gone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

  QTemporaryDir dir;
  models::FakeClock clock;
  std::optional<ChildResult> result;
  // Declared last and so destroyed first, while the clock and `result` that its frames use still
  // exist.
  models::CallScope scope{clock};
};

TEST_F(ChildProcess, AnswersWithExitStatusAndBothOutputs) {
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<QByteArray> input;
    ChildResult::Outcome outcome;
    int exitCode;
    QByteArray output;
  };
  const Case cases[] = {
      {"prints its arguments",
       "printf '%s|' \"$@\"; echo err >&2\n",
       {},
       ChildResult::Outcome::exited,
       0,
       "one|two words|"},
      {"reads its input to the end", "cat\n", QByteArray("{\"a\":1}"), ChildResult::Outcome::exited, 0,
       "{\"a\":1}"},
      {"input closed without one", "cat; echo end\n", {}, ChildResult::Outcome::exited, 0, "end\n"},
      {"fails", "echo partial; exit 3\n", {}, ChildResult::Outcome::exited, 3, "partial\n"},
      {"dies of a signal", "kill -9 $$\n", {}, ChildResult::Outcome::crashed, 0, ""},
  };
  for (const Case& c : cases) {
    // Without this the wait below would be satisfied at once by the previous case's result.
    result.reset();
    start({script("child", c.body), {"one", "two words"}, 5s, c.input});
    // The child's 5 s limit runs on the fake clock, which does not move here, so it cannot expire.
    // The 10 s is the test's own real waiting time.
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10s)) << c.name;
    EXPECT_EQ(result->outcome, c.outcome) << c.name;
    if (c.outcome == ChildResult::Outcome::exited) {
      EXPECT_EQ(result->exitCode, c.exitCode) << c.name;
    }
    // printf repeats its format for each argument, so "one|two words|" shows that the space did
    // not split the second one. The "err" line must not be mixed in either.
    EXPECT_EQ(result->output, c.output) << c.name;
    EXPECT_EQ(result->succeeded(), c.outcome == ChildResult::Outcome::exited && c.exitCode == 0) << c.name;
  }
  EXPECT_EQ(result->errorOutput, "");

  result.reset();
  start({dir.filePath("absent"), {}, 5s, {}});
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
  EXPECT_EQ(result->outcome, ChildResult::Outcome::failedToStart);
  EXPECT_FALSE(result->succeeded());
}

TEST_F(ChildProcess, AChildPastItsLimitIsKilledAndReaped) {
  // exec replaces the shell with sleep under the same pid, so the pid in the file is that of the
  // process to be killed and no grandchild is left behind.
  start({script("hang", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600\n"), {}, 5s, {}});
  const qint64 pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  // One millisecond short of the limit. The event loop then turns once, so that a timeout fired
  // too early would show before the last millisecond completes the 5000.
  clock.advance(4999ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(gone(pid));
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->outcome, ChildResult::Outcome::timedOut);
  // Checked as soon as the result is there, without more waiting: the answer may come only after
  // the child was reaped.
  EXPECT_TRUE(gone(pid)) << "neither running nor left as a zombie";
}

TEST_F(ChildProcess, AChildWhoseWaitingOwnerWentIsKilledAndReaped) {
  start({script("hang", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600\n"), {}, 5s, {}});
  const qint64 pid = pidFrom("pid");
  ASSERT_GT(pid, 0);
  // The clock never moves in this test, so it must be the cancel, not the time limit, that ends
  // the child.
  scope.cancel();
  EXPECT_TRUE(waitUntil([&] { return gone(pid); }));
  EXPECT_TRUE(waitUntil([&] { return scope.running() == 0; }));
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace app
