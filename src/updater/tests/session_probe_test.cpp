// The active-session probe against real user servers on real sockets: who is
// asked, and every way an answer can fail to prove that nobody is served.
#include <libvelmoran/updater/session_probe.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include <libvelmoran/platform/macos/testing/test_root.h>
#include <vumo_common/config/files.h>
#include <vumo_common/log.h>

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawn so that the
// servers inherit this test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace libvelmoran::updater;
using libvelmoran::testing::TempRoot;

constexpr uid_t kNobody = 65534;

// who, id and launchctl as a table.
struct FakeSessions {
  // By default who starts, exits with 0 and prints nothing, which means nobody is logged in.
  CommandResult who{true, 0, ""};
  std::map<std::string, std::string> ids;  // user -> output of id -u
  std::set<std::string> gui;               // "gui/<uid>" that launchctl prints
  std::vector<std::string> calls;

  // The returned function captures this, so the FakeSessions object must outlive every use of the
  // runner.
  CommandRunner runner() {
    return [this](const std::string& program, const std::vector<std::string>& args) {
      const std::string name = program.substr(program.rfind('/') + 1);
      // Only the last argument is recorded, so "id -u ann" is stored as "id ann".
      calls.push_back(name + (args.empty() ? "" : " " + args.back()));
      // A program named without a full path gets the empty result that also stands for a tool that
      // cannot start, so a lookup through PATH would show up as a failure.
      if (program.front() != '/') return CommandResult{};
      if (name == "who") return who;
      if (name == "id") {
        auto it = ids.find(args.at(1));
        return it == ids.end() ? CommandResult{true, 1, ""} : CommandResult{true, 0, it->second};
      }
      // Exit status 0 says the domain exists and 113 that it does not. There is no output, so the
      // status alone has to decide.
      if (name == "launchctl") return CommandResult{true, gui.count(args.at(1)) ? 0 : 113, ""};
      return CommandResult{};
    };
  }
};

TEST(SessionUids, WhoIdLaunchctlAndTheConsole) {
  TempRoot root;
  // Users from who count only with a gui domain, and the list falls back to {0} when nobody
  // qualifies. A console user 501 needs a domain as well, while console user 0 is listed without
  // one. In the "unparsable id" row gui/0 exists, so reading "abc" as 0 would wrongly add 0 to the
  // result.
  const struct {
    const char* name;
    std::string who;
    std::map<std::string, std::string> ids;
    std::set<std::string> gui;
    std::optional<uid_t> console;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"nobody logged in", "", {}, {}, 0, {0}},
      {"no console device either", "", {}, {}, std::nullopt, {0}},
      {"two gui users",
       "bob console\r\nann ttys001\n",
       {{"ann", "501\n"}, {"bob", " 502 "}},
       {"gui/501", "gui/502"},
       0,
       {0, 501, 502}},
      {"terminal-only user", "carl ttys002\n", {{"carl", "503"}}, {}, std::nullopt, {0}},
      {"unparsable id",
       "dan x\neve y\nfay z\n",
       {{"dan", "abc"}, {"eve", "-5"}, {"fay", "+504"}},
       {"gui/504", "gui/0"},
       std::nullopt,
       {504}},
      {"console user with a gui domain", "", {}, {"gui/501"}, 501, {501}},
      {"console user without one", "", {}, {}, 501, {0}},
      {"blank lines", "\n   \n", {}, {}, std::nullopt, {0}},
  };
  for (const auto& c : cases) {
    // The console user comes from the temporary root and not from the runner, so it has to be set
    // again for each row.
    root.set_console_user(c.console);
    FakeSessions fake;
    fake.who.output = c.who;
    fake.ids = c.ids;
    fake.gui = c.gui;
    EXPECT_EQ(list_gui_session_uids(fake.runner()), c.expected) << c.name;
  }

  // Three terminals: resolved three times, listed once.
  root.set_console_user(std::nullopt);
  FakeSessions fake;
  fake.who.output = "ann ttys001\nann ttys002\nann ttys003\n";
  fake.ids = {{"ann", "501"}};
  fake.gui = {"gui/501"};
  EXPECT_EQ(list_gui_session_uids(fake.runner()), std::vector<uint32_t>{501});
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "id ann"), 3);

  // who cannot start: only the console is consulted.
  root.set_console_user(0);
  FakeSessions broken;
  broken.who = CommandResult{};
  EXPECT_EQ(list_gui_session_uids(broken.runner()), std::vector<uint32_t>{0});
}

