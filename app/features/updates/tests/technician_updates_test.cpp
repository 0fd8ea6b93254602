// The technician app's update driver against the real updater tool (its
// test-key build) and the stand-in release feed in a temporary root.
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>

#include "release_world.h"
#include "updates_support.h"

namespace updates_test {
namespace {

using app::updates::GlimmersteadUpdates;
using app::updates::UpdateProcess;

class TechnicianUpdates : public UpdateWindow {
 public:
  // The environment is set before anything is started, because the tool gets it by inheritance
  // from this process. Overwriting is on, so values from an earlier test's world are replaced.
  void SetUp() override {
    UpdateWindow::SetUp();
    for (const std::string& e : world.environment()) {
      const auto at = e.find('=');
      if (e.substr(0, at) != "PATH") ::setenv(e.substr(0, at).c_str(), e.substr(at + 1).c_str(), 1);
    }
    // The tool beside the UI; outside the sealed app, which apply checks.
    tools = QString::fromStdString(world.scratch()) + "/MacOS";
    // QFile::copy does not create folders, so the target's folder has to exist first.
    QDir().mkpath(tools);
    ASSERT_TRUE(QFile::copy(GLIM_UPDATER_TESTKEY_BIN, tools + "/glimmerstead-update"));
    // Stands in for the UI process: the runner waits for it to end.
    ui.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    // processId() is 0 until the process has started, and make() passes that id to the driver.
    ASSERT_TRUE(ui.waitForStarted());
    make();
  }
  void TearDown() override {
    // The driver goes first, while the clock and window context it was given still exist. The
    // sleeping process is then killed and waited for, so that no child outlives the test.
    driver.reset();
    ui.kill();
    ui.waitForFinished();
    UpdateWindow::TearDown();
  }
  // Builds a fresh driver in place of any earlier one. Its exit callback only notes the status in
  // `exits`, so the test process goes on where the app would quit.
  void make() {
    UpdateProcess p;
    p.executablePath = QString::fromStdString(world.installed()) + "/Contents/MacOS/Velmoran";
    p.helperDirectory = tools;
    p.processId = ui.processId();
    p.exit = [this](int status) { exits.push_back(status); };
    driver = std::make_unique<GlimmersteadUpdates>(*clock, QStringLiteral("technician"),
                                                   app::updates::updateDialogs(*ctx), p);
  }
  bool idle() {
    return pumpUntil([&] { return !driver->busy(); });
  }
  // Text of the installed bundle's release file, such as "1.5.1 (208)\n"; empty if it cannot be
  // read. Tests compare it before and after a swap.
  QString release() {
    return QString::fromUtf8(
        readFile(QString::fromStdString(world.installed()) + "/Contents/Resources/release.txt"));
  }

