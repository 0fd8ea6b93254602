// Check, stage and apply against a real temporary app folder, and the attacks
// that must leave the installed app exactly as it was.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/harness.h"

namespace {

using namespace updater_test;
namespace fs = std::filesystem;

// Gives the host and folder that the manifest rules accept, so a row that builds its URL here is
// not refused for its location by accident.
std::string Artifact(const std::string& name) {
  return "https://" + ReleaseHost() + "/updates/artifacts/" + name;
}

// Waits for a detached child of the tool to leave its mark.
bool WaitForCall(const World& world, const std::string& tool, size_t count) {
  // The tool can exit before its detached child has written to the log, so one read right after
  // the run would race. The log is polled every 10 ms for up to 10 s, on the steady clock so that
  // a change of wall time cannot stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (world.Calls(tool).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Follows one release through the whole path: offered, staged, found again, applied and reopened.
// Each step uses what the one before left on disk, so the order matters.
TEST(Install, CheckStageApplyReplacesTheAppAndReopensIt) {
  World world;
  const auto before = Snapshot(world.installed());
  world.PublishGood(209, "1.6.0");

  auto checked = world.Tool({"check", "technician"});
  ASSERT_EQ(checked.status, 0);
  EXPECT_EQ(checked.Json()["phase"], "available");

  // An ASSERT, because every later step needs the stage path that is read from this output.
  auto staged = world.Tool({"stage", "technician"});
  ASSERT_EQ(staged.status, 0) << staged.out;
  const std::string stage = staged.Json()["stage"];
  // Compared as raw bytes, final line feed included, because key order and spacing are part of
  // what the caller receives.
  EXPECT_EQ(staged.out,
            "{\"build\":209,\"phase\":\"ready\",\"stage\":\"" + stage + "\",\"version\":\"1.6.0\"}\n");
  EXPECT_EQ(fs::path(stage).parent_path().string(), world.cache());
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so an
  // extra bit fails the test as well. 0700 and 0600 leave nothing for group or others.
  EXPECT_EQ(ModeOf(stage) & 07777, 0700u);
  EXPECT_EQ(ModeOf(world.cache()) & 07777, 0700u);
  EXPECT_EQ(ModeOf(stage + "/package") & 07777, 0600u);
  EXPECT_EQ(ModeOf(stage + "/manifest.json") & 07777, 0600u);
  EXPECT_EQ(ModeOf(world.cache() + "/ready-technician.json") & 07777, 0600u);
  EXPECT_EQ(ReadFile(world.cache() + "/ready-technician.json"), "{\"stage\":\"" + stage + "\"}");
  // Unpacking has to restore the framework's link as a link. A plain file in its place would
  // change the layout that was signed.
  EXPECT_TRUE(
      S_ISLNK(ModeOf(stage + "/expanded/" + kTechnicianApp + "/Contents/Frameworks/Core.framework/Core")));

  // The next check finds the validated stage instead of asking the feed.
  const size_t requests = world.feed().Requests().size();
  checked = world.Tool({"check", "technician"});
  EXPECT_EQ(checked.out, staged.out);
  EXPECT_EQ(world.feed().Requests().size(), requests);

  // The UI copies the tool into the stage and runs the copy.
  const std::string runner = stage + "/update-runner";
  // The runner sits beside the package and the expanded app, not inside the bundle, so adding it
  // does not disturb the tree that is compared below.
  fs::copy_file(GLIM_UPDATER_TESTKEY_BIN, runner);
  ::chmod(runner.c_str(), 0700);
  // The last argument is the process to wait for. Here it is 0, as no UI is running;
  // ApplyWaitsForTheAppToQuit passes a real process id in the same place.
  auto applied = world.ToolAt(runner, {"apply", "technician", stage, world.installed(), "0"});
  EXPECT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(applied.out, "");
  EXPECT_EQ(ReadFile(world.installed() + "/Contents/Resources/release.txt"), "1.6.0 (209)\n");
  // Guards the comparison below: if the old and new fixtures were identical, equal snapshots would
  // prove nothing about the replacement.
  EXPECT_NE(Snapshot(world.installed()), before);
  EXPECT_EQ(Snapshot(world.installed()), Snapshot(stage + "/expanded/" + kTechnicianApp));
  // The app is reopened by a detached child, hence the wait. It is an ASSERT because the next line
  // indexes the first call.
  ASSERT_TRUE(WaitForCall(world, "open", 1));
  EXPECT_EQ(world.Calls("open")[0], world.installed());

  // No swap folder is left beside the app.
  for (const auto& e : fs::directory_iterator(world.root() + "/Applications")) {
    EXPECT_EQ(e.path().filename(), kTechnicianApp);
  }
}

TEST(Install, ApplyWaitsForTheAppToQuit) {
  World world;
  world.PublishGood();
  auto staged = world.Tool({"stage", "technician"});
  ASSERT_EQ(staged.status, 0) << staged.out;
  const std::string stage = staged.Json()["stage"];

  // Stands in for the UI: alive until the test ends it after the tool started.
  pid_t ui = -1;
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
  // Checked before the thread is built. A failed ASSERT returns from the test, and destroying a
  // std::thread that has not been joined would end the whole test program.
  ASSERT_EQ(::posix_spawn(&ui, "/bin/sleep", nullptr, nullptr, argv, nullptr), 0);
  // Killing alone is not enough: until waitpid collects it, the dead child stays a zombie that
  // still occupies its process id, and a tool watching that id could take it for a running app.
  std::thread quit([&] {
    // The tool is started right after; the UI quits while it waits or before.
    ::kill(ui, SIGTERM);
    ::waitpid(ui, nullptr, 0);
  });
  auto applied = world.Tool({"apply", "technician", stage, world.installed(), std::to_string(ui)});
  // Joined before the expectations, so the child has been collected and the captured variable is
  // no longer in use when the test ends.
  quit.join();
  EXPECT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(ReadFile(world.installed() + "/Contents/Resources/release.txt"), "1.6.0 (209)\n");
}

// What every refused update must leave: the old app, sealed and unchanged, and
// no stage to install.
void ExpectNothingInstalled(const World& world, const std::map<std::string, std::string>& before,
                            const std::string& what) {
  EXPECT_EQ(Snapshot(world.installed()), before) << what;
  for (const auto& e : fs::directory_iterator(world.root() + "/Applications")) {
    EXPECT_EQ(e.path().filename(), kTechnicianApp) << what;
  }
}

// One bad release. publish puts it on the feed of the World it is given, and error is the exact
// message that staging must answer with, which shows that the intended rule refused it and not an
// earlier one.
struct StageAttack {
  const char* name;
  std::function<void(World&)> publish;
  const char* error;
};

// Each row starts from a good package and a matching manifest and breaks one thing. Where the
// bytes are changed after manifest_for has run, the manifest still describes the old bytes. Where
// the app itself is wrong, the digest and size are right, so the refusal has to come from the
// checks on the unpacked app.
TEST(Attacks, StagingRefusesAndKeepsNothing) {
  const auto good_package = [](World& w, const std::string& version = "1.6.0",
                               const std::string& build = "209", const Signed& how = {}) {
    return MakePackage(w.scratch(), version, build, how);
  };
  // Digest and size are taken from the bytes passed in, so call it before altering a package to
  // get a mismatch and after building one to get a match. A row may then overwrite single fields
  // of the returned manifest.
  auto manifest_for = [](const std::string& package, const std::string& name = "technician-1.6.0.zip") {
    auto m = GoodManifest();
    m["url"] = Artifact(name);
    m["sha256"] = Sha256Hex(package);
    m["size"] = package.size();
    return m;
  };
  // Adds entries to the tree of a properly signed app, so only the added entry can be at fault.
  // The archive is returned as bytes, built before the temporary folder goes out of scope.
  auto tree_with = [](std::vector<macos_signing::ZipEntry> extra) {
    TempDir dir;
    const std::string app = MakeSignedApp(dir.path(), "1.6.0", "209");
    auto entries = macos_signing::TreeEntries(app, kTechnicianApp);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return macos_signing::BuildZip(entries);
  };
  // A few rows need their numbers. The expired manifest runs from 20 days ago to 1 day ago, a
  // 19-day life within the 30-day limit, so only its end is wrong. Flipping one bit keeps the
  // size, so only the digest can catch it. The redirect leads to intact bytes on the right host,
  // so the redirect itself is what is refused. From expanded/<app>, "/../../evil" lands in the
  // stage folder. The link target climbs four levels from Contents, through bundle, expanded and
  // stage, to the cache. Modes 0100755 and 0120755 mark a regular file and a link.
  const StageAttack attacks[] = {
      {"signed by a stranger",
       [&](World& w) {
         auto p = good_package(w);
         w.Publish(manifest_for(p), p, macos_signing::StrangerKey());
       },
       "update signature verification failed"},
      {"manifest of the other product",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         m["product"] = "host";
         w.Publish(m, p);
       },
       "update is not a newer compatible release"},
      {"manifest of another platform",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         m["platform"] = "windows";
         w.Publish(m, p);
       },
       "update is not a newer compatible release"},
      {"expired manifest",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         m["issued"] = Now() - 20 * 86400;
         m["expires"] = Now() - 86400;
         w.Publish(m, p);
       },
       "update metadata expired or invalid"},
      {"manifest issued in the future",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         m["issued"] = Now() + 3600;
         m["expires"] = Now() + 7200;
         w.Publish(m, p);
       },
       "update metadata expired or invalid"},
      {"package off the origin",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         m["url"] = "https://downloads.example.net/updates/artifacts/technician-1.6.0.zip";
         w.Publish(m, p);
       },
       "invalid update download location"},
      {"package with another digest",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         p[p.size() / 2] ^= 1;
         w.Publish(m, p);
       },
       "update download failed integrity verification"},
      {"package one byte longer",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         w.Publish(m, p + "x");
       },
       "update download failed integrity verification"},
      {"package one byte shorter",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         w.Publish(m, p.substr(0, p.size() - 1));
       },
       "update download failed integrity verification"},
      {"package redirected elsewhere",
       [&](World& w) {
         auto p = good_package(w);
         auto m = manifest_for(p);
         w.Publish(m, p);
         w.feed().Set("/updates/artifacts/technician-1.6.0.zip", {302, "", Artifact("mirror.zip")});
         w.feed().Set("/updates/artifacts/mirror.zip", {200, p, ""});
       },
       "could not securely download update"},
      {"package missing",
       [&](World& w) {
         auto p = good_package(w);
         w.Publish(manifest_for(p), p);
         w.feed().Set("/updates/artifacts/technician-1.6.0.zip", {404, "", ""});
       },
       "update download unavailable"},
      {"zip entry climbing out of its folder",
       [&](World& w) {
         auto p = tree_with({{kTechnicianApp + "/../../evil", "x", 0100755, std::nullopt}});
         w.Publish(manifest_for(p), p);
       },
       "unsafe update archive path"},
      {"zip entry beside the bundle",
       [&](World& w) {
         auto p = tree_with({{"Other.app/x", "x", 0100644, std::nullopt}});
         w.Publish(manifest_for(p), p);
       },
       "unsafe update archive path"},
      {"link out of the bundle",
       [&](World& w) {
         auto p =
             tree_with({{kTechnicianApp + "/Contents/escape", "../../../../etc", 0120755, std::nullopt}});
         w.Publish(manifest_for(p), p);
       },
       "unsafe update symlink"},
      {"app signed by another team",
       [&](World& w) {
         Signed how;
         how.team = "OTHERTEAM1";
         auto p = good_package(w, "1.6.0", "209", how);
         w.Publish(manifest_for(p), p);
       },
       "Tavrel Security app signature verification failed"},
      {"the Host app in a technician release",
       [&](World& w) {
         Signed how;
         how.identifier = kHostId;
         auto p = good_package(w, "1.6.0", "209", how);
         w.Publish(manifest_for(p), p);
       },
       "Tavrel Security app signature verification failed"},
      {"app not notarised",
       [&](World& w) {
         Signed how;
         how.notarized = false;
         auto p = good_package(w, "1.6.0", "209", how);
         w.Publish(manifest_for(p), p);
       },
       "macOS notarization verification failed"},
      {"app of another build than the manifest",
       [&](World& w) {
         auto p = good_package(w, "1.6.0", "210");
         w.Publish(manifest_for(p), p);
       },
       "signed app version does not match update metadata"},
  };
  for (const auto& attack : attacks) {
    // A new World for each row, so a stage, record or feed answer left by one row cannot decide
    // the next.
    World world;
    const auto before = Snapshot(world.installed());
    attack.publish(world);
    auto r = world.Tool({"stage", "technician"});
    EXPECT_EQ(r.status, 1) << attack.name << ": " << r.out;
    // value() with a default turns a missing message into an ordinary mismatch that names the row,
    // where a plain lookup could break off the loop.
    EXPECT_EQ(r.Json().value("message", ""), attack.error) << attack.name;
    // Checked apart from the ready record: a folder without a record would be a leftover, and a
    // record without a folder would point at nothing.
    EXPECT_TRUE(world.StageFolders().empty()) << attack.name;
    EXPECT_FALSE(Exists(world.cache() + "/ready-technician.json")) << attack.name;
    ExpectNothingInstalled(world, before, attack.name);
    // The bad release is still on the feed, and in some rows its manifest is good, so the phase is
    // not pinned to one value. It just must not be "ready".
    auto checked = world.Tool({"check", "technician"});
    EXPECT_NE(checked.Json().value("phase", ""), "ready") << attack.name;
  }
}