TEST(SessionUids, TheRealRunnerCapturesAndBounds) {
  auto echo = run_command("/bin/echo", {"-n", "501"});
  EXPECT_TRUE(echo.started);
  EXPECT_EQ(echo.exit_status, 0);
  EXPECT_EQ(echo.output, "501");
  EXPECT_EQ(run_command("/bin/false", {}).exit_status, 1);
  EXPECT_FALSE(run_command("/no/such/tool", {}).started);
  // The command would run for 30 s but gets 50 ms. A command that is cut off reports that it
  // started, with status -1, which keeps it apart from one that never started.
  auto hung = run_command("/bin/sleep", {"30"}, std::chrono::milliseconds(50));
  EXPECT_TRUE(hung.started);
  EXPECT_EQ(hung.exit_status, -1);
}

// A user server run from `program`, listening on the user's socket.
class UserServer {
 public:
  // Starts the server with its standard output on a pipe and returns once it has written something
  // or has ended. The optional uid is passed as a last argument.
  UserServer(const std::string& program, const std::string& socket, const std::string& mode,
             std::optional<uid_t> as = std::nullopt) {
    int out[2];
    // O_CLOEXEC closes both pipe ends in the child, and only the copy made on descriptor 1
    // survives. The pipe therefore reaches its end when the server exits.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{program, socket, mode};
    if (as) args.push_back(std::to_string(*as));
    // The pointers refer to the strings inside args, so args must not change before the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid undefined on failure. Setting it
    // to -1 keeps the destructor from signalling an unrelated process.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // This process has already closed its own write end. If the server dies early, poll wakes up
    // and read returns 0, so ready_ stays false instead of the test hanging.
    pollfd p{out[0], POLLIN, 0};
    char buffer[16] = {};
    // Without a time limit: the server writes once it listens, or its end of the pipe closes.
    ready_ = pid_ > 0 && ::poll(&p, 1, -1) == 1 && ::read(out[0], buffer, sizeof buffer) > 0;
    ::close(out[0]);
  }
  // Waiting after the kill makes sure the old server is gone before the next one starts on the
  // same socket path.
  ~UserServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A constructor cannot use the fatal assertions, so each test asserts this before it probes.
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

class Probe : public ::testing::Test {
 protected:
  // With the console user set to 0 and nobody in who, the probe has exactly one user to ask, uid
  // 0. The fake server is copied to the path where the probe expects the installed app.
  Probe() {
    root_.set_console_user(0);
    fs::create_directories(fs::path(installed_).parent_path());
    fs::copy_file(GLIM_FAKE_USER_SERVER_BIN, installed_);
    fs::permissions(installed_, fs::perms(0755));
  }

  // The uid's socket folder, writable by whoever the server runs as.
  std::string Socket(uint32_t uid) {
    const std::string dir =
        root_("/tmp").string() + "/" + vumo_common::config::config_app_name() + "-" + std::to_string(uid);
    // The mode is set separately because create_directories is subject to the umask, which could
    // keep a server running as another user from creating its socket here.
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    return dir + "/ipc";
  }

  // The outcome and the one warning line, if any. A server that answers may take
  // its time on a loaded machine; the short limit is for the one that never does.
  std::pair<bool, std::string> Run(FakeSessions& sessions, ProbeLimits limits = {60000, 60000}) {
    vumo_common::log::CaptureSink capture;
    const bool idle = probe_active_sessions(sessions.runner(), limits);
    std::string warning;
    // Warnings are joined without a separator, so a second one would break the exact comparisons
    // in the tests.
    for (const auto& line : capture.lines()) {
      if (line.target == kLogTarget && line.level == vumo_common::log::Level::Warn) warning += line.message;
    }
    return {idle, warning};
  }

