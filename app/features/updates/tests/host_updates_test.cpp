// The Host's update driver against a stand-in agent that answers each
// `update` action from files, in turn: real child processes, a fake clock.
#include <signal.h>

#include "updates_support.h"

namespace updates_test {
namespace {

using app::updates::GlimmersteadUpdates;
using app::updates::UpdateProcess;

// answers/<action>.<n> for its n-th run, else answers/<action>; none: exit 1.
const QByteArray kAgent = R"(d=${0%/*}
key="$1${2:+-$2}"
echo "$key" >> "$d/calls.log"
n=0
[ -f "$d/$key.n" ] && read n < "$d/$key.n"
n=$((n + 1))
echo $n > "$d/$key.n"
if [ -f "$d/answers/$key.hang" ]; then echo $$ > "$d/$key.pid"; exec sleep 600; fi
if [ -f "$d/answers/$key.$n" ]; then exec cat "$d/answers/$key.$n"; fi
if [ -f "$d/answers/$key" ]; then exec cat "$d/answers/$key"; fi
exit 1
)";

// The driver starts the agent that lies beside its executablePath, so both paths point into dir.
// The agent joins its first two arguments into a key, so `update check` becomes update-check, and
// logs it; the tests count real child runs from that log.
class HostUpdates : public UpdateWindow {
 public:
  void SetUp() override {
    UpdateWindow::SetUp();
    writeScript(dir.path() + "/ostlerwick-agent", kAgent);
    UpdateProcess p;
    p.executablePath = dir.path() + "/GlimmersteadHost";
    p.exit = [](int) { ADD_FAILURE() << "the Host app never quits for its update"; };
    driver = std::make_unique<GlimmersteadUpdates>(*clock, QStringLiteral("host"),
                                                   app::updates::updateDialogs(*ctx), p);
  }
  // The driver was built with the base class's clock and with dialogs of its context, so it has to
  // go before the base tears those down.
  void TearDown() override {
    driver.reset();
    UpdateWindow::TearDown();
  }
  // An answer stays until it is overwritten or removed, also across restart(). A numbered key such
  // as update-status.3 wins over the plain one for that run alone.
  void say(const QString& action, const QByteArray& json) {
    writeFile(dir.path() + "/answers/" + action, json);
  }
  // Counts start again.
  void restart() {
    // The log feeds count(), while the .n files choose the numbered answers. Both have to go, or
    // the next run would count from zero but still be answered as a later one.
    QFile::remove(dir.path() + "/calls.log");
    for (const QString& n : QDir(dir.path()).entryList({QStringLiteral("*.n")}))
      QFile::remove(dir.path() + "/" + n);
  }
  QStringList calls() const {
    return QString::fromUtf8(readFile(dir.path() + "/calls.log")).split('\n', Qt::SkipEmptyParts);
  }
  int count(const QString& action) const { return int(calls().count(action)); }
  bool idle(std::chrono::milliseconds deadline = 20s) {
    return pumpUntil([&] { return !driver->busy(); }, deadline);
  }

