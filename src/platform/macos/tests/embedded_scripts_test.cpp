// The install, update and uninstall scripts the service carries: their
// AppleScript wrappers cannot run here, so the shell program each one hands to
// "do shell script" is taken out of the rendered text and run as root on a
// private root where the macOS tools stand at their own paths.
#include <libvelmoran/platform/macos/plists.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include <gtest/gtest.h>
#include <macos_signing/bundle.h>
#include <macos_signing/zip_writer.h>

#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/updater/command.h>
#include <vumo_common/config/files.h>

namespace libvelmoran::platform::macos {
namespace {

namespace fs = std::filesystem;
using libvelmoran::testing::mode_of;
using libvelmoran::testing::owner_of;
using libvelmoran::testing::PrivateRoot;
using libvelmoran::testing::read_text;
using libvelmoran::testing::write_text;

// The shell program of an AppleScript text: the string literal after "set sh to ".
std::string ShellProgram(std::string_view script) {
  const std::string_view marker = "set sh to \"";
  const auto at = script.find(marker);
  if (at == std::string_view::npos) return {};
  std::string program;
  for (size_t i = at + marker.size(); i < script.size(); ++i) {
    if (script[i] == '"') return program;
    if (script[i] == '\\' && i + 1 < script.size()) ++i;
    program += script[i];
  }
  // A literal without its closing quote counts like a missing marker: the result is empty, never
  // half a program.
  return {};
}

std::string Rendered(const char* name) {
  // The name has to be that of an embedded resource, because the optional is dereferenced as it
  // is.
  return render_plist_template(*get_embedded_resource(name));
}

// Works on the raw resources, before the template is rendered: each prompt and value must appear
// in the AppleScript text, and the program taken out of it must parse.
TEST(EmbeddedScripts, EachHandsItsValuesOverAsQuotedWordsToAValidShellProgram) {
  const struct {
    const char* name;
    const char* prompt;
    std::vector<std::string> values;
  } scripts[] = {
      {"install.scpt",
       "Velmoran wants to install daemon and agent",
       {"daemon_plist", "agent_plist", "user_name"}},
      {"update.scpt",
       "Velmoran wants to update itself",
       {"user_name", "(caller_pid as text)", "source_path", "expected_sha256"}},
      {"uninstall.scpt", "Velmoran wants to unload daemon", {}},
  };
  libvelmoran::testing::TempRoot scratch;
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    const auto text = get_embedded_resource(s.name);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("with prompt \"" + std::string(s.prompt) + "\" with administrator privileges"),
              std::string::npos);
    EXPECT_NE(text->find("do shell script \"/bin/sh -c \" & quoted form of sh"), std::string::npos);
    for (const auto& value : s.values)
      EXPECT_NE(text->find("quoted form of " + value), std::string::npos) << value;
    // Nothing but the quoted words is joined into the command.
    const std::regex joined(R"(& (?!quoted form of |" "|" velmoran-)[^&\n]*)");
    // Only the text from the command on is searched, so joins earlier in the script do not count.
    const std::string command = std::string(text->substr(text->find("do shell script")));
    EXPECT_FALSE(std::regex_search(command, joined)) << command;

    const std::string program = ShellProgram(*text);
    ASSERT_FALSE(program.empty());
    const fs::path file = scratch("/program.sh");
    write_text(file, program);
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
      // -n parses the program without running it; both shells are asked because sh may accept less
      // than bash.
      const auto checked = libvelmoran::updater::run_command(shell, {"-n", file.string()});
      EXPECT_EQ(checked.exit_status, 0) << shell << ": " << checked.errors;
    }
  }
  EXPECT_FALSE(get_embedded_resource("install.sh"));
}

TEST(EmbeddedScripts, ABrandedAppGetsItsOwnNamesInThem) {
  // The app name is shared by the whole process, so it is put back as soon as both scripts are
  // rendered, before the checks.
  vumo_common::config::set_app_name("Acme");
  const std::string update = Rendered("update.scpt");
  const std::string install = Rendered("install.scpt");
  vumo_common::config::set_app_name("Velmoran");
  EXPECT_NE(update.find("with prompt \"Acme wants to update itself\""), std::string::npos);
  const std::string program = ShellProgram(update);
  // The name keeps its capital in the path, the label and the process name, but is lower case in
  // the temporary folder's template.
  for (const char* expected : {"app=/Applications/Acme.app\n", "daemon_label=com.tulvane.Acme_service\n",
                               "/tmp/.acmeupdate-verified.XXXXXX", "/usr/bin/pgrep -x Acme)"})
    EXPECT_NE(program.find(expected), std::string::npos) << expected;
  EXPECT_NE(ShellProgram(install).find("/Library/LaunchAgents/com.tulvane.Acme_server.plist"),
            std::string::npos);
  // Leaving out the first letter catches both Velmoran and velmoran.
  EXPECT_EQ(update.find("elmoran"), std::string::npos);
  EXPECT_EQ(install.find("elmoran"), std::string::npos);
}