TEST(Attacks, RollbackToAnOlderOrEqualBuildIsNoUpdate) {
  // 150 is older than the installed build and 208 is equal to it. The signature and the rest of
  // the release are good, so the build number alone decides.
  for (int64_t build : {150, 208}) {
    World world;
    const auto before = Snapshot(world.installed());
    world.PublishGood(build, "1.4.0");
    auto r = world.Tool({"stage", "technician"});
    // Having nothing newer is a normal answer, not an error: exit status 0, build 0 and empty
    // stage and version.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"build\":0,\"phase\":\"current\",\"stage\":\"\",\"version\":\"\"}\n");
    EXPECT_TRUE(world.StageFolders().empty());
    ExpectNothingInstalled(world, before, "rollback");
  }
}

TEST(Attacks, LinkPlantedInTheCachePath) {
  World world;
  const auto before = Snapshot(world.installed());
  world.PublishGood();
  const std::string elsewhere = world.scratch() + "/elsewhere";
  fs::create_directories(elsewhere);
  // The parent has to exist before the link can be made in it, and it is a real folder, so the
  // cache folder is the one linked step.
  fs::create_directories(world.home() + "/Library/Caches/Glimmerstead");
  fs::create_directory_symlink(elsewhere, world.cache());
  auto r = world.Tool({"stage", "technician"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Json()["message"], "update directory must not use symbolic links");
  // The refusal has to come before the first write, since even a lock file or an empty stage
  // folder would show up here.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ExpectNothingInstalled(world, before, "planted link");
}

// What an apply test needs from staging: the path to install from, and the installed app as it was
// before the tool first ran.
struct Staged {
  std::string stage;
  std::map<std::string, std::string> before;
};

// Takes the snapshot first, so that damage done by staging would also show in the later
// comparison. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a
// value.
Staged StageGood(World& world) {
  Staged s{"", Snapshot(world.installed())};
  world.PublishGood();
  auto r = world.Tool({"stage", "technician"});
  EXPECT_EQ(r.status, 0) << r.out;
  s.stage = r.Json()["stage"];
  return s;
}

// A failed apply records the failure for the next check and reopens the old app.
void ExpectFailedApply(World& world, const Staged& s, const RunResult& r, const std::string& error) {
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.Json().value("message", ""), error);
  ExpectNothingInstalled(world, s.before, error);
  EXPECT_EQ(ReadFile(world.cache() + "/last-update-failed"), "Update did not complete");
  EXPECT_TRUE(WaitForCall(world, "open", 1));
  EXPECT_EQ(world.Calls("open").back(), world.installed());
  auto checked = world.Tool({"check", "technician"});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.out, "{\"phase\":\"failed\"}\n");
  EXPECT_FALSE(Exists(world.cache() + "/last-update-failed"));
}

