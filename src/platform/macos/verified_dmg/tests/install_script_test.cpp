// The install script as the service writes it: filled only with checked values,
// every tool by absolute path, valid shell.
#include <libvelmoran/platform/macos/verified_dmg/install_script.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/platform/macos/verified_dmg/silent_install.h>
#include <libvelmoran/updater/command.h>
#include <macos_signing/bundle.h>

namespace {

namespace fs = std::filesystem;
namespace macos = libvelmoran::platform::macos;
using namespace libvelmoran::platform::macos::verified_dmg;
using libvelmoran::testing::TempRoot;

class InstallScript : public ::testing::Test {
 public:
  InstallScript() {
    macos::set_system_layout(macos_paths::SystemRoot{root_.path().string()}, macos_paths::ToolPaths{});
    install_.app_name = "Velmoran";
    install_.work = root_("/tmp/.velmoranupdate-root-AbC123").string();
    install_.installed = root_("/Applications/Velmoran.app").string();
    install_.copy = install_.work + "/Velmoran.app";
    install_.daemon_plist = root_("/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist").string();
    install_.agent_plist = root_("/Library/LaunchAgents/com.tulvane.Velmoran_server.plist").string();
    install_.gui_uids = {501, 0};
  }

  TempRoot root_;
  PreparedInstall install_;
};

TEST_F(InstallScript, FilledWithTheCheckedValuesAndValidShell) {
  auto text = render_install_script(install_, ScriptTools{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("#!/bin/sh\n"));
  EXPECT_EQ(text->find('@'), std::string::npos);
  const std::string root = root_.path().string();
  for (const std::string& line : std::vector<std::string>{
           "gui_session_uids='501 0'",
           "app_name='Velmoran'",
           "agent_label='com.tulvane.Velmoran_server'",
           "daemon_label='com.tulvane.Velmoran_service'",
           "installed_bundle='" + root + "/Applications/Velmoran.app'",
           "work_dir='" + install_.work + "'",
           "copied_app='" + install_.work + "/Velmoran.app'",
           "daemon_plist_backup='" + install_.work + "/daemon_plist.bak'",
           "agent_plist_backup='" + install_.work + "/agent_plist.bak'",
           "daemon_plist='" + install_.daemon_plist + "'",
           "agent_plist='" + install_.agent_plist + "'",
           "failure_marker='" + root + "/var/root/.velmoranupdate_failed'",
           "tmp_root='" + root + "/tmp'",
           "LAUNCHCTL='/bin/launchctl'",
           "CHOWN='/usr/sbin/chown'",
       })
    EXPECT_NE(text->find("\n" + line + "\n"), std::string::npos) << line;

  // No tool is reached through the search path: none stands bare where a command starts.
  const std::regex bare_tool(
      R"((^|[|;&(!]|\bthen|\bdo|\belse)[ \t]*(launchctl|pgrep|ps|awk|grep|tr|seq|sleep|ditto|mv|cp|rm|chown|chmod|xattr|touch|cat|open|cut|sudo|bash|sh)\b)",
      std::regex::multiline);
  std::smatch m;
  EXPECT_FALSE(std::regex_search(*text, m, bare_tool)) << m.str();
  // Every filled value is used quoted: no $variable stands outside double quotes
  // except in the word lists of for loops and in assignments.
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("for ") != std::string::npos || line.find("local ") != std::string::npos) continue;
    const std::regex unquoted_use(R"((^|[ \t])\$[A-Za-z_])");
    const std::string outside_quotes = std::regex_replace(line, std::regex(R"("[^"]*")"), "\"\"");
    EXPECT_FALSE(std::regex_search(outside_quotes, unquoted_use)) << line;
  }

  const fs::path file = root_("/script.sh");
  libvelmoran::testing::write_text(file, *text);
  for (const char* shell : {"/bin/bash", "/bin/sh"}) {
    const auto checked = libvelmoran::updater::run_command(shell, {"-n", file.string()});
    EXPECT_EQ(checked.exit_status, 0) << shell << ": " << checked.errors;
  }
}

TEST_F(InstallScript, RefusesValuesThatCouldChangeWhatItDoes) {
  const struct {
    const char* name;
    std::function<void(PreparedInstall&, ScriptTools&)> edit;
  } cases[] = {
      {"name with a quote", [](PreparedInstall& p, ScriptTools&) { p.app_name = "Vel'moran"; }},
      {"work folder with a space",
       [](PreparedInstall& p, ScriptTools&) {
         p.work = "/tmp/a b";
         p.copy = p.work + "/Velmoran.app";
       }},
      {"work folder with ..",
       [](PreparedInstall& p, ScriptTools&) {
         p.work = "/tmp/../etc";
         p.copy = p.work + "/Velmoran.app";
       }},
      {"copy of another application",
       [](PreparedInstall& p, ScriptTools&) { p.copy = p.work + "/Other.app"; }},
      {"bundle elsewhere", [](PreparedInstall& p, ScriptTools&) { p.installed = "/Applications/Other.app"; }},
      {"tool by name", [](PreparedInstall&, ScriptTools& t) { t.launchctl = "launchctl"; }},
      {"tool with $", [](PreparedInstall&, ScriptTools& t) { t.rm = "/bin/$(id)"; }},
  };
  for (const auto& c : cases) {
    PreparedInstall p = install_;
    ScriptTools tools;
    c.edit(p, tools);
    EXPECT_FALSE(render_install_script(p, tools)) << c.name;
  }
}

TEST_F(InstallScript, NoGuiUsersGiveAnEmptyList) {
  install_.gui_uids.clear();
  auto text = render_install_script(install_, ScriptTools{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\ngui_session_uids=''\n"), std::string::npos);
}

// A process of the temporary root as the script sees it: its user, what it
// runs now (the bundle it was started from may have moved) and its command line.
struct Proc {
  pid_t pid;
  uid_t uid;
  std::string exe;
  std::vector<std::string> args;
};

std::vector<Proc> ProcessesUnder(const fs::path& root) {
  std::vector<Proc> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
    if (ec || !exe.starts_with(root.string() + "/")) continue;
    const std::string stat = libvelmoran::testing::read_text(entry.path() / "stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0) continue;
    Proc p{std::stoi(name), 0, exe, {}};
    std::istringstream status(libvelmoran::testing::read_text(entry.path() / "status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Uid:")) p.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
    std::istringstream cmdline(libvelmoran::testing::read_text(entry.path() / "cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) p.args.push_back(arg);
    found.push_back(p);
  }
  return found;
}

// Polls the condition until it holds or ten seconds have passed.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(nullptr, 0, 10);
  }
  return true;
}

// Starts the program as the user in a session of its own, as the login window
// starts an application; it is not our child, so nobody reaps it but init.
pid_t StartAsUser(uid_t uid, const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    const pid_t pid = ::fork();
    if (pid != 0) {
      (void)!::write(fds[1], &pid, sizeof pid);
      ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  if (::read(fds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  return pid;
}

// The real script on a temporary root, as root, with a fake launchd whose daemon
// and per-user agents really run (each as its user) and listen, two users
// logged in (one with the app open, one with only its agent), and the
// application's own executables played by a fake that can misbehave.
class InstallRun : public ::testing::Test {
 public:
  static constexpr uid_t kGuiUser = 4242;
  static constexpr uid_t kAgentUser = 4343;

  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the install script runs as root";
    auto table = macos_paths::ToolPaths::in_folder(GLIM_FAKE_TOOLS_DIR);
    // The app is reopened as its user, who may not reach into a private build folder.
    const fs::path open = root_("/usr/bin/open");
    fs::create_directories(open.parent_path());
    fs::copy_file(fake("open"), open);
    table.open = open.string();
    macos::set_system_layout(macos_paths::SystemRoot{root_.path().string()}, table);
    ::setenv("GLIM_TEST_ROOT", root_.path().c_str(), 1);
    fs::create_directories(root_("/var/root"));
    fs::create_directories(root_("/var/db/fake-launchd"));
    std::string domains = "login/100008\n";
    for (uid_t uid : users_) domains += "gui/" + std::to_string(uid) + "\n";
    libvelmoran::testing::write_text(root_("/var/db/fake-launchd/domains"), domains);
    Bundle(root_("/Applications"), "1.5.1", "");
    Run(Installed("Contents/MacOS/service"), {"--write-plists"});
    for (const char* plist : {kDaemonPlist, kAgentPlist})
      std::ofstream(root_(plist), std::ios::app) << "<!-- old -->\n";
    ASSERT_EQ(Run(fake("launchctl"), {"load", "-w", root_(kDaemonPlist).string()}).exit_status, 0);
    for (uid_t uid : users_) {
      const auto loaded =
          uid == 0 ? Run(fake("launchctl"), {"load", "-w", "-S", "LoginWindow", root_(kAgentPlist).string()})
                   : Run(fake("launchctl"),
                         {"bootstrap", "gui/" + std::to_string(uid), root_(kAgentPlist).string()});
      ASSERT_EQ(loaded.exit_status, 0) << loaded.errors;
    }
    ASSERT_TRUE(WaitUntil([&] { return ServicesListening(); }));
    old_ = ProcessesUnder(root_.path());
  }

  void TearDown() override {
    if (::getuid() != 0) return;
    for (const Proc& p : ProcessesUnder(root_.path())) ::kill(p.pid, SIGKILL);
    ::unsetenv("GLIM_TEST_ROOT");
  }

  static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist";
  static constexpr const char* kAgentPlist = "/Library/LaunchAgents/com.tulvane.Velmoran_server.plist";

  static std::string fake(const char* tool) { return std::string(GLIM_FAKE_TOOLS_DIR) + "/" + tool; }

  std::string Installed(const std::string& inside) const {
    return root_("/Applications/Velmoran.app/").string() + inside;
  }

  // The limit only stops a hung script, within the test's own: an update whose
  // daemon never comes up waits out every pass of the script, slowly on a loaded machine.
  static libvelmoran::updater::CommandResult Run(const std::string& program,
                                                 const std::vector<std::string>& args) {
    return libvelmoran::updater::run_command(program, args, std::chrono::seconds(540));
  }

  static fs::path Bundle(const fs::path& parent, const std::string& version, const std::string& behaviour) {
    fs::create_directories(parent);
    const fs::path app = macos_signing::MakeAppBundle(
        parent.string(), {"Velmoran.app", "com.tulvane.velmoran", version, "160"});
    for (const char* exe : {"service", "Velmoran"})
      fs::copy_file(fake("velmoran_app"), app / "Contents/MacOS" / exe, fs::copy_options::overwrite_existing);
    fs::create_directories(app / "Contents/Resources");
    std::ofstream(app / "Contents/Resources/fake-behaviour") << behaviour;
    return app;
  }

  bool ServicesListening() const {
    if (!fs::is_socket(root_("/tmp/Velmoran-service/ipc_service"))) return false;
    for (uid_t uid : users_)
      if (!fs::is_socket(root_("/tmp/Velmoran-" + std::to_string(uid) + "/ipc"))) return false;
    return true;
  }

  // The running processes of one kind: "daemon", "agent" or "gui".
  std::vector<Proc> Running(const std::string& kind) const {
    std::vector<Proc> out;
    for (const Proc& p : ProcessesUnder(root_.path())) {
      const std::string second = p.args.size() > 1 ? p.args[1] : "";
      const bool is = kind == "daemon"  ? second == "--service"
                      : kind == "agent" ? second == "--server"
                                        : p.args.size() == 1 && p.args[0].ends_with("/MacOS/Velmoran");
      if (is) out.push_back(p);
    }
    return out;
  }

  // Whether the process is still among ours (its pid may have gone to another).
  bool StillRunning(pid_t pid) const {
    const auto now = ProcessesUnder(root_.path());
    return std::any_of(now.begin(), now.end(), [&](const Proc& p) { return p.pid == pid; });
  }

  bool WasRunningBefore(pid_t pid) const {
    return std::any_of(old_.begin(), old_.end(), [&](const Proc& p) { return p.pid == pid; });
  }

  // Stages the new release as the service does and runs the script to its end.
  void Install(const std::string& behaviour, const std::function<void(const fs::path&)>& edit = {}) {
    fs::create_directories(work_);
    fs::permissions(work_, fs::perms(0700));
    const fs::path copy = Bundle(work_, "1.6.0", behaviour);
    if (edit) edit(copy);
    fs::copy_file(root_(kDaemonPlist), work_ / "daemon_plist.bak");
    fs::copy_file(root_(kAgentPlist), work_ / "agent_plist.bak");
    PreparedInstall p;
    p.app_name = "Velmoran";
    p.work = work_.string();
    p.installed = root_("/Applications/Velmoran.app").string();
    p.copy = p.work + "/Velmoran.app";
    p.daemon_plist = root_(kDaemonPlist).string();
    p.agent_plist = root_(kAgentPlist).string();
    p.gui_uids = users_;
    // Every tool from the table, which points at the fakes.
    const ScriptTools tools = ScriptTools::standard();
    auto text = render_install_script(p, tools);
    ASSERT_TRUE(text) << text.error();
    const std::string script = p.work + "/velmoran_update.sh";
    libvelmoran::testing::write_text(script, *text);
    const auto ran = Run("/bin/bash", {script});
    ASSERT_TRUE(ran.started);
    exit_status_ = ran.exit_status;
  }

  std::string InstalledInfo() const {
    return libvelmoran::testing::read_text(Installed("Contents/Info.plist"));
  }

  TempRoot root_;
  // The users with a graphical login session; 0 is the login window.
  std::vector<uint32_t> users_ = {kGuiUser, kAgentUser};
  fs::path work_ = root_("/tmp/.velmoranupdate-root-run");
  std::vector<Proc> old_;
  int exit_status_ = -1;
};

TEST_F(InstallRun, AGoodUpdateRestartsEveryServiceFromTheNewBundleAndReopensTheApp) {
  const pid_t gui = StartAsUser(kGuiUser, Installed("Contents/MacOS/Velmoran"));
  ASSERT_TRUE(WaitUntil([&] { return Running("gui").size() == 1; }));
  Install("");
  EXPECT_EQ(exit_status_, 0);
  EXPECT_NE(InstalledInfo().find("1.6.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(Installed("").substr(0, Installed("").size() - 1) + ".bak"));
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_FALSE(fs::exists(root_("/var/root/.velmoranupdate_failed")));
  // The plists are the new binary's, and the whole bundle is root's and not writable by others.
  EXPECT_EQ(libvelmoran::testing::read_text(root_(kDaemonPlist)).find("<!-- old -->"), std::string::npos);
  EXPECT_EQ(libvelmoran::testing::mode_of(Installed("Contents/MacOS/service")) & 07777, 0755u);
  EXPECT_EQ(libvelmoran::testing::owner_of(Installed("Contents/MacOS/service")), 0u);
  EXPECT_EQ(libvelmoran::testing::owner_of(Installed("Contents/Resources/release.txt")), 0u);

  // Daemon and agents are new processes of the new bundle, each as its user.
  const auto daemons = Running("daemon");
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(daemons[0].exe, Installed("Contents/MacOS/service"));
  EXPECT_EQ(daemons[0].uid, 0u);
  EXPECT_FALSE(WasRunningBefore(daemons[0].pid));
  std::set<uid_t> agent_users;
  for (const Proc& agent : Running("agent")) {
    EXPECT_EQ(agent.exe, Installed("Contents/MacOS/Velmoran"));
    EXPECT_FALSE(WasRunningBefore(agent.pid));
    agent_users.insert(agent.uid);
  }
  EXPECT_EQ(agent_users, (std::set<uid_t>{kGuiUser, kAgentUser}));
  EXPECT_EQ(Running("agent").size(), 2u);
  // The app is open again for the user who had it open, and only for them.
  EXPECT_FALSE(StillRunning(gui));
  ASSERT_TRUE(WaitUntil([&] { return !Running("gui").empty(); }));
  const auto guis = Running("gui");
  ASSERT_EQ(guis.size(), 1u);
  EXPECT_EQ(guis[0].uid, kGuiUser);
  EXPECT_EQ(guis[0].exe, Installed("Contents/MacOS/Velmoran"));
}

// Where an update fails: the staged bundle, the new binary, the daemon, the
// agents, or a backup that appears after the service's own check.
struct FailurePoint {
  const char* name;
  const char* behaviour;
  std::function<void(InstallRun&, const fs::path&)> edit;
  std::string line;
};

void PrintTo(const FailurePoint& point, std::ostream* os) {
  *os << point.name;
}

// Each failure point is a test of its own: an update and its rollback spawn
// many processes, and five in a row outlast the test time limit on a loaded machine.
class InstallFailure : public InstallRun, public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(InstallFailure, RollsBackToTheOldBundleAndServices) {
  const FailurePoint& c = GetParam();
  const auto before = ProcessesUnder(root_.path());
  const pid_t gui = StartAsUser(kGuiUser, Installed("Contents/MacOS/Velmoran"));
  ASSERT_TRUE(WaitUntil([&] { return Running("gui").size() == 1; }));
  Install(c.behaviour, c.edit ? [&](const fs::path& copy) { c.edit(*this, copy); }
                              : std::function<void(const fs::path&)>());
  EXPECT_EQ(exit_status_, 1);
  EXPECT_NE(InstalledInfo().find("1.5.1"), std::string::npos);
  const bool late_backup = fs::exists(root_("/Applications/Velmoran.app.bak"));
  EXPECT_TRUE(!late_backup || fs::is_empty(root_("/Applications/Velmoran.app.bak")));
  EXPECT_EQ(late_backup, c.line == "[root-update] backup mv failed, aborting");
  EXPECT_FALSE(fs::exists(root_("/Applications/Velmoran.app.failed-update")));
  EXPECT_TRUE(fs::exists(root_("/var/root/.velmoranupdate_failed")));
  for (const char* plist : {kDaemonPlist, kAgentPlist})
    EXPECT_NE(libvelmoran::testing::read_text(root_(plist)).find("<!-- old -->"), std::string::npos) << plist;
  const std::string log = libvelmoran::testing::read_text(work_ / "velmoran_root_update.log");
  EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[root-update] Rollback daemon and agents verified healthy\n"), std::string::npos)
      << log;

  // The old services run again, restarted, from the restored bundle; the app is not reopened.
  const auto daemons = Running("daemon");
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(daemons[0].exe, Installed("Contents/MacOS/service"));
  std::set<uid_t> agent_users;
  for (const Proc& agent : Running("agent")) {
    EXPECT_EQ(agent.exe, Installed("Contents/MacOS/Velmoran"));
    agent_users.insert(agent.uid);
    EXPECT_FALSE(
        std::any_of(before.begin(), before.end(), [&](const Proc& p) { return p.pid == agent.pid; }));
  }
  EXPECT_EQ(agent_users, (std::set<uid_t>{kGuiUser, kAgentUser}))
      << log << Run("/bin/ps", {"-eo", "pid,pgid,uid,stat,args"}).output;
  EXPECT_TRUE(ServicesListening());
  EXPECT_FALSE(StillRunning(gui));
  EXPECT_TRUE(Running("gui").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Points, InstallFailure,
    ::testing::Values(
        FailurePoint{"StageInvalid", "",
                     [](InstallRun&, const fs::path& copy) { fs::remove(copy / "Contents/MacOS/Velmoran"); },
                     "[root-update] staged bundle validation failed, aborting"},
        FailurePoint{"WritePlistsHangs",
                     "hang-write-plists",
                     {},
                     "[root-update] CRITICAL: new binary failed to write plists"},
        FailurePoint{"DaemonNeverReady",
                     "no-socket",
                     {},
                     "[root-update] CRITICAL: daemon failed readiness check, restoring"},
        FailurePoint{"AgentDoesNotComeBack",
                     "no-agent-socket",
                     {},
                     "[root-update] CRITICAL: agent bootstrap failed, rolling back"},
        // A backup that appears after the service's own check is neither moved into nor replaced.
        FailurePoint{"LateBackup", "",
                     [](InstallRun& t, const fs::path&) {
                       fs::create_directory(t.root_("/Applications/Velmoran.app.bak"));
                     },
                     "[root-update] backup mv failed, aborting"}),
    [](const ::testing::TestParamInfo<FailurePoint>& info) { return std::string(info.param.name); });

// Nobody logged in: the agent is the login window's, stopped and started in its
// own session and found by its process rather than a per-user job.
class LoginWindowInstallRun : public InstallRun {
 public:
  LoginWindowInstallRun() {
    users_ = {0};
    ::setenv("GLIM_FAKE_LOG", root_.path().c_str(), 1);
  }
  ~LoginWindowInstallRun() override { ::unsetenv("GLIM_FAKE_LOG"); }
};

TEST_F(LoginWindowInstallRun, TheLoginWindowAgentIsReplacedInItsOwnSession) {
  Install("");
  EXPECT_EQ(exit_status_, 0);
  EXPECT_NE(InstalledInfo().find("1.6.0"), std::string::npos);
  const auto agents = Running("agent");
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].uid, 0u);
  EXPECT_EQ(agents[0].exe, Installed("Contents/MacOS/Velmoran"));
  EXPECT_FALSE(WasRunningBefore(agents[0].pid));
  const std::string plist = root_(kAgentPlist).string();
  const std::string calls = libvelmoran::testing::read_text(root_("/calls.log"));
  for (const std::string& call :
       std::vector<std::string>{"launchctl\tunload\t-w\t-S\tLoginWindow\t" + plist,
                                "launchctl\tbootout\tlogin/100008/com.tulvane.Velmoran_server",
                                "launchctl\tload\t-w\t-S\tLoginWindow\t" + plist})
    EXPECT_NE(calls.find(call + "\n"), std::string::npos) << call;
  EXPECT_EQ(calls.find("\topen\t"), std::string::npos);
  EXPECT_EQ(calls.find("gui/0"), std::string::npos);
}

}  // namespace