// A Mac of its own: the fakes of launchctl, hdiutil, ditto, PlistBuddy, chown,
// xattr, nc and sleep at their system paths, a user alice (4242) logged in,
// and an installed app whose executables are the behaving fake.
class ScriptRun : public ::testing::Test {
 public:
  static constexpr uid_t kAlice = 4242;
  static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist";
  static constexpr const char* kAgentPlist = "/Library/LaunchAgents/com.tulvane.Velmoran_server.plist";

  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the scripts run as root";
    try {
      mac_ = std::make_unique<PrivateRoot>();
    } catch (const std::exception& e) {
      // A machine that does not allow the namespaces or overlays skips these tests instead of
      // failing them.
      GTEST_SKIP() << e.what();
    }
    const std::pair<const char*, const char*> tools[] = {
        {"launchctl", "/usr/bin/launchctl"},
        {"hdiutil", "/usr/bin/hdiutil"},
        {"ditto", "/usr/bin/ditto"},
        {"PlistBuddy", "/usr/libexec/PlistBuddy"},
        {"chown", "/usr/sbin/chown"},
        {"xattr", "/usr/bin/xattr"},
        {"nc", "/usr/bin/nc"},
        {"sleep", "/usr/bin/sleep"},
    };
    // For these paths mac() gives the overlay's upper layer, so inside a fake hides the machine's
    // tool of the same path, while the real one is left alone.
    for (const auto& [fake, at] : tools) {
      fs::create_directories(mac(at).parent_path());
      fs::copy_file(std::string(GLIM_FAKE_TOOLS_DIR) + "/" + fake, mac(at));
    }
    // The machine's accounts plus alice, written to the upper layer, so only programs inside see
    // her.
    write_text(mac("/etc/passwd"), read_text("/etc/passwd") + "alice:x:4242:4242::/Users/alice:/bin/sh\n");
    for (const char* dir : {"/Library/LaunchDaemons", "/Library/LaunchAgents", "/var/root",
                            "/var/db/fake-launchd", "/Users/alice/Library/Preferences/com.tulvane.Velmoran"})
      fs::create_directories(mac(dir));
    write_text(mac("/var/db/fake-launchd/domains"), "gui/4242\n");
    // The starting version: a good update has to turn 1.5.1 into 1.6.0, a refused one has to leave
    // it.
    Bundle(mac("/Applications"), "com.tulvane.velmoran", "1.5.1", "");
  }

  fs::path mac(std::string_view absolute) const { return (*mac_)(absolute); }

  static fs::path Bundle(const fs::path& parent, const std::string& id, const std::string& version,
                         const std::string& behaviour) {
    // The last field is the version with a 0 appended, so 1.5.1 gives 1.5.10.
    const fs::path app =
        macos_signing::MakeAppBundle(parent.string(), {"Velmoran.app", id, version, version + "0"});
    // Both executables are copies of the same fake. A test asks for a deviating app through the
    // text in fake-behaviour, such as no-agent-socket; the others pass an empty one.
    for (const char* exe : {"service", "Velmoran"})
      fs::copy_file(std::string(GLIM_FAKE_TOOLS_DIR) + "/velmoran_app", app / "Contents/MacOS" / exe,
                    fs::copy_options::overwrite_existing);
    write_text(app / "Contents/Resources/fake-behaviour", behaviour);
    return app;
  }

  PrivateRoot::Ran Inside(const std::vector<std::string>& argv) const {
    // The environment holds PATH alone, so nothing from the test runner's own reaches a script.
    return mac_->run(argv, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  }

  // The shell program of a script, as "do shell script" runs it.
  PrivateRoot::Ran Script(const char* name, const std::vector<std::string>& values) const {
    // sh -c takes the word after the program as $0, so the script's name goes there and the values
    // start at $1.
    std::vector<std::string> argv = {"/bin/sh", "-c", ShellProgram(Rendered(name)), name};
    argv.insert(argv.end(), values.begin(), values.end());
    return Inside(argv);
  }

  // The pid of a running launchd job, or empty.
  std::string JobPid(const std::string& target) const {
    // A job that is known but not running gives an empty result. From the line "pid = 812" the six
    // characters of "pid = " are skipped and 812 is cut out up to the line's end.
    const auto printed = Inside({"/usr/bin/launchctl", "print", target});
    const auto at = printed.out.find("pid = ");
    if (printed.out.find("state = running") == std::string::npos || at == std::string::npos) return {};
    return printed.out.substr(at + 6, printed.out.find('\n', at) - at - 6);
  }

  // A live program (a zombie has no executable any more).
  bool Alive(const std::string& pid) const { return !pid.empty() && !Proc(pid, "exe").empty(); }

  // A process's file in the machine's own /proc: "exe" gives where it runs
  // from, anything else the file's text.
  std::string Proc(const std::string& pid, const std::string& file) const {
    // The pid is one from inside, so the file is read by a program run there and not through the
    // test's own /proc. The tool's final newline stays in the result; a process that is gone gives
    // empty text.
    const std::string path = "/proc/" + pid + "/" + file;
    return Inside(file == "exe" ? std::vector<std::string>{"/usr/bin/readlink", path}
                                : std::vector<std::string>{"/usr/bin/cat", path})
        .out;
  }

  bool WaitUntil(const std::function<bool()>& condition) const {
    // The condition is checked before the first sleep, so one that already holds costs no time;
    // otherwise it is tried again about every 10 ms for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 10);
    }
    return true;
  }

  std::vector<std::string> Beside(const fs::path& dir, const std::string& prefix) const {
    // Finds leftovers by name: a copy called Velmoran.app.old would show up next to Velmoran.app.
    // The order is the directory's own, so a comparison is only dependable for a list of one.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename().string());
    return found;
  }

  // Null when SetUp skipped. Its destructor ends the daemons and apps that a test leaves running.
  std::unique_ptr<PrivateRoot> mac_;
};