TEST(Attacks, SwapWhoseCheckFailsIsSwappedBack) {
  World world;
  auto s = StageGood(world);
  // Drops the codesign calls made while staging, so that index 0 below is the first call of the
  // apply run.
  fs::remove(world.log() + "/calls.log");
  // Validation, the installed app and the copy pass; the check after the swap fails.
  auto r = world.Tool({"apply", "technician", s.stage, world.installed(), "0"},
                      {"GLIM_FAKE_CODESIGN_FAIL_CALL=4"});
  ExpectFailedApply(world, s, r, "Tavrel Security app signature verification failed");
  // The failing check was the one on the installed path after the swap.
  auto calls = world.Calls("codesign");
  // More than four calls are allowed, since the tool may check again after swapping back. The
  // ASSERT protects the two lookups that follow.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_NE(calls[2].find("/.glimmerstead-update-"), std::string::npos) << calls[2];
  // Takes the text after the last tab, which is the final field of the logged call. The call
  // before it named the copy in the swap folder; this one has to name the installed path itself.
  EXPECT_EQ(calls[3].substr(calls[3].rfind('\t') + 1), world.installed());
}

TEST(Attacks, StageChangedAfterStaging) {
  World world;
  auto s = StageGood(world);
  const std::string package = s.stage + "/package";
  std::string bytes = ReadFile(package);
  // One flipped bit keeps the length, and the file is written back with mode 0600, so neither size
  // nor permissions give the change away.
  bytes[bytes.size() / 3] ^= 1;
  WriteFile(package, bytes, 0600);
  auto r = world.Tool({"apply", "technician", s.stage, world.installed(), "0"});
  ExpectFailedApply(world, s, r, "staged update was modified");
}

