// The scheduler's start and cycles with a fake clock and a recorded sleep, its
// lock file and stale-folder sweep on a temporary system root, and a real
// download folder made by mktemp.
#include <libvelmoran/updater/scheduler.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <libvelmoran/platform/macos/testing/test_root.h>
#include <vumo_common/log.h>

namespace {

namespace fs = std::filesystem;
using namespace libvelmoran::updater;
using libvelmoran::testing::TempRoot;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// A fixed now, one real second after the files' own times are set from it.
class SchedulerTest : public ::testing::Test {
 public:
  // Replaces the scheduler's steps with lambdas that read this fixture's fields. They capture
  // this, so a test steers a run by setting a field before start() or cycle(), without building
  // the steps again.
  SchedulerTest() {
    fs::create_directories(root_("/var/run"));
    fs::create_directories(root_("/var/root"));
    // Waits are recorded and return at once, so tests can compare delays of up to half an hour
    // exactly and without spending the time.
    steps_.sleep = [this](std::chrono::nanoseconds d) { slept_.push_back(d); };
    steps_.now = [this] { return now_; };
    // Queued answers are used up in order, and an empty queue means idle. {true, false} therefore
    // reads as idle at the first question and busy at the second.
    steps_.sessions_idle = [this] { return idle_.empty() ? true : pop(idle_); };
    steps_.option = [this](std::string_view key) { return key == "allow-auto-update" ? option_ : ""; };
    steps_.app_name = [this] { return app_; };
    steps_.check = [this]() -> tl::expected<void, Error> {
      if (!check_error_.empty()) return tl::unexpected(Error(check_error_));
      return {};
    };
    steps_.update_url = [this] { return url_; };
    steps_.fetch = [this](const std::string& url) -> tl::expected<VerifiedUpdateArtifact, Error> {
      fetched_ = url;
      if (!fetch_error_.empty()) return tl::unexpected(Error(fetch_error_));
      return VerifiedUpdateArtifact{"1.6.0", artifact_url_, "Velmoran.dmg", std::string(64, 'a'), 4};
    };
    // Stands in for the address rules: any address containing "evil" is refused, which the
    // "artifact elsewhere" row relies on.
    steps_.allowed = [](const std::string& url) { return url.find("evil") == std::string::npos; };
    // The file is written before the error is returned, so a failed download leaves something
    // behind in the private folder and the cycle has to clear it away.
    steps_.download = [this](const VerifiedUpdateArtifact&,
                             const std::string& destination) -> tl::expected<void, Error> {
      downloaded_to_ = destination;
      std::ofstream(destination) << "dmg!";
      if (!download_error_.empty()) return tl::unexpected(Error(download_error_));
      return {};
    };
    // Runs inside cycle(), so it can check what must hold at that moment: the image is still on
    // disk, starting with the "d" of the "dmg!" that the download step wrote.
    steps_.install = [this](const std::string& image,
                            const std::string& version) -> tl::expected<void, Error> {
      installed_ = image + " " + version;
      EXPECT_EQ(std::ifstream(image).peek(), 'd');
      // The lock is still held while the install runs.
      const int fd = ::open(root_("/var/run/velmoran-update.lock").c_str(), O_RDWR);
      // A flock lock belongs to the open file description, so this second open conflicts with the
      // scheduler's lock even within one process. LOCK_NB turns the conflict into an error;
      // without it the test would hang.
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
      ::close(fd);
      if (!install_error_.empty()) return tl::unexpected(Error(install_error_));
      return {};
    };
  }

  // The caller must make sure the vector is not empty. front() of a vector<bool> gives a proxy
  // into the storage, so the value is copied into a bool before erase shifts the rest.
  static bool pop(std::vector<bool>& v) {
    const bool b = v.front();
    v.erase(v.begin());
    return b;
  }

  // Sets both access and modification time. AT_SYMLINK_NOFOLLOW makes it change a link itself and
  // not its target, which the link in the sweep test needs.
  void Touch(const fs::path& path, Clock::time_point when) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Splits the nanoseconds into whole seconds and a remainder: 1500000000 becomes 1 s and
    // 500000000 ns. The time must not lie before the epoch, or the remainder would be negative.
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // Keeps only the scheduler's own target, so lines logged by other code cannot disturb the checks
  // on the first and last line.
  std::vector<std::string> Lines(const vumo_common::log::CaptureSink& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
      if (l.target == kLogTarget) out.push_back(l.message);
    return out;
  }