// Install, second install and uninstall share one test because each step needs the state that the
// one before it left.
TEST_F(ScriptRun, InstallWritesTheJobsCopiesTheSettingsAndStartsTheDaemon) {
  const std::string prefs = "/Users/alice/Library/Preferences/com.tulvane.Velmoran/";
  write_text(mac(prefs + "Velmoran.toml"), "id = 'alice'\n");
  write_text(mac(prefs + "Velmoran2.toml"), "[options]\n");
  const std::string daemon = Rendered("daemon.plist"), agent = Rendered("agent.plist");
  const auto ran = Script("install.scpt", {daemon, agent, "alice"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  for (const auto& [path, text] : {std::pair{kDaemonPlist, daemon}, {kAgentPlist, agent}}) {
    // launchd refuses job files that other users could change, hence the mode and the owner are
    // checked beside the text.
    EXPECT_EQ(read_text(mac(path)), text) << path;
    EXPECT_EQ(mode_of(mac(path)), 0644u) << path;
    EXPECT_EQ(owner_of(mac(path)), 0u) << path;
  }
  const std::string root_prefs = "/var/root/Library/Preferences/com.tulvane.Velmoran/";
  EXPECT_EQ(read_text(mac(root_prefs + "Velmoran.toml")), "id = 'alice'\n");
  // The copies for root are private: the file is 0600 and its folder 0700.
  EXPECT_EQ(mode_of(mac(root_prefs + "Velmoran2.toml")), 0600u);
  EXPECT_EQ(mode_of(mac(root_prefs)), 0700u);
  const std::string first = JobPid("system/com.tulvane.Velmoran_service");
  EXPECT_TRUE(Alive(first));

  // Installing again replaces the running daemon.
  ASSERT_EQ(Script("install.scpt", {daemon, agent, "alice"}).status, 0);
  const std::string second = JobPid("system/com.tulvane.Velmoran_service");
  EXPECT_TRUE(Alive(second));
  // A new pid shows the restart; a daemon left untouched would still have the first one.
  EXPECT_NE(second, first);

  const auto gone = Script("uninstall.scpt", {});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_TRUE(JobPid("system/com.tulvane.Velmoran_service").empty());
  // Waited for, because the process may need a moment to end after its job is no longer running.
  EXPECT_TRUE(WaitUntil([&] { return !Alive(second); }));
  EXPECT_FALSE(fs::exists(mac(kDaemonPlist)));
  EXPECT_FALSE(fs::exists(mac(kAgentPlist)));
}

TEST_F(ScriptRun, InstallRefusesWhatCouldTurnItAgainstTheMachine) {
  const std::string prefs = "/Users/alice/Library/Preferences/com.tulvane.Velmoran/";
  // The says field is the part of the error output that tells one refusal from another, as they
  // share exit status 1.
  const struct {
    const char* name;
    std::string user;
    std::function<void(ScriptRun&)> plant;
    const char* says;
  } cases[] = {
      {"user name that climbs out", "../../etc", {}, "Invalid user name"},
      {"user name as an option", "-alice", {}, "Invalid user name"},
      {"settings file that is a link", "alice",
       [&](ScriptRun& t) { fs::create_symlink("/etc/shadow", t.mac(prefs + "Velmoran2.toml")); },
       "Settings file is not a regular file"},
  };
  // The cases share one machine and a planted file stays, so the case with the link comes last;
  // earlier, it could cause the refusal in place of the user name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plant) c.plant(*this);
    const auto ran = Script("install.scpt", {Rendered("daemon.plist"), Rendered("agent.plist"), c.user});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    // A refusal has to come before the first change: no plist, no settings folder for root and no
    // running daemon.
    EXPECT_FALSE(fs::exists(mac(kDaemonPlist)));
    EXPECT_FALSE(fs::exists(mac("/var/root/Library")));
    EXPECT_TRUE(JobPid("system/com.tulvane.Velmoran_service").empty());
  }
}

// The update script against an installed app whose daemon and alice's agent
// run and listen, with the app open twice: the caller survives, the other goes.
class UpdateScriptRun : public ScriptRun {
 public:
  void SetUp() override {
    ScriptRun::SetUp();
    // GTEST_SKIP leaves only the base SetUp, and mac_ may be null then, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    ASSERT_EQ(Inside({"/Applications/Velmoran.app/Contents/MacOS/service", "--write-plists"}).status, 0);
    // Marks both files as the installed ones: later a missing mark proves a rewrite, and a present
    // one that they were kept or put back. XML allows a comment after the root element, so the
    // plists stay well formed.
    for (const char* plist : {kDaemonPlist, kAgentPlist})
      std::ofstream(mac(plist), std::ios::app) << "<!-- old -->\n";
    ASSERT_EQ(Inside({"/usr/bin/launchctl", "load", "-w", kDaemonPlist}).status, 0);
    ASSERT_EQ(Inside({"/usr/bin/launchctl", "bootstrap", "gui/4242", kAgentPlist}).status, 0);
    // Both services must listen before their pids are noted and a test starts an update.
    ASSERT_TRUE(WaitUntil([&] {
      return fs::is_socket(mac("/tmp/Velmoran-service/ipc_service")) &&
             fs::is_socket(mac("/tmp/Velmoran-4242/ipc"));
    }));
    old_daemon_ = JobPid("system/com.tulvane.Velmoran_service");
    old_agent_ = JobPid("gui/4242/com.tulvane.Velmoran_server");
    // The redirections matter: run waits until its output pipes are closed, so an app that
    // inherited them would hold up the call. The shell prints the background app's pid, as
    // numbered inside, and the newline after it is cut off.
    for (std::string* pid : {&caller_, &other_}) {
      *pid =
          Inside({"/bin/sh", "-c",
                  "/Applications/Velmoran.app/Contents/MacOS/Velmoran </dev/null >/dev/null 2>&1 & echo $!"})
              .out;
      *pid = pid->substr(0, pid->find('\n'));
    }
  }

  // A disk image of a release and its SHA-256.
  std::pair<std::string, std::string> Image(const std::string& id, const std::string& behaviour) {
    const fs::path build = mac("/tmp/build");
    // Cleared first, since one test builds several images in the same folder.
    fs::remove_all(build);
    const fs::path app = Bundle(build, id, "1.6.0", behaviour);
    // The image is a zip archive under a .dmg name. The temporary stream is closed at the end of
    // the statement, so the digest below covers the whole file.
    std::ofstream(mac("/tmp/release.dmg"), std::ios::binary)
        << macos_signing::BuildZip(macos_signing::TreeEntries(app.string(), "Velmoran.app"));
    // Hashed from outside through the outer path, while the path returned is the one the script
    // sees inside. sha256sum prints 64 hex digits before the file's name, hence the cut.
    const auto sum =
        libvelmoran::updater::run_command("/usr/bin/sha256sum", {mac("/tmp/release.dmg").string()});
    return {"/tmp/release.dmg", sum.output.substr(0, 64)};
  }

  std::string InstalledVersion() const {
    // PlistBuddy's output is returned with its newline, so callers compare with "1.6.0\n".
    return Inside({"/usr/libexec/PlistBuddy", "-c", "Print :CFBundleShortVersionString",
                   "/Applications/Velmoran.app/Contents/Info.plist"})
        .out;
  }

  void ExpectNothingLeftBeside() const {
    // The prefix also matches a backup or staging copy beside the app, so the list must hold the
    // app alone.
    EXPECT_EQ(Beside(mac("/Applications"), "Velmoran.app"), std::vector<std::string>{"Velmoran.app"});
    EXPECT_TRUE(Beside(mac("/tmp"), ".velmoranupdate-verified.").empty());
  }

  std::string old_daemon_, old_agent_, caller_, other_;
};

TEST_F(UpdateScriptRun, AVerifiedImageReplacesTheAppAndItsServices) {
  const auto [image, sha] = Image("com.tulvane.velmoran", "");
  const auto ran = Script("update.scpt", {"alice", caller_, image, sha});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(InstalledVersion(), "1.6.0\n");
  ExpectNothingLeftBeside();
  EXPECT_EQ(read_text(mac(kDaemonPlist)).find("<!-- old -->"), std::string::npos);
  EXPECT_EQ(owner_of(mac("/Applications/Velmoran.app/Contents/Resources/release.txt")), 0u);
  const std::string daemon = JobPid("system/com.tulvane.Velmoran_service");
  const std::string agent = JobPid("gui/4242/com.tulvane.Velmoran_server");
  EXPECT_TRUE(Alive(daemon));
  EXPECT_NE(daemon, old_daemon_);
  EXPECT_TRUE(Alive(agent));
  EXPECT_NE(agent, old_agent_);
  // The first number of the Uid line is the real user id; the newline in front ties the match to
  // the start of that line.
  EXPECT_NE(Proc(agent, "status").find("\nUid:\t4242\t"), std::string::npos);
  EXPECT_EQ(Proc(agent, "exe"), "/Applications/Velmoran.app/Contents/MacOS/Velmoran\n");
  EXPECT_TRUE(Alive(caller_));
  // Only the process whose pid was handed over is spared; the second copy of the app has to go,
  // which may take a moment.
  EXPECT_TRUE(WaitUntil([&] { return !Alive(other_); }));
}

TEST_F(UpdateScriptRun, ARefusedOrFailedUpdateLeavesTheOldAppRunning) {
  const struct {
    const char* name;
    std::string id;
    const char* behaviour;
    bool wrong_sha;
    const char* says;
    bool restarted;  // the services were stopped and are back
  } cases[] = {
      {"image that is not the one announced", "com.tulvane.velmoran", "", true, "Update DMG SHA256 mismatch",
       false},
      {"another application", "com.example.other", "", false, "Update app bundle identifier mismatch", false},
      {"agent that does not come back", "com.tulvane.velmoran", "no-agent-socket", false,
       "The agent did not start", true},
  };
  // The cases run on one machine, so each relies on the old app being back after the one before.
  // The case that restarts the services comes last, and the pids are read afresh for each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [image, sha] = Image(c.id, c.behaviour);
    // Changes the first digit only: 3f becomes 0f, and 0a becomes 1a. The digest keeps its 64 hex
    // digits, so the script has to notice the mismatch, not a malformed value.
    if (c.wrong_sha) sha[0] = sha[0] == '0' ? '1' : '0';
    const std::string daemon_before = JobPid("system/com.tulvane.Velmoran_service");
    const std::string agent_before = JobPid("gui/4242/com.tulvane.Velmoran_server");
    const auto ran = Script("update.scpt", {"alice", caller_, image, sha});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    // The update is meant to fail here, but undoing it must not.
    EXPECT_EQ(ran.err.find("UPDATE_ROLLBACK_FAILED"), std::string::npos);
    EXPECT_EQ(InstalledVersion(), "1.5.1\n");
    ExpectNothingLeftBeside();
    // The mark shows that the old job files are in place, whether never touched or restored.
    for (const char* plist : {kDaemonPlist, kAgentPlist})
      EXPECT_NE(read_text(mac(plist)).find("<!-- old -->"), std::string::npos) << plist;
    const std::string daemon = JobPid("system/com.tulvane.Velmoran_service");
    const std::string agent = JobPid("gui/4242/com.tulvane.Velmoran_server");
    EXPECT_TRUE(Alive(daemon));
    // Compares two truths: after an early refusal the pids must be the same as before, after the
    // late failure they must differ.
    EXPECT_EQ(daemon != daemon_before, c.restarted);
    EXPECT_EQ(agent != agent_before, c.restarted);
    // Beyond having a process, the agent must be listening again.
    ASSERT_TRUE(WaitUntil([&] { return fs::is_socket(mac("/tmp/Velmoran-4242/ipc")); }));
    EXPECT_EQ(Proc(agent, "exe"), "/Applications/Velmoran.app/Contents/MacOS/Velmoran\n");
  }
}

}  // namespace
}  // namespace libvelmoran::platform::macos