// The package is read only as the regular file it was written as: a pipe put in
// its place must not stall the tool while it holds the cache lock, and a link
// to an intact copy is not followed.
TEST(Attacks, StagedPackageReplacedByAPipeOrALink) {
  World world;
  auto s = StageGood(world);
  const std::string package = s.stage + "/package";
  const std::string copy = world.scratch() + "/package-copy";
  // Copied before the original is removed. The copy has the right bytes, so when the link points
  // to it later, a digest check alone would pass.
  fs::copy_file(package, copy);
  fs::remove(package);
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // tool that opened it that way would hang.
  ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0);
  auto checked = world.Tool({"check", "technician"});
  EXPECT_EQ(checked.status, 0);
  // The damaged stage is not an error for check. It stops counting as ready, and the release is
  // offered again from the feed.
  EXPECT_EQ(checked.Json()["phase"], "available") << checked.out;

  fs::remove(package);
  fs::create_symlink(copy, package);
  auto r = world.Tool({"apply", "technician", s.stage, world.installed(), "0"});
  ExpectFailedApply(world, s, r, "staged update was modified");
}

TEST(Attacks, ExpandedBundleChangedAfterStaging) {
  World world;
  auto s = StageGood(world);
  // The package stays intact and its digest still matches. The changed program in the expanded
  // tree has to be caught by the signature check on the app.
  WriteFile(s.stage + "/expanded/" + kTechnicianApp + "/Contents/MacOS/GlimmersteadTechnician",
            "#!/bin/sh\necho owned\n", 0755);
  auto r = world.Tool({"apply", "technician", s.stage, world.installed(), "0"});
  ExpectFailedApply(world, s, r, "Tavrel Security app signature verification failed");
}