  ReleaseWorld world;
  QString tools;
  QProcess ui;
  std::vector<int> exits;
  std::unique_ptr<GlimmersteadUpdates> driver;
};

TEST_F(TechnicianUpdates, CurrentSaysUpToDateInTheForegroundOnly) {
  driver->check(true);
  ASSERT_TRUE(idle());
  EXPECT_EQ(prompt(), nullptr);

  driver->check();
  // A quick run may already have moved on to its prompt, so either dialog counts as a sign that
  // the check began.
  EXPECT_TRUE(waitUntil([&] { return waitTitle() == "Checking for updates…" || prompt(); }));
  ASSERT_TRUE(answer("Glimmerstead Viewer is up to date", true));
  EXPECT_EQ(waitTitle(), "");
  EXPECT_TRUE(idle());
}

TEST_F(TechnicianUpdates, AvailableIsStagedThenAppliedByADetachedRunner) {
  world.publishGood(209, "1.6.0");
  driver->check();
  ASSERT_TRUE(pumpUntil([&] { return !promptTitle().isEmpty(); }));
  EXPECT_EQ(promptText(),
            "Version 1.6.0 is ready to download. Cancel to be reminded next time Viewer starts.");
  ASSERT_TRUE(answer("Glimmerstead update available", true));
  // Download and staging happen between the two prompts, hence the longer deadline.
  ASSERT_TRUE(pumpUntil([&] { return !promptTitle().isEmpty(); }, 60s));
  EXPECT_EQ(
      promptText(),
      "Restart Viewer to use version 1.6.0. Cancel to finish automatically the next time you open Viewer.");
  // Exactly one stage folder is expected, and its path is kept for looking at the runner after the
  // prompt is answered.
  ASSERT_EQ(world.stageFolders().size(), 1u);
  const QString stage = QString::fromStdString(world.stageFolders()[0]);
  ASSERT_TRUE(answer("Update ready", true));
  ASSERT_TRUE(idle());
  EXPECT_EQ(exits, std::vector<int>{0});
  struct stat st {};
  ASSERT_EQ(::stat((stage + "/update-runner").toLocal8Bit().constData(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits too, so the runner must be exactly owner read,
  // write and execute.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The runner waits for the UI to end, then swaps the bundle and reopens it.
  EXPECT_EQ(release(), "1.5.1 (208)\n");
  // The noted exit did not stop the sleeping process, so the test ends it here. waitForFinished
  // also reaps it; until then its process id would still exist.
  ui.kill();
  ui.waitForFinished();
  // The logged `open` call marks the end of the runner's work, so the release file is read only
  // after it.
  EXPECT_TRUE(waitUntil([&] { return !world.calls("open").empty(); }, 30s));
  EXPECT_EQ(world.calls("open")[0], world.installed());
  EXPECT_EQ(release(), "1.6.0 (209)\n");
}

TEST_F(TechnicianUpdates, CancelSilencesBackgroundChecksUntilTheNextStart) {
  world.publishGood(209, "1.6.0");
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", false));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(driver->declined());

  // The request count tells a silent check from one that did not run: it must grow although no
  // prompt appears.
  const size_t asked = world.feed().Requests().size();
  driver->check(true);
  ASSERT_TRUE(idle());
  EXPECT_GT(world.feed().Requests().size(), asked);
  EXPECT_EQ(prompt(), nullptr);

  // A foreground check still asks; a start-up check clears the choice.
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", false));
  ASSERT_TRUE(idle());
  // The second argument marks a start-up check. It asks again although the check before it was
  // declined.
  driver->check(false, true);
  ASSERT_TRUE(answer("Glimmerstead update available", false));
  ASSERT_TRUE(idle());
}

TEST_F(TechnicianUpdates, AStagedUpdateIsAppliedAtStartUpUnasked) {
  world.publishGood(209, "1.6.0");
  // Staging through the tool itself leaves a finished stage before the driver first runs, so the
  // driver's first prompt is "Update ready" and not the download question.
  ASSERT_EQ(world.tool({QStringLiteral("stage"), QStringLiteral("technician")}), 0);
  // A foreground check asks first.
  driver->check();
  ASSERT_TRUE(answer("Update ready", false));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(driver->declined());
  EXPECT_TRUE(exits.empty());

  // The same stage that was just declined is now applied without a prompt: one exit with status 0
  // is noted and the runner waits for the UI's end.
  driver->check(false, true);
  ASSERT_TRUE(idle());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(prompt(), nullptr);
  ui.kill();
  ui.waitForFinished();
  EXPECT_TRUE(waitUntil([&] { return !world.calls("open").empty(); }, 30s));
  EXPECT_EQ(release(), "1.6.0 (209)\n");
}

TEST_F(TechnicianUpdates, AFailedUpdateIsToldAtStartUpNotInTheBackground) {
  const QString cache = QString::fromStdString(world.cache());
  // Leaves the failure note a broken update would. It is called before each check because the
  // first check removes the file. The folder's mode is set explicitly since mkpath follows the
  // umask.
  auto mark = [&] {
    QDir().mkpath(cache);
    ::chmod(cache.toLocal8Bit().constData(), 0700);
    writeFile(cache + "/last-update-failed", "Update did not complete");
  };
  mark();
  driver->check(true);
  ASSERT_TRUE(idle());
  EXPECT_EQ(prompt(), nullptr);
  // The background check shows nothing yet still uses up the note, so a later start-up check would
  // have nothing to tell without a new one.
  EXPECT_FALSE(QFile::exists(cache + "/last-update-failed"));

  mark();
  driver->check(false, true);
  ASSERT_TRUE(answer("Update could not finish", true));
  EXPECT_EQ(exits.size(), 0u);
}

TEST_F(TechnicianUpdates, ASecondCheckWhileBusyDoesNothing) {
  world.publishGood(209, "1.6.0");
  driver->check();
  driver->check();
  ASSERT_TRUE(answer("Glimmerstead update available", false));
  ASSERT_TRUE(idle());
  EXPECT_EQ(prompt(), nullptr);
  // One request in all: the declined run fetched the manifest and no package, and the second check
  // added nothing.
  EXPECT_EQ(world.feed().Requests().size(), 1u);
}

TEST_F(TechnicianUpdates, ThePageClosedMidRunEndsItWithoutDialogs) {
  // The feed answers slowly: the run is still checking when the page goes.
  world.feed().Set("/updates/technician-darwin-arm64.json",
                   {200, std::string(64, ' '), "", release_feed::Delivery::Trickle, 200ms});
  driver->check();
  // Waiting for the dialog first makes sure the run is under way when the driver is destroyed.
  ASSERT_TRUE(waitUntil([&] { return waitTitle() == "Checking for updates…"; }));
  driver.reset();
  EXPECT_TRUE(waitUntil([&] { return waitTitle().isEmpty(); }));
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_TRUE(ctx->dialogManager().tags().isEmpty());
}

// Answers the driver must refuse before it copies anything or the app quits.
TEST_F(TechnicianUpdates, BadAnswersFailBeforeAnythingIsCopied) {
  // The stage folder really exists, so the case that names it with another executable cannot fail
  // for want of a folder.
  const QString stage = QString::fromStdString(world.scratch()) + "/stage";
  QDir().mkpath(stage);
  // A null `executable` keeps the driver from make(). The one given path lies in no .app folder,
  // so there is no bundle to replace.
  const struct {
    const char* output;
    const char* executable;
  } cases[] = {
      {"not json", nullptr},
      {R"([{"phase":"ready"}])", nullptr},
      {R"({"phase":"ready","version":"1.6.0"} {"phase":"ready"})", nullptr},
      {R"({"phase":"ready","version":"1.6.0"})", nullptr},
      {R"({"phase":"ready","version":"1.6.0","stage":"relative/stage"})", nullptr},
      {R"({"phase":"ready","version":"1.6.0","stage":17})", nullptr},
      {R"({"phase":"ready","version":"1.6.0","stage":"STAGE"})", "/MacOS/Velmoran"},
      {R"({"phase":"ready","version":"1.6.0","stage":"STAGE/missing"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    QByteArray out = c.output;
    // The replacement is case-sensitive: it fills in STAGE and leaves the "stage" key alone.
    out.replace("STAGE", stage.toUtf8());
    // The script takes the tool's place and gives the same answer to every call. The quoted EOF
    // stops the shell from expanding anything in the JSON.
    writeScript(tools + "/glimmerstead-update", "cat <<'EOF'\n" + out + "\nEOF\n");
    // A new driver for each case, so that no state of the previous run carries over.
    make();
    if (c.executable) {
      UpdateProcess p;
      p.executablePath = tools + c.executable;
      p.helperDirectory = tools;
      p.processId = ui.processId();
      p.exit = [this](int status) { exits.push_back(status); };
      driver = std::make_unique<GlimmersteadUpdates>(*clock, QStringLiteral("technician"),
                                                     app::updates::updateDialogs(*ctx), p);
    }
    driver->check();
    // Tells which answers get as far as the prompt. The first three do not: no JSON, an array, and
    // two objects in a row, which the "} {" test picks out. The other five are one object with a
    // version, so their bad stage or executable is refused only after the user confirms.
    const bool readyAsked =
        QByteArray(c.output).contains("\"1.6.0\"") && !QByteArray(c.output).contains("} {");
    if (readyAsked) {
      ASSERT_TRUE(answer("Update ready", true));
    }
    ASSERT_TRUE(answer("Update could not finish", true));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(exits.empty());
    // The existing stage folder must not have received a runner in any case, including those that
    // name another path.
    EXPECT_FALSE(QFile::exists(stage + "/update-runner"));
  }
}

}  // namespace
}  // namespace updates_test
