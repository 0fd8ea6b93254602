// Every check before the install script, with a real image mounted by the fake
// hdiutil and copied by the fake ditto on a temporary system root.
#include <libvelmoran/platform/macos/verified_dmg/silent_install.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/updater/scheduler.h>
#include <macos_signing/bundle.h>
#include <macos_signing/zip_writer.h>
#include <vumo_common/log.h>

namespace {

namespace fs = std::filesystem;
namespace macos = libvelmoran::platform::macos;
using namespace libvelmoran::platform::macos::verified_dmg;
using libvelmoran::testing::TempRoot;

// One table covers accepted and refused names: a success is turned into an empty string, so an
// empty `error` means the name must pass. The rows pin the edges, such as a hyphen, which is fine
// inside "Acme-2_x" but refused as the first character of "-x".
TEST(AppName, Rule) {
  const std::string bad =
      "Application name must start with a letter, number, or underscore and contain only letters, numbers, "
      "hyphens, and underscores.";
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"Velmoran", ""}, {"Acme-2_x", ""}, {"_x", ""},
      {"9lives", ""},   {"-x", bad},      {"a b", bad},
      {"a.b", bad},     {"a/b", bad},     {"", "Application name must not be empty."},
  };
  for (const auto& c : cases) {
    auto got = check_app_name(c.name);
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.name;
  }
}

// The code under test reaches the machine through two things set here, the system layout and
// `seams_`. The constructor must therefore run before any call into it. The seam functions hold
// `this` and read `idle_` and change `slept_` at call time, so a test can set `idle_` after
// construction and still steer the next call.
class SilentInstall : public ::testing::Test {
 public:
  SilentInstall() {
    auto tools = macos_paths::ToolPaths::in_folder(GLIM_FAKE_TOOLS_DIR);
    // These two come from the real system instead of the fake folder, so temporary folders really
    // are created and modes really change on disk, which the tests then read back.
    tools.mktemp = "/usr/bin/mktemp";
    tools.chmod = "/bin/chmod";
    macos::set_system_layout(macos_paths::SystemRoot{root_.path().string()}, tools);
    fs::create_directories(root_("/Applications"));
    macos_signing::MakeAppBundle(root_("/Applications").string(),
                                 {"Velmoran.app", "com.tulvane.velmoran", "1.5.1", "151"});
    // Both property lists must exist for the good path, which expects a backup of each. The row
    // "missing daemon plist" removes one again to get its refusal.
    for (const char* plist : {"/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist",
                              "/Library/LaunchAgents/com.tulvane.Velmoran_server.plist"}) {
      fs::create_directories(root_(plist).parent_path());
      std::ofstream(root_(plist)) << "<plist/>";
    }
    // An empty `idle_` means idle at every call. Otherwise each call uses up one answer, and once
    // the list has run out the answers are idle again.
    seams_.sessions_idle = [this] { return idle_.empty() || Pop(); };
    seams_.gui_uids = [] { return std::vector<uint32_t>{501}; };
    // Adds up the requested time instead of waiting, so a test can check the total without taking
    // that long.
    seams_.sleep = [this](std::chrono::nanoseconds d) { slept_ += d; };
  }

  // Needs a non-empty `idle_`, which the caller checks first. The value is copied into a plain
  // bool before the erase, because `front()` of a vector<bool> gives a proxy into the vector and
  // not a bool.
  bool Pop() {
    const bool b = idle_.front();
    idle_.erase(idle_.begin());
    return b;
  }