// Both paths lead to complete, valid stage contents, so the place alone is the reason to refuse.
// The copy lies outside the cache; the link lies inside it but is not itself a stage folder.
TEST(Attacks, StageOutsideTheCacheOrThroughALink) {
  World world;
  auto s = StageGood(world);
  const std::string copy = world.scratch() + "/release-1";
  // Links are copied as links. Following them would alter the framework's layout and give the copy
  // a second fault.
  fs::copy(s.stage, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string link = world.cache() + "/release-link";
  fs::create_directory_symlink(s.stage, link);
  for (const auto& stage : {copy, link}) {
    auto r = world.Tool({"apply", "technician", stage, world.installed(), "0"});
    // Its closing check removes the failure record, so the second round shows that its own apply
    // wrote a new one.
    ExpectFailedApply(world, s, r, "invalid update stage");
  }
}

// Both paths resolve to the genuine app. The first goes through a linked parent folder and the
// second is a link in the place of the bundle, so comparing only the last path component would
// miss the first.
TEST(Attacks, InstalledAppPathMustBeTheRealBundle) {
  World world;
  auto s = StageGood(world);
  fs::create_directory_symlink(world.root() + "/Applications", world.root() + "/Apps");
  fs::create_directory_symlink(world.installed(), world.root() + "/Applications/Other.app");
  for (const auto& path :
       {world.root() + "/Apps/" + kTechnicianApp, world.root() + "/Applications/Other.app"}) {
    auto r = world.Tool({"apply", "technician", s.stage, path, "0"});
    EXPECT_EQ(r.Json().value("message", ""), "invalid installed app path") << path;
  }
  fs::remove(world.root() + "/Applications/Other.app");
  EXPECT_EQ(Snapshot(world.installed()), s.before);
}

TEST(Attacks, InstalledAppThatIsNotOursIsNeverReplaced) {
  World world;
  auto s = StageGood(world);
  WriteFile(world.installed() + "/Contents/Resources/extra.txt", "added\n");
  // Taken after the file is added, because s.before no longer describes this app. An added file
  // breaks the seal of a signed bundle, and the tool has to leave the altered app as it found it.
  const auto changed = Snapshot(world.installed());
  auto r = world.Tool({"apply", "technician", s.stage, world.installed(), "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Json().value("message", ""), "Tavrel Security app signature verification failed");
  EXPECT_EQ(Snapshot(world.installed()), changed);
}

// Root passes every permission check by its capabilities; without the ones that
// override file modes it meets the folder's mode like any other user.
const std::vector<std::string> kWithoutModeOverride = {
    "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
constexpr const char* kSetpriv = "/usr/bin/setpriv";

TEST(Install, ReadOnlyApplicationsFolderNeedsPermission) {
  World world;
  std::string program = GLIM_UPDATER_TESTKEY_BIN;
  std::vector<std::string> args;
  if (::geteuid() == 0) {
    // The finished command line is the setpriv options up to "--", then the program, then the
    // tool's own words. /bin/true fills the program slot first, to learn whether capabilities can
    // be dropped here at all; the slot is then given to the tool.
    args = kWithoutModeOverride;
    args.push_back("/bin/true");
    if (world.ToolAt(kSetpriv, args).status != 0) GTEST_SKIP() << "cannot drop capabilities here";
    args.back() = program;
    program = kSetpriv;
  }
  // Staged before the folder is closed and without the wrapper, so the apply run alone meets the
  // missing write permission. Mode 0555 still lets it read and enter the folder, but not create
  // anything beside the app.
  auto s = StageGood(world);
  ::chmod((world.root() + "/Applications").c_str(), 0555);
  for (auto word : {"apply", "technician"}) args.push_back(word);
  for (const auto& word : {s.stage, world.installed(), std::string("0")}) args.push_back(word);
  auto r = world.ToolAt(program, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Json().value("message", ""), "permission to update the installed app is required");
  EXPECT_EQ(Snapshot(world.installed()), s.before);
}

TEST(Install, SecondRunWhileOneHoldsTheCacheIsTurnedAway) {
  World world;
  auto s = StageGood(world);
  // The held lock stands in for a run that is staging or installing.
  int fd = ::open((world.cache() + "/.maintenance.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Build 210 is newer than the staged 209, so there is a real update to stage and the lock is
  // what stops it. check does not fail on the lock and answers from the feed.
  world.PublishGood(210, "1.7.0");
  EXPECT_EQ(world.Tool({"stage", "technician"}).Json().value("message", ""),
            "another update operation is in progress");
  auto checked = world.Tool({"check", "technician"});
  EXPECT_EQ(checked.Json().value("phase", ""), "available");  // no ready stage while locked
  ::close(fd);
}

}  // namespace