  TempRoot root_;
  // Declared after root_, so the path is asked for when the temporary root already exists.
  std::string installed_ = expected_user_server_executable();
};

TEST_F(Probe, AnswersOfASingleUser) {
  const std::string deferring =
      "[root-update] Unable to determine active connection state; deferring update: ";
  // Only a clear "idle" answer lets the update go on. "busy" is a known state and defers without a
  // warning; an unexpected, cut-off or missing answer defers with one.
  const struct {
    const char* mode;
    bool idle;
    std::string warning;
  } cases[] = {
      {"idle", true, ""},
      {"busy", false, ""},
      {"absent", false, deferring + "unexpected active-connection IPC response for uid 0"},
      {"other", false, deferring + "unexpected active-connection IPC response for uid 0"},
      {"close", false, deferring + "active-connection IPC closed for uid 0"},
      {"silent", false, deferring + "active-connection IPC failed for uid 0: deadline has elapsed"},
  };
  for (const auto& c : cases) {
    UserServer server(installed_, Socket(0), c.mode);
    ASSERT_TRUE(server.ready()) << c.mode;
    FakeSessions nobody;
    // The mode is a C string, so it is compared through std::string; comparing two pointers would
    // test addresses. Only the second limit is shortened, so connecting still has the full minute.
    auto [idle, warning] = c.mode == std::string("silent") ? Run(nobody, {60000, 50}) : Run(nobody);
    EXPECT_EQ(idle, c.idle) << c.mode;
    EXPECT_EQ(warning, c.warning) << c.mode;
  }

  // Nobody listening at all.
  FakeSessions nobody;
  // The last server was killed at the end of its loop pass, so the connection itself fails. Only
  // the start of the warning is compared, because the system's own error text follows.
  auto [idle, warning] = Run(nobody);
  EXPECT_FALSE(idle);
  EXPECT_TRUE(warning.starts_with(deferring + "IPC connection failed for uid 0: ")) << warning;
}

TEST_F(Probe, OnlyTheUsersOwnInstalledAppIsBelieved) {
  const std::string rejected =
      "[root-update] Unable to determine active connection state; deferring update: IPC connection failed "
      "for "
      "uid 0: Rejected user IPC peer for uid 0";
  FakeSessions nobody;
  {
    // The right program, run by another user.
    UserServer server(installed_, Socket(0), "idle", kNobody);
    ASSERT_TRUE(server.ready());
    // The path is the right one, so the refusal comes from the uid the server runs under.
    EXPECT_EQ(Run(nobody), std::make_pair(false, rejected));
  }
  {
    // A copy of the app started from another folder.
    const std::string copy = root_("/elsewhere/Velmoran").string();
    fs::create_directories(fs::path(copy).parent_path());
    // The copy has the same bytes as the installed file, so its refusal shows that the location
    // counts and not just the contents.
    fs::copy_file(installed_, copy);
    UserServer server(copy, Socket(0), "idle");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(nobody), std::make_pair(false, rejected));
  }
  {
    // Started through a link that resolves to the installed executable.
    const std::string link = root_("/links/Velmoran").string();
    fs::create_directories(fs::path(link).parent_path());
    // The counterpart to the copy: the path used to start the server differs, but the file that
    // runs is the installed one, so its answer is accepted.
    fs::create_symlink(installed_, link);
    UserServer server(link, Socket(0), "idle");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(Run(nobody), std::make_pair(true, std::string()));
  }
}

TEST_F(Probe, UsersAreAskedInOrderUntilOneIsBusy) {
  FakeSessions two;
  two.who.output = "ann console\nbob ttys001\n";
  two.ids = {{"ann", "501"}, {"bob", "502"}};
  two.gui = {"gui/501", "gui/502"};
  // Without a console user only 501 and 502 are asked, and uid 0, which has no server here, stays
  // out of the list.
  root_.set_console_user(std::nullopt);

  // 501 is busy: 502 is never asked, so its missing server does not matter.
  {
    UserServer ann(installed_, Socket(501), "busy", 501);
    ASSERT_TRUE(ann.ready());
    // The empty warning is the proof: asking 502 would have failed to connect and logged a line.
    EXPECT_EQ(Run(two), std::make_pair(false, std::string()));
  }
  // The earlier server for 501 ended with its block, so a new one can listen on the same path.
  // Each server runs under the uid it answers for, as the peer check demands.
  UserServer ann(installed_, Socket(501), "idle", 501);
  UserServer bob(installed_, Socket(502), "idle", 502);
  ASSERT_TRUE(ann.ready() && bob.ready());
  // The result is idle only because both users say so.
  EXPECT_EQ(Run(two), std::make_pair(true, std::string()));
}

}  // namespace