  // An image of a new release; `edit` changes the app before it is packed.
  std::string Image(const std::string& id, const std::string& version,
                    const std::function<void(const fs::path&)>& edit = {},
                    const std::string& top = "Velmoran.app") {
    // The counter gives each call its own folder and image, build-0 and build-0.dmg, then build-1
    // and so on, so a test can make several images on one root.
    const std::string build = root_("/build-" + std::to_string(images_++)).string();
    fs::create_directories(build);
    const fs::path app = macos_signing::MakeAppBundle(build, {"Velmoran.app", id, version, "160"});
    std::ofstream(app / "Contents/MacOS/service") << "#!/bin/sh\n";
    // Runs after the service file is written, so an edit can also take that file away.
    if (edit) edit(app);
    const std::string image = build + ".dmg";
    // The image is a ZIP archive under a .dmg name, with `top` as the path of the app inside it.
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when its path is returned.
    std::ofstream(image, std::ios::binary) << macos_signing::BuildZip(macos_signing::TreeEntries(app, top));
    return image;
  }

  // Full paths of the entries in the root's /tmp whose names start with `prefix`. The order is
  // whatever the directory gives, so callers rely on the count or on a single entry.
  std::vector<std::string> Left(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_("/tmp")))
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    return out;
  }

  TempRoot root_;
  InstallSeams seams_;
  // Answers still to be given about idle sessions, the next one first.
  std::vector<bool> idle_;
  std::chrono::nanoseconds slept_{0};
  int images_ = 0;
};

TEST_F(SilentInstall, AGoodImageIsStagedWithItsBackups) {
  // The bundle's version has a space before it and a newline after it, while the expected one is
  // plain "1.6.0". The two must still count as equal.
  auto p = prepare_silent_install(Image("com.tulvane.velmoran", " 1.6.0\n"), "1.6.0", seams_);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->installed, root_("/Applications/Velmoran.app").string());
  EXPECT_TRUE(fs::exists(p->copy + "/Contents/MacOS/service"));
  // The mask keeps the set-id and sticky bits as well, so the work folder must be open to its
  // owner and carry no special bit either.
  EXPECT_EQ(libvelmoran::testing::mode_of(p->work) & 07777, 0700u);
  EXPECT_EQ(libvelmoran::testing::read_text(p->work + "/daemon_plist.bak"), "<plist/>");
  EXPECT_EQ(libvelmoran::testing::read_text(p->work + "/agent_plist.bak"), "<plist/>");
  EXPECT_EQ(p->gui_uids, std::vector<uint32_t>{501});
  // The sum of every sleep requested during the preparation, not the length of a single one.
  EXPECT_EQ(slept_, std::chrono::seconds(3));
  EXPECT_TRUE(Left(".velmoranmount-").empty());  // unmounted again
}