  QTemporaryDir dir;
  std::unique_ptr<GlimmersteadUpdates> driver;
};

// The check itself and 30 status polls make 31 answers of `checking`, and the driver gives up
// after the last of them.
TEST_F(HostUpdates, CheckingThirtyOneTimesFails) {
  say("update-check", R"({"phase":"checking"})");
  say("update-status", R"({"phase":"checking"})");
  driver->check();
  ASSERT_TRUE(answer("Update could not finish", true, 60s));
  EXPECT_EQ(count("update-check"), 1);
  EXPECT_EQ(count("update-status"), 30);
  ASSERT_TRUE(idle());

  // One answer short of that goes on to the prompt.
  restart();
  // With the counters cleared, status runs 1 to 29 still say `checking` and the 30th, the last one
  // the driver allows, says `current`. Without restart() the next status run would be number 31
  // and this answer would never be given.
  say("update-status.30", R"({"phase":"current"})");
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead Host is up to date", true, 60s));
}

// Status runs 1 and 2 say `downloading`, 3 and 4 `ready`, and 5 `failed`. The failure prompt can
// therefore only come if neither `ready` ended the polling. The second half puts `installing` at
// run 4 instead.
TEST_F(HostUpdates, InstallPollsToReadyThenRestarts) {
  say("update-check", R"({"phase":"available","version":"2.1.0"})");
  say("update-install", R"({"phase":"downloading"})");
  say("update-status", R"({"phase":"downloading"})");
  say("update-status.3", R"({"phase":"ready","version":"2.1.0"})");
  say("update-status.4", R"({"phase":"ready","version":"2.1.0"})");
  say("update-status.5", R"({"phase":"failed"})");
  say("update-restart", R"({})");
  driver->check();
  ASSERT_TRUE(pumpUntil([&] { return !promptTitle().isEmpty(); }));
  EXPECT_EQ(
      promptText(),
      "Install version 2.1.0 automatically? Host will briefly disconnect and restart. Your computer will "
      "stay on.");
  ASSERT_TRUE(answer("Glimmerstead update available", true));
  // The polls may reach the failure before this looks, so a prompt that is already up ends the
  // wait as well as the progress window does.
  EXPECT_TRUE(pumpUntil([&] { return waitTitle() == "Updating Glimmerstead" || !promptTitle().isEmpty(); }));
  // `ready` is polled on; the next answer ends the wait.
  ASSERT_TRUE(pumpUntil([&] { return !promptTitle().isEmpty(); }));
  EXPECT_EQ(promptTitle(), "Update could not finish");
  ASSERT_TRUE(answer("Update could not finish", true));
  ASSERT_TRUE(idle());

  restart();
  QFile::remove(dir.path() + "/answers/update-status.5");
  say("update-status.3", R"({"phase":"ready","version":"2.1.0"})");
  say("update-status.4", R"({"phase":"installing"})");
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", true));
  // `installing` ends the run without a word.
  ASSERT_TRUE(idle());
  EXPECT_EQ(prompt(), nullptr);
  // The log was removed by restart(), so this counts the second half only: after `installing` the
  // driver sends no restart of its own.
  EXPECT_EQ(count("update-restart"), 0);
}

// The agent says `ready` from the install on, yet the driver asks about restarting only after its
// full 1500 status polls. The install answer is not one of those 1500.
TEST_F(HostUpdates, ReadyAfterEveryPollAsksThenRestarts) {
  say("update-check", R"({"phase":"available","version":"2.1.0"})");
  say("update-install", R"({"phase":"ready","version":"2.1.0"})");
  say("update-status", R"({"phase":"ready","version":"2.1.0"})");
  say("update-restart", R"({"restarting":true})");
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", true));
  // Each poll starts a real child process, so 1500 of them need a far longer deadline than the
  // other waits.
  ASSERT_TRUE(pumpUntil([&] { return !promptTitle().isEmpty(); }, 120s));
  EXPECT_EQ(count("update-status"), 1500);
  EXPECT_EQ(promptText(),
            "Install version 2.1.0 and restart Host automatically? Your computer will stay on.");
  ASSERT_TRUE(answer("Host update ready", true));
  ASSERT_TRUE(idle());
  // Accepting the prompt runs the restart once, and its answer ends the run with no further
  // prompt.
  EXPECT_EQ(count("update-restart"), 1);
  EXPECT_EQ(prompt(), nullptr);
}

// The same 1500 polls as above, but the last answer is still `downloading`, so the run ends in the
// failure prompt and not in the question about restarting.
TEST_F(HostUpdates, DownloadingAfterEveryPollFails) {
  say("update-check", R"({"phase":"available","version":"2.1.0"})");
  say("update-install", R"({"phase":"downloading"})");
  say("update-status", R"({"phase":"downloading"})");
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", true));
  ASSERT_TRUE(answer("Update could not finish", true, 120s));
  EXPECT_EQ(count("update-status"), 1500);
}

// The agent notes its own process id and then turns into sleep by exec, so the noted id is that of
// the very child the driver started and has to end.
TEST_F(HostUpdates, TheCheckStepEndsAfterFortyFiveSecondsAndItsChildWithIt) {
  say("update-check.hang", "");
  driver->check();
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.path() + "/update-check.pid"); }));
  const qint64 pid = readFile(dir.path() + "/update-check.pid").trimmed().toLongLong();
  // The fake clock moves only once the child is known to run. At 14 s the child is alive and the
  // progress window is up; one more second, 15 in all, ends the run.
  clock->advance(14s);
  // Signal 0 delivers nothing; the call only tells whether the process exists.
  EXPECT_EQ(::kill(pid_t(pid), 0), 0);
  EXPECT_EQ(waitTitle(), "Checking for updates…");
  clock->advance(1s);
  // A hung short run is ended, not left behind.
  ASSERT_TRUE(answer("Update could not finish", true));
  // A child that has ended but was not yet collected still answers signal 0, so this waits until
  // the driver has also reaped it.
  EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }));
}

// The technician tool has 1500 s a run, but a foreground check step only 45 s.
TEST_F(HostUpdates, AForegroundTechnicianCheckEndsAfterFortyFiveSeconds) {
  // This script hangs whatever its arguments are, and leaves its process id in a file named after
  // itself.
  writeScript(dir.path() + "/glimmerstead-update", "echo $$ > \"$0.pid\"\nexec sleep 600\n");
  UpdateProcess p;
  p.executablePath = dir.path() + "/Velmoran";
  // A second driver on the same clock and dialogs; the fixture's host driver is never started in
  // this test.
  GlimmersteadUpdates technician(*clock, QStringLiteral("technician"), app::updates::updateDialogs(*ctx), p);
  const QString pidFile = dir.path() + "/glimmerstead-update.pid";
  // The shell creates the file before echo fills it, so an empty file does not count as started.
  auto started = [&] { return QFile::exists(pidFile) && !readFile(pidFile).trimmed().isEmpty(); };

  technician.check();
  ASSERT_TRUE(waitUntil(started));
  const qint64 pid = readFile(pidFile).trimmed().toLongLong();
  // Nothing may be shown at 44 s; the next second makes 45 and brings the prompt.
  clock->advance(44s);
  EXPECT_EQ(prompt(), nullptr);
  clock->advance(1s);
  ASSERT_TRUE(answer("Update could not finish", true));
  EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }));

  // A quiet one waits the whole 1500 s, then ends without a word.
  ASSERT_TRUE(waitUntil([&] { return !technician.busy(); }));
  // The file of the first run would satisfy started at once, and the clock would then move before
  // the quiet run's child exists.
  QFile::remove(pidFile);
  technician.check(true);
  ASSERT_TRUE(waitUntil(started));
  // 1499 s leave the quiet run going and one more ends it, so the 45 s limit of the foreground
  // check does not apply to it.
  clock->advance(1499s);
  EXPECT_TRUE(technician.busy());
  clock->advance(1s);
  EXPECT_TRUE(waitUntil([&] { return !technician.busy(); }));
  EXPECT_EQ(prompt(), nullptr);
}

}  // namespace
}  // namespace updates_test