  // Finds private download folders by their name prefix, since the rest of the name is not known
  // in advance. An empty list after a cycle means that its folder was removed.
  std::vector<std::string> DownloadFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_("/tmp")))
      if (e.path().filename().string().starts_with(".velmorandownload-")) out.push_back(e.path().string());
    return out;
  }

  // Members are initialised in this order, so the temporary root exists before the standard steps
  // are built. The constructor body then overrides the steps it names.
  TempRoot root_;
  SchedulerSteps steps_ = SchedulerSteps::standard();
  // Read once and then frozen. Ages are subtracted from this value, so a file aged exactly 1800 s
  // is still exactly that old when the scheduler asks for the time.
  Clock::time_point now_ = Clock::now();
  std::vector<std::chrono::nanoseconds> slept_;
  std::vector<bool> idle_;
  std::string option_ = "Y";
  std::string app_ = "Velmoran";
  // An empty text lets the matching step succeed; any other text becomes its error.
  std::string check_error_, fetch_error_, download_error_, install_error_;
  std::string url_ = "https://localhost/velmoran/velmoran/releases/tag/v1.6.0";
  std::string artifact_url_ = "https://localhost/velmoran/velmoran/releases/download/v1.6.0/Velmoran.dmg";
  std::string fetched_, downloaded_to_, installed_;
};

TEST_F(SchedulerTest, StartWaitsOutAFailedInstall) {
  const fs::path marker = root_("/var/root/.velmoranupdate_failed");
  // After the fixed 30 s, start() waits out what is left of 1800 s since the marker's modification
  // time: at age 600 that is 1200, at 1800 nothing. A marker dated in the future counts as age
  // zero, so the wait is the full 1800 and never longer.
  const struct {
    const char* name;
    std::optional<seconds> age;  // none: no marker; negative: in the future
    std::optional<seconds> wait;
    bool removed;
  } cases[] = {
      {"no marker", std::nullopt, std::nullopt, false},
      {"failed 600 s ago", seconds(600), seconds(1200), true},
      {"failed long ago", seconds(1800), std::nullopt, true},
      {"marker from the future", seconds(-60), seconds(1800), true},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    if (c.age) {
      // The temporary stream closes at the end of this statement, before Touch sets the time, so
      // no late write can move the time again.
      std::ofstream(marker) << "";
      Touch(marker, now_ - *c.age);
    }
    slept_.clear();
    vumo_common::log::CaptureSink log;
    AutoUpdateScheduler(steps_).start();
    std::vector<std::chrono::nanoseconds> expected{seconds(30)};
    if (c.wait) expected.push_back(*c.wait);
    EXPECT_EQ(slept_, expected) << c.name;
    EXPECT_EQ(fs::exists(marker), false) << c.name;
    auto lines = Lines(log);
    EXPECT_EQ(lines.front(), "[root-update] Auto-update scheduler thread started.");
    if (c.wait) {
      EXPECT_EQ(lines.at(1),
                fmt::format("[root-update] Previous update failed; retrying in {} seconds.", c.wait->count()))
          << c.name;
    }
    // Compares two truth values, so the line must be last when a marker was there and must not be
    // last when there was none. The marker aged 1800 s logs it without any extra wait.
    EXPECT_EQ(lines.back() == "[root-update] Previous update retry interval elapsed.", c.removed) << c.name;
  }
  // A dangling link is not a marker: no wait, and it stays.
  fs::create_symlink(root_("/nowhere"), marker);
  slept_.clear();
  AutoUpdateScheduler(steps_).start();
  EXPECT_EQ(slept_, std::vector<std::chrono::nanoseconds>{seconds(30)});
  // is_symlink looks at the link itself. exists() would follow it to the missing target and report
  // false even though the link is still there.
  EXPECT_TRUE(fs::is_symlink(marker));
}

