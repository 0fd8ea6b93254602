// The install script as the service writes it: filled only with checked values,
// every tool by absolute path, valid shell.
#include <libvelmoran/platform/macos/verified_dmg/install_script.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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

// The real script on a temporary root, as root, with a fake launchd whose daemon
// really runs and listens, and the application's own executables played by a
// fake that can misbehave.
class InstallRun : public ::testing::Test {
 public:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "the install script runs as root";
    auto table = macos_paths::ToolPaths::in_folder(GLIM_FAKE_TOOLS_DIR);
    table.mktemp = "/usr/bin/mktemp";
    table.chmod = "/bin/chmod";
    macos::set_system_layout(macos_paths::SystemRoot{root_.path().string()}, table);
    ::setenv("GLIM_TEST_ROOT", root_.path().c_str(), 1);
    fs::create_directories(root_("/var/root"));
    Bundle(root_("/Applications"), "1.5.1", "");
    Run(root_("/Applications/Velmoran.app/Contents/MacOS/service").string(), {"--write-plists"});
    for (const char* plist : {kDaemonPlist, kAgentPlist})
      std::ofstream(root_(plist), std::ios::app) << "<!-- old -->\n";
    ASSERT_EQ(Run(fake("launchctl"), {"load", "-w", root_(kDaemonPlist).string()}).exit_status, 0);
    old_pid_ = DaemonPid();
    ASSERT_FALSE(old_pid_.empty());
  }

  void TearDown() override {
    if (::getuid() != 0) return;
    Run(fake("launchctl"), {"bootout", "system/com.tulvane.Velmoran_service"});
    ::unsetenv("GLIM_TEST_ROOT");
  }

  static constexpr const char* kDaemonPlist = "/Library/LaunchDaemons/com.tulvane.Velmoran_service.plist";
  static constexpr const char* kAgentPlist = "/Library/LaunchAgents/com.tulvane.Velmoran_server.plist";

  static std::string fake(const char* tool) { return std::string(GLIM_FAKE_TOOLS_DIR) + "/" + tool; }

  static libvelmoran::updater::CommandResult Run(const std::string& program,
                                                 const std::vector<std::string>& args) {
    return libvelmoran::updater::run_command(program, args, std::chrono::seconds(120));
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

  // The pid of the running daemon job, or empty.
  std::string DaemonPid() {
    const auto printed = Run(fake("launchctl"), {"print", "system/com.tulvane.Velmoran_service"});
    const auto at = printed.output.find("pid = ");
    if (printed.output.find("state = running") == std::string::npos || at == std::string::npos) return {};
    return printed.output.substr(at + 6, printed.output.find('\n', at) - at - 6);
  }

  // Stages the new release as the service does and runs the script to its end.
  void Install(const std::string& behaviour) {
    fs::create_directories(work_);
    fs::permissions(work_, fs::perms(0700));
    Bundle(work_, "1.6.0", behaviour);
    fs::copy_file(root_(kDaemonPlist), work_ / "daemon_plist.bak");
    fs::copy_file(root_(kAgentPlist), work_ / "agent_plist.bak");
    PreparedInstall p;
    p.app_name = "Velmoran";
    p.work = work_.string();
    p.installed = root_("/Applications/Velmoran.app").string();
    p.copy = p.work + "/Velmoran.app";
    p.daemon_plist = root_(kDaemonPlist).string();
    p.agent_plist = root_(kAgentPlist).string();
    ScriptTools tools;
    for (auto [field, name] : {std::pair{&tools.launchctl, "launchctl"},
                               {&tools.pgrep, "pgrep"},
                               {&tools.ditto, "ditto"},
                               {&tools.open, "open"},
                               {&tools.chown, "chown"},
                               {&tools.xattr, "xattr"},
                               {&tools.sleep, "sleep"}})
      *field = fake(name);
    auto text = render_install_script(p, tools);
    ASSERT_TRUE(text) << text.error();
    const std::string script = p.work + "/velmoran_update.sh";
    libvelmoran::testing::write_text(script, *text);
    const auto ran = Run("/bin/bash", {script});
    ASSERT_TRUE(ran.started);
    exit_status_ = ran.exit_status;
  }

  std::string InstalledInfo() {
    return libvelmoran::testing::read_text(root_("/Applications/Velmoran.app/Contents/Info.plist"));
  }

  TempRoot root_;
  fs::path work_ = root_("/tmp/.velmoranupdate-root-run");
  std::string old_pid_;
  int exit_status_ = -1;
};

TEST_F(InstallRun, AGoodUpdateIsSwappedAndTheDaemonComesBack) {
  Install("");
  EXPECT_EQ(exit_status_, 0);
  EXPECT_NE(InstalledInfo().find("1.6.0"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_("/Applications/Velmoran.app.bak")));
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_FALSE(fs::exists(root_("/var/root/.velmoranupdate_failed")));
  // The plists are the new binary's, and the whole bundle is root's and not writable by others.
  EXPECT_EQ(libvelmoran::testing::read_text(root_(kDaemonPlist)).find("<!-- old -->"), std::string::npos);
  const auto service = root_("/Applications/Velmoran.app/Contents/MacOS/service");
  EXPECT_EQ(libvelmoran::testing::mode_of(service) & 07777, 0755u);
  EXPECT_EQ(libvelmoran::testing::owner_of(service), 0u);
  const std::string pid = DaemonPid();
  EXPECT_FALSE(pid.empty());
  EXPECT_NE(pid, old_pid_);
}

TEST_F(InstallRun, FailurePointsRollBackToTheOldBundle) {
  const struct {
    const char* behaviour;
    std::string line;
    bool leftover_backup = false;  // one appears after the service's own check
  } cases[] = {
      {"hang-write-plists", "[root-update] CRITICAL: new binary failed to write plists"},
      {"no-socket", "[root-update] CRITICAL: daemon failed readiness check, restoring"},
      {"", "[root-update] backup mv failed, aborting", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(work_);
    fs::remove(root_("/var/root/.velmoranupdate_failed"));
    if (c.leftover_backup) fs::create_directory(root_("/Applications/Velmoran.app.bak"));
    Install(c.behaviour);
    EXPECT_EQ(exit_status_, 1) << c.behaviour;
    EXPECT_NE(InstalledInfo().find("1.5.1"), std::string::npos) << c.behaviour;
    // A leftover backup is neither moved into nor replaced.
    EXPECT_EQ(fs::exists(root_("/Applications/Velmoran.app.bak")), c.leftover_backup) << c.behaviour;
    if (c.leftover_backup) {
      EXPECT_TRUE(fs::is_empty(root_("/Applications/Velmoran.app.bak")));
    }
    fs::remove(root_("/Applications/Velmoran.app.bak"));
    EXPECT_FALSE(fs::exists(root_("/Applications/Velmoran.app.failed-update"))) << c.behaviour;
    EXPECT_TRUE(fs::exists(root_("/var/root/.velmoranupdate_failed"))) << c.behaviour;
    for (const char* plist : {kDaemonPlist, kAgentPlist})
      EXPECT_NE(libvelmoran::testing::read_text(root_(plist)).find("<!-- old -->"), std::string::npos)
          << c.behaviour << " " << plist;
    const std::string log = libvelmoran::testing::read_text(work_ / "velmoran_root_update.log");
    EXPECT_NE(log.find(c.line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[root-update] Rollback daemon and agents verified healthy\n"), std::string::npos)
        << log;
    EXPECT_FALSE(DaemonPid().empty()) << c.behaviour;  // the old daemon runs again
  }
}

}  // namespace