// Each row spoils one thing and leaves the rest valid, so the message shows which check refused.
// `image` builds the input, `before` changes the installed side or the session answers, and
// `work_left` says whether the work folder must still be there afterwards. The leftover .bak is a
// dangling link, which a test that follows links would report as absent.
TEST_F(SilentInstall, RefusalsAndWhatTheyLeave) {
  const struct {
    const char* name;
    std::function<std::string(SilentInstall&)> image;
    std::function<void(SilentInstall&)> before;
    std::string error;  // a prefix
    bool work_left;
  } cases[] = {
      {"other application",
       [](SilentInstall& t) { return t.Image("com.example.other", "1.6.0"); },
       {},
       "[root-update] candidate bundle identifier mismatch",
       true},
      {"other version",
       [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.1"); },
       {},
       "[root-update] staged bundle version mismatch: expected 1.6.0, found 1.6.1",
       false},
      {"link out of the bundle",
       [](SilentInstall& t) {
         // The link lies directly in Contents, outside any framework, so it is refused for its
         // place and not for its target.
         return t.Image("com.tulvane.velmoran", "1.6.0", [](const fs::path& app) {
           fs::create_symlink("/etc/passwd", app / "Contents/passwd");
         });
       },
       {},
       "[root-update] symlink outside framework: ",
       true},
      {"no service",
       [](SilentInstall& t) {
         return t.Image("com.tulvane.velmoran", "1.6.0",
                        [](const fs::path& app) { fs::remove(app / "Contents/MacOS/service"); });
       },
       {},
       "[root-update] staged service binary is missing: ",
       true},
      {"leftover .bak", [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0"); },
       [](SilentInstall& t) { fs::create_symlink("/nowhere", t.root_("/Applications/Velmoran.app.bak")); },
       "[root-update] stale application recovery path requires inspection: ", false},
      {"missing daemon plist", [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0"); },
       [](SilentInstall& t) {
         fs::remove(t.root_("/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist"));
       },
       "[root-update] required installed plist is missing: ", true},
      {"session at the start", [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0"); },
       [](SilentInstall& t) { t.idle_ = {false}; },
       "[root-update] Active session detected, deferring update.", true},
      {"session after extraction", [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0"); },
       [](SilentInstall& t) {
         // The place of the false picks the check that fails: the first question, at the start, is
         // answered idle and the second, after extraction, is not.
         t.idle_ = {true, false};
       },
       "[root-update] Active session detected after extraction, deferring update.", false},
      {"session before launch", [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0"); },
       [](SilentInstall& t) {
         // Two idle answers carry the run past the checks at the start and after extraction, and
         // the third stops it just before the launch.
         t.idle_ = {true, true, false};
       },
       "[root-update] active session started before update launch", true},
      {"corrupt image",
       [](SilentInstall& t) { return t.root_("/tmp").string() + "/../none.dmg"; },
       {},
       "Failed to attach DMG image at ",
       true},
  };
  for (const auto& c : cases) {
    // All rows share one root, so what an earlier row left must go first. Otherwise the count of
    // work folders below would include old ones.
    for (const auto& w : Left(".velmoranupdate-root-")) fs::remove_all(w);
    // Removes the link itself and does not follow it. When there is none, this does nothing.
    fs::remove(root_("/Applications/Velmoran.app.bak"));
    // Puts back the list that one row deletes. For the other rows it writes the same text again.
    std::ofstream(root_("/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist")) << "<plist/>";
    idle_.clear();
    const std::string image = c.image(*this);
    if (c.before) c.before(*this);
    // Read after the row's own changes, so the comparison at the end covers just what the call
    // under test did.
    const auto before =
        libvelmoran::testing::read_text(root_("/Applications/Velmoran.app/Contents/Info.plist"));
    auto p = prepare_silent_install(image, "1.6.0", seams_);
    // Stops the whole test on an unexpected success, since `error()` may only be read on a failed
    // result.
    ASSERT_FALSE(p) << c.name;
    // Just the start is compared, because several messages go on with a path below the temporary
    // root.
    EXPECT_TRUE(p.error().starts_with(c.error)) << c.name << ": " << p.error();
    EXPECT_EQ(Left(".velmoranupdate-root-").size(), c.work_left ? 1u : 0u) << c.name;
    EXPECT_TRUE(Left(".velmoranmount-").empty()) << c.name;
    // The installed app is never touched.
    EXPECT_EQ(libvelmoran::testing::read_text(root_("/Applications/Velmoran.app/Contents/Info.plist")),
              before);
  }
}

TEST_F(SilentInstall, TheScriptIsWrittenAndStarted) {
  std::vector<std::string> started;
  // Records the path instead of running the script, and the empty result reports a successful
  // start.
  seams_.start_script = [&](const std::string& script) -> tl::expected<void, std::string> {
    started.push_back(script);
    return {};
  };
  auto done = install_update_from_dmg(Image("com.tulvane.velmoran", "1.6.0"), "1.6.0", seams_);
  ASSERT_TRUE(done) << done.error();
  // The count must be settled before `started[0]` is read, and the same goes for `work` below.
  ASSERT_EQ(started.size(), 1u);
  const auto work = Left(".velmoranupdate-root-");
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(started[0], work[0] + "/velmoran_update.sh");
  EXPECT_TRUE(libvelmoran::testing::mode_of(started[0]) & 0100);
  // The newlines on both sides make this match a whole line, with the folder in single quotes: for
  // /x the script must hold the line work_dir='/x'.
  EXPECT_NE(libvelmoran::testing::read_text(started[0]).find("\nwork_dir='" + work[0] + "'\n"),
            std::string::npos);

  // A user who logs in between the two lists stops the launch.
  fs::remove_all(work[0]);
  // Forget the first launch, so that the empty list at the end speaks for the second run alone.
  started.clear();
  // The first call sees user 501 alone, the second sees 501 and 502. There are entries for two
  // calls, so a further call would read past the array.
  std::vector<uint32_t> lists[] = {{501}, {501, 502}};
  int call = 0;
  seams_.gui_uids = [&] { return lists[call++]; };
  done = install_update_from_dmg(Image("com.tulvane.velmoran", "1.6.0"), "1.6.0", seams_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "[root-update] GUI session set changed before update launch");
  EXPECT_TRUE(started.empty());
}

// A whole scheduled cycle that meets a bad image: the one line the owner reads
// says what was wrong, and the installed app, its property lists and the
// running services are as they were.
TEST_F(SilentInstall, ABadImageEndsTheCycleWithOneClearLine) {
  fs::create_directories(root_("/var/run"));
  fs::create_directories(root_("/var/root"));
  // Shared by all rows and not reset, since no row may start the script.
  bool started = false;
  seams_.start_script = [&](const std::string&) -> tl::expected<void, std::string> {
    started = true;
    return {};
  };
  std::string image;
  // Begins with the standard steps and replaces those that would wait, ask the system or use the
  // network. The install step still runs the real function, so its error takes the real way
  // through the scheduler into the log.
  auto steps = libvelmoran::updater::SchedulerSteps::standard();
  steps.sleep = [](std::chrono::nanoseconds) {};
  steps.sessions_idle = [] { return true; };
  steps.option = [](std::string_view) { return std::string("Y"); };
  steps.app_name = [] { return std::string("Velmoran"); };
  steps.check = []() -> tl::expected<void, libvelmoran::updater::Error> { return {}; };
  // The release is 1.6.0 and so is the bundle in every row, so a version mismatch is not what ends
  // the cycle.
  steps.update_url = [] { return std::string("https://localhost/velmoran/velmoran/releases/tag/v1.6.0"); };
  steps.fetch = [](const std::string&)
      -> tl::expected<libvelmoran::updater::VerifiedUpdateArtifact, libvelmoran::updater::Error> {
    return libvelmoran::updater::VerifiedUpdateArtifact{
        "1.6.0", "https://localhost/velmoran/velmoran/releases/download/v1.6.0/Velmoran.dmg", "Velmoran.dmg",
        std::string(64, 'a'), 1};
  };
  steps.allowed = [](const std::string&) { return true; };
  // Ignores the artifact and copies the current row's file. `image` is captured by reference, so
  // the assignment in the loop is what this step sees. The destination must not exist yet, since
  // `copy_file` without options refuses to overwrite.
  steps.download = [&](const libvelmoran::updater::VerifiedUpdateArtifact&,
                       const std::string& destination) -> tl::expected<void, libvelmoran::updater::Error> {
    fs::copy_file(image, destination);
    return {};
  };
  // Passes the fixture's seams in and wraps the plain error text in the updater's error type,
  // which is what the scheduler expects.
  steps.install = [&](const std::string& dmg,
                      const std::string& version) -> tl::expected<void, libvelmoran::updater::Error> {
    auto done = install_update_from_dmg(dmg, version, seams_);
    if (!done) return tl::unexpected(libvelmoran::updater::Error(done.error()));
    return {};
  };

  const std::string resources = "/Velmoran.app/Contents/Resources/";
  const struct {
    const char* name;
    std::function<std::string(SilentInstall&)> image;
    std::string says;  // what follows "Update check failed: ", up to a path
  } cases[] = {
      {"corrupt image",
       [](SilentInstall& t) {
         const std::string good = t.Image("com.tulvane.velmoran", "1.6.0");
         std::string bytes = libvelmoran::testing::read_text(good);
         // Changes one letter and keeps the length, so the archive's offsets still hold and just
         // the content of that file differs. The text must be present uncompressed in the image
         // for the search to find it.
         bytes[bytes.find("core library")] = 'C';
         libvelmoran::testing::write_text(good, bytes);
         return good;
       },
       "Failed to attach DMG image at "},
      {"device file",
       [](SilentInstall& t) {
         return t.Image("com.tulvane.velmoran", "1.6.0", [](const fs::path& app) {
           // Creating a device node normally needs root, and the assert makes a refusal visible.
           // An assert in this lambda leaves the lambda alone: the failure is recorded and the row
           // goes on.
           ASSERT_EQ(::mknod((app / "Contents/Resources/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         });
       },
       "[root-update] unsupported file in update bundle: "},
      {"named pipe",
       [](SilentInstall& t) {
         return t.Image("com.tulvane.velmoran", "1.6.0", [](const fs::path& app) {
           // A pipe is neither a regular file, a folder nor a link, so it falls through to the
           // last refusal of `check_bundle_tree`.
           ASSERT_EQ(::mkfifo((app / "Contents/MacOS/pipe").c_str(), 0600), 0);
         });
       },
       "[root-update] unsupported file in update bundle: "},
      {"link leaving a framework",
       [](SilentInstall& t) {
         return t.Image("com.tulvane.velmoran", "1.6.0", [](const fs::path& app) {
           // Counted from Versions, the three steps up lead to Core.framework, Frameworks and
           // Contents, so the link ends at Contents/Info.plist. That file exists, so the link
           // resolves and is refused for leaving its framework, not for being broken.
           fs::create_symlink("../../../Info.plist",
                              app / "Contents/Frameworks/Core.framework/Versions/Info");
         });
       },
       "[root-update] symlink in update bundle: "},
      {"wrong layout",
       [](SilentInstall& t) { return t.Image("com.tulvane.velmoran", "1.6.0", {}, "Payload/Velmoran.app"); },
       "Failed to copy application from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the cycle runs, because the download step reads this variable.
    image = c.image(*this);
    const auto info_before =
        libvelmoran::testing::read_text(root_("/Applications/Velmoran.app/Contents/Info.plist"));
    // A new sink for each row, so the lines counted below come from this cycle alone.
    vumo_common::log::CaptureSink log;
    libvelmoran::updater::AutoUpdateScheduler(steps).cycle();
    std::vector<std::string> alarms;
    // Keeps Warn and the levels ordered before it, so less serious lines do not count as alarms.
    for (const auto& line : log.lines())
      if (line.level <= vumo_common::log::Level::Warn) alarms.push_back(line.message);
    ASSERT_EQ(alarms.size(), 1u) << log.all_text();
    // The scheduler's own prefix comes first, so a message that has the tag already shows it
    // twice: "[root-update] Update check failed: [root-update] unsupported file in update bundle:
    // " and then the path.
    EXPECT_TRUE(alarms[0].starts_with("[root-update] Update check failed: " + c.says)) << alarms[0];
    EXPECT_EQ(alarms[0].find('\n'), std::string::npos);
    EXPECT_FALSE(started);
    EXPECT_EQ(libvelmoran::testing::read_text(root_("/Applications/Velmoran.app/Contents/Info.plist")),
              info_before);
    EXPECT_EQ(
        libvelmoran::testing::read_text(root_("/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist")),
        "<plist/>");
    // Both temporary folders must be gone after a failed cycle, the mount folder and the one for
    // the download.
    EXPECT_TRUE(Left(".velmoranmount-").empty());
    EXPECT_TRUE(Left(".velmorandownload-").empty());
  }
}

}  // namespace