TEST_F(SchedulerTest, CycleOutcomes) {
  // The delay depends on how the cycle ended: 600 s when a session is active at the start, 86400 s
  // when updating is off, the client is custom or there is nothing new, and 1800 s after an
  // install or an error.
  const struct {
    const char* name;
    // Changes one thing in a setup that otherwise succeeds, which is why the "installed" row has
    // nothing to set.
    std::function<void(SchedulerTest&)> set;
    seconds next;
    // Compared as a prefix, because the line for a finished install goes on with a path that
    // differs from run to run.
    std::string last_line;
  } cases[] = {
      {"installed", [](SchedulerTest&) {}, seconds(1800), "[root-update] Downloaded and verified at "},
      {"busy", [](SchedulerTest& t) { t.idle_ = {false}; }, seconds(600),
       "[root-update] Active session in progress, retrying in 10 min."},
      {"option y", [](SchedulerTest& t) { t.option_ = "y"; }, seconds(86400),
       "[root-update] Auto update is disabled, skipping."},
      {"option yes", [](SchedulerTest& t) { t.option_ = "yes"; }, seconds(86400),
       "[root-update] Auto update is disabled, skipping."},
      {"option unset", [](SchedulerTest& t) { t.option_ = ""; }, seconds(86400),
       "[root-update] Auto update is disabled, skipping."},
      {"custom client", [](SchedulerTest& t) { t.app_ = "velmoran"; }, seconds(86400),
       "[root-update] Custom client detected, skipping stock update."},
      {"check failed", [](SchedulerTest& t) { t.check_error_ = "boom"; }, seconds(1800),
       "[root-update] Update check failed: [root-update] Failed to check for software update: boom"},
      {"no update", [](SchedulerTest& t) { t.url_ = ""; }, seconds(86400),
       "[root-update] No update available."},
      {"metadata refused", [](SchedulerTest& t) { t.fetch_error_ = "invalid update metadata signature"; },
       seconds(1800), "[root-update] Update check failed: invalid update metadata signature"},
      {"artifact elsewhere", [](SchedulerTest& t) { t.artifact_url_ = "https://evil.example/Velmoran.dmg"; },
       seconds(1800),
       "[root-update] Update check failed: [root-update] URL failed allowlist check: "
       "https://evil.example/Velmoran.dmg"},
      {"download failed", [](SchedulerTest& t) { t.download_error_ = "SHA256 mismatch"; }, seconds(1800),
       "[root-update] Update check failed: SHA256 mismatch"},
      {"session during download",
       [](SchedulerTest& t) {
         // The first answer lets the cycle begin; the second is given after the download, so the
         // update is dropped before the install.
         t.idle_ = {true, false};
       },
       seconds(1800),
       "[root-update] Update check failed: [root-update] Active session started during download, deferring "
       "update."},
      {"install failed", [](SchedulerTest& t) { t.install_error_ = "bundle id mismatch"; }, seconds(1800),
       "[root-update] Update check failed: bundle id mismatch"},
  };
  for (const auto& c : cases) {
    SchedulerTest& t = *this;
    // All rows share one fixture, so every field a row may change is put back first. A leftover
    // check error, for instance, would end the later rows before they reach their own step.
    t.idle_.clear();
    t.option_ = "Y";
    t.app_ = "Velmoran";
    t.check_error_ = t.fetch_error_ = t.download_error_ = t.install_error_ = "";
    t.url_ = "https://localhost/velmoran/velmoran/releases/tag/v1.6.0";
    t.artifact_url_ = "https://localhost/velmoran/velmoran/releases/download/v1.6.0/Velmoran.dmg";
    t.installed_ = t.downloaded_to_ = "";
    c.set(t);
    vumo_common::log::CaptureSink log;
    EXPECT_EQ(AutoUpdateScheduler(steps_).cycle(), c.next) << c.name;
    auto lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[root-update] Running scheduled update check...");
    EXPECT_TRUE(lines.back().starts_with(c.last_line)) << c.name << ": " << lines.back();
    // The private folder never outlives its cycle, and the lock is free again.
    EXPECT_TRUE(DownloadFolders().empty()) << c.name;
    // O_CREAT is needed because a cycle that stops early may not have created the lock file.
    // Getting the lock without blocking shows that the cycle let go of it.
    const int fd = ::open(root_("/var/run/velmoran-update.lock").c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << c.name;
    ::close(fd);
  }
}

TEST_F(SchedulerTest, AnUpdateGoesThroughAPrivateFolder) {
  vumo_common::log::CaptureSink log;
  ASSERT_EQ(AutoUpdateScheduler(steps_).cycle(), seconds(1800));
  // From here one successful cycle is followed from step to step: the offered address goes to
  // fetch, the image lands in a folder directly under /tmp, and install receives that same path
  // with the version fetch returned.
  EXPECT_EQ(fetched_, url_);
  const fs::path image(downloaded_to_);
  EXPECT_EQ(image.filename(), "Velmoran.dmg");
  EXPECT_EQ(image.parent_path().parent_path(), root_("/tmp"));
  EXPECT_TRUE(image.parent_path().filename().string().starts_with(".velmorandownload-"));
  EXPECT_EQ(installed_, downloaded_to_ + " 1.6.0");
  EXPECT_TRUE(log.contains("[root-update] New version: 1.6.0, downloading from " + artifact_url_));
  struct stat st {};
  ASSERT_EQ(::stat(root_("/var/run/velmoran-update.lock").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so the mode
  // must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The blocks build on each other: the first creates the lock file, the second gives that same file
// to another user, and the third replaces it with a link. Handing a file to another user needs the
// test to run as root.
TEST_F(SchedulerTest, TheLockFile) {
  const fs::path lock = root_("/var/run/velmoran-update.lock");
  const std::string failed = "[root-update] Update check failed: ";
  {
    // Held by another cycle.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    // The test's own descriptor holds the lock for the whole block, so the cycle must give up with
    // an error and must not wait for it.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    vumo_common::log::CaptureSink log;
    EXPECT_EQ(AutoUpdateScheduler(steps_).cycle(), seconds(1800));
    EXPECT_TRUE(log.contains(failed + "[root-update] another update is already running"));
    EXPECT_TRUE(installed_.empty());
    ::close(fd);
  }
  {
    // Not root's.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
    vumo_common::log::CaptureSink log;
    EXPECT_EQ(AutoUpdateScheduler(steps_).cycle(), seconds(1800));
    EXPECT_TRUE(log.contains(failed + "[root-update] update lock is not a root-owned regular file"));
  }
  {
    // A link in its place is never followed.
    fs::remove(lock);
    const fs::path target = root_("/var/run/target");
    std::ofstream(target) << "";
    // The target exists and could be opened, so only a refusal to follow the link can make the
    // cycle fail. The expected text is the system's message for ELOOP.
    fs::create_symlink(target, lock);
    vumo_common::log::CaptureSink log;
    EXPECT_EQ(AutoUpdateScheduler(steps_).cycle(), seconds(1800));
    EXPECT_TRUE(log.contains(failed + "Too many levels of symbolic links"));
    EXPECT_TRUE(installed_.empty());
  }
}

TEST_F(SchedulerTest, StaleFoldersAreSweptByTheirRules) {
  const fs::path tmp = root_("/tmp");
  // Touch has to come last, because creating "inner" updates the folder's modification time. The
  // nested file means a folder can only be removed together with its contents.
  const auto make = [&](const std::string& name, unsigned mode, uid_t owner, seconds age) {
    const fs::path p = tmp / name;
    fs::create_directories(p / "inner");
    std::ofstream(p / "inner" / "file") << "x";
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
    Touch(p, now_ - age);
  };
  make(".velmorandownload-old", 0700, 0, seconds(31 * 60));
  // The second prefix is swept too, and an age of exactly 1800 s is already old enough.
  make(".velmoranupdate-root-old", 0700, 0, seconds(1800));
  // From here each folder breaks one rule and must stay: mode other than 0700, owner other than
  // root, 29 minutes old, dated in the future, or a name without a known prefix.
  make(".velmorandownload-open", 0755, 0, seconds(31 * 60));
  make(".velmorandownload-theirs", 0700, 65534, seconds(31 * 60));
  make(".velmorandownload-young", 0700, 0, seconds(29 * 60));
  make(".velmorandownload-future", 0700, 0, seconds(-60));
  make("other-old", 0700, 0, seconds(31 * 60));
  make("kept-target", 0700, 0, seconds(31 * 60));
  // The link has a matching name and an old time of its own, so only its being a link protects it.
  fs::create_directory_symlink(tmp / "kept-target", tmp / ".velmorandownload-link");
  Touch(tmp / ".velmorandownload-link", now_ - seconds(3600));

  url_ = "";  // the sweep runs before the check
  AutoUpdateScheduler(steps_).cycle();
  // A set makes the comparison independent of the order in which the directory is read.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".velmorandownload-open", ".velmorandownload-theirs",
                                         ".velmorandownload-young", ".velmorandownload-future", "other-old",
                                         "kept-target", ".velmorandownload-link"}));
  // Checks that the sweep did not reach through the link and empty the folder behind it.
  EXPECT_TRUE(fs::exists(tmp / "kept-target" / "inner" / "file"));
}

}  // namespace
