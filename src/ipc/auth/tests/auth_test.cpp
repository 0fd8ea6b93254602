/*
 * Checks who may connect and write on the protected channels, using real files, sockets and
 * processes. The path rule is tried on files in a temporary root, and the socket fixture accepts
 * connections from child processes, so that credentials and executables come from the kernel. A
 * helper process that changes its program on demand shows when an earlier check stops counting.
 * Refusals are read back from a captured log, and the last tests cover reused pids and the reading
 * of start times.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/ipc/auth/testing/refusal_gates_reset.h>
#include <libvelmoran/platform/macos/process.h>
#include <vumo_common/log.h>

#include <libvelmoran/platform/macos/testing/test_root.h>

namespace libvelmoran::ipc::auth {
namespace {

namespace fs = std::filesystem;
using libvelmoran::testing::PeerProcess;
using libvelmoran::testing::PeerSpec;
using libvelmoran::testing::TempRoot;

// A bundle folder with the service, an app sibling and strangers, as real files.
class ExecutableRule : public ::testing::Test {
 protected:
  void SetUp() override {
    macos_ = root_("/Applications/Velmoran.app/Contents/MacOS");
    fs::create_directories(macos_);
    fs::create_directories(root_("/elsewhere"));
    // "VELMORAN" differs from the app name "Velmoran" in case only and must still count as the
    // sibling; "service2" and "other" must not.
    for (const char* name : {"service", "VELMORAN", "service2", "other"})
      libvelmoran::testing::write_text(macos_ / name, name);
    libvelmoran::testing::write_text(root_("/elsewhere/Velmoran"), "x");
    // The hard link shares the service's device and inode, so it counts as the same file. The copy
    // has equal content but its own inode, so it does not.
    fs::create_hard_link(macos_ / "service", root_("/elsewhere/hardlink"));
    fs::copy_file(macos_ / "service", root_("/elsewhere/copy"));
  }
  TempRoot root_;
  fs::path macos_;
};

TEST_F(ExecutableRule, SameFileOrSiblingOnTheServiceChannelOnly) {
  const std::string service = (macos_ / "service").string();
  // Off "_service" only the same file passes, which is why VELMORAN fails on "_uinput_1". On
  // "_service" the folder must be shared and both names must be the app's or "service": VELMORAN
  // and service pass either way round, /elsewhere/Velmoran fails on its folder, and an own
  // executable called "other" fails although the peer's name is right.
  struct Case {
    std::string peer, own, postfix;
    bool allowed;
  } cases[] = {
      {service, service, "_uinput_1", true},
      {macos_.string() + "//service", service, "_uinput_1", true},
      {root_("/elsewhere/hardlink").string(), service, "_uinput_1", true},
      {root_("/elsewhere/copy").string(), service, "_service", false},
      {(macos_ / "VELMORAN").string(), service, "_service", true},
      {(macos_ / "VELMORAN").string(), service, "_uinput_1", false},
      {service, (macos_ / "VELMORAN").string(), "_service", true},
      {(macos_ / "service2").string(), service, "_service", false},
      {root_("/elsewhere/Velmoran").string(), service, "_service", false},
      {(macos_ / "VELMORAN").string(), (macos_ / "other").string(), "_service", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executable_allowed(c.peer, c.own, c.postfix, "Velmoran"), c.allowed)
        << c.peer << " vs " << c.own << " on " << c.postfix;
  }
}

TEST_F(ExecutableRule, SameFileNeedsBothToExistUnlessThePathsAreEqual) {
  // Both paths split into "/", "a", "b" and "c", so they are equal without any file being looked
  // up.
  EXPECT_TRUE(same_file("/a//b/./c/", "/a/b/c"));
  // ".." is kept as a component, because dropping it together with "b" would be wrong if "b" were
  // a link. The answer then rests on stat, which fails for paths that do not exist.
  EXPECT_FALSE(same_file("/a/b/../c", "/a/c"));
  EXPECT_FALSE(same_file(root_("/missing").string(), (macos_ / "service").string()));
  EXPECT_FALSE(same_file((macos_ / "service").string(), root_("/missing").string()));
}

TEST(FileNameMatches, AsciiCaseOnly) {
  EXPECT_TRUE(file_name_matches(std::string("VelMoran"), std::string("velmoran")));
  EXPECT_FALSE(file_name_matches(std::string("Velmoran"), std::nullopt));
  // Only A to Z are folded; other bytes must match exactly, and the second ones here differ.
  EXPECT_FALSE(file_name_matches(std::string("\xc3\x89"), std::string("\xc3\xa9")));
  EXPECT_FALSE(file_name_matches(std::string("service"), std::string("service2")));
}

// A real listening socket; each test's peers connect to it as real processes.
class PeerAuthorisation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The gates outlive a test. Without the reset, a refusal logged by an earlier test could hold
    // back the line that this one expects for up to 5 seconds.
    reset_refusal_gates();
    socket_path_ = root_("/tmp/peer.sock").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The last byte is left out of the copy and stays zero from the initialiser, so the path is
    // terminated whatever its length.
    std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    ::chmod(socket_path_.c_str(), 0666);
  }
  void TearDown() override { ::close(listener_); }

  // Connects a peer and asks whether it may talk on the channel.
  bool authorised(PeerSpec setup, const std::string& postfix = "_service") {
    // A connection to a Unix stream socket completes once it is queued, so waiting for it first
    // means that accept4 finds it there. The peer lives until this method returns, which keeps its
    // pid and executable readable during the check.
    PeerProcess peer(socket_path_, std::move(setup));
    EXPECT_TRUE(peer.wait_connected());
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const bool allowed = authorize_ipc_peer(fd, postfix);
    ::close(fd);
    return allowed;
  }

  TempRoot root_;
  std::string socket_path_;
  int listener_ = -1;
};

TEST_F(PeerAuthorisation, UserRule) {
  vumo_common::log::CaptureSink log;
  // Root passes with or without a console user; another user passes only as the console user. The
  // peers name no program of their own and meet the executable rule, so the uid alone decides.
  struct Case {
    std::optional<uid_t> console;
    std::optional<uid_t> peer;  // none: root
    bool allowed;
  } cases[] = {
      {4242, std::nullopt, true},
      {4242, 4242, true},
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    root_.set_console_user(c.console);
    EXPECT_EQ(authorised({c.peer, {}}), c.allowed);
  }
  // Accepted peers leave no line, so whatever the log holds after this comes from the refusal
  // below.
  EXPECT_TRUE(log.lines().empty());

  root_.set_console_user(4242);
  EXPECT_FALSE(authorised({4343, {}}));
  EXPECT_TRUE(
      log.contains("Rejected unauthorized connection on protected service-scoped IPC channel: "
                   "postfix=_service, peer_uid=Some(4343), active_uid=Some(4242)",
                   kLogTarget));
}

TEST_F(PeerAuthorisation, UnreadableConsoleRefusesEveryoneButRoot) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(std::nullopt);
  // With no console user there is no uid to compare 4242 with, and the refusal line writes the
  // missing value as None.
  EXPECT_FALSE(authorised({4242, {}}));
  EXPECT_TRUE(log.contains("peer_uid=Some(4242), active_uid=None"));
}

TEST_F(PeerAuthorisation, UserRefusalsAreLoggedOncePerInterval) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(4242);
  // The first refusal passes the gate; the other three fall within its 5 seconds and are only
  // counted.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(authorised({4343, {}}));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PeerAuthorisation, AnotherProgramOfTheRightUserIsRefused) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(4242);
  // The uid is the console user's, so the user rule passes and the refusal comes from the
  // executable.
  EXPECT_FALSE(authorised({4242, "/bin/sleep"}));
  EXPECT_TRUE(
      log.contains("Rejected unauthorized connection on protected service-scoped IPC channel due to "
                   "executable mismatch: postfix=_service"));
  EXPECT_TRUE(log.contains("Peer executable path mismatch on ipc channel '_service'"));
  // The path is logged with its links resolved, so this expects a system where /bin leads to
  // /usr/bin.
  EXPECT_TRUE(log.contains("peer_exe='/usr/bin/sleep'"));
  // Root is held to the executable rule as well.
  EXPECT_FALSE(authorised({std::nullopt, "/bin/sleep"}, "_uinput_7"));
}

// Root's log gets one line however the program is named: a line break in the
// name is written escaped, not as the start of a forged line.
TEST_F(PeerAuthorisation, AProgramNameWithALineBreakGivesOneEscapedLine) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(4242);
  const fs::path program = root_("/tmp/sleep\n[2025-01-01 00:00:00.000000 +00:00] INFO [x:1] forged");
  fs::copy_file("/bin/sleep", program);
  // The peer runs as uid 4242, not as the owner of the file, so it needs the execute permission
  // for others.
  fs::permissions(program, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  EXPECT_FALSE(authorised({4242, program.string()}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The expected text holds a backslash and an "n" where the file name has a real line break.
  EXPECT_NE(lines[0].message.find("/tmp/sleep\\n[2025-01-01 00:00:00.000000 +00:00] INFO [x:1] forged'"),
            std::string::npos)
      << lines[0].message;
  EXPECT_EQ(lines[0].message.find('\n'), std::string::npos);
}

// A process that waits for a byte on a pipe, then becomes /bin/sleep; first it
// connects to the socket, when given one.
class Changeling {
 public:
  // Connected to socket_path, when given, it writes `words` there at once.
  explicit Changeling(const std::string& socket_path = {}, const std::string& words = {}) {
    // Close-on-exec drops the child's pipe ends when it becomes /bin/sleep. A constructor cannot
    // use the ASSERT macros, hence the abort.
    if (::pipe2(go_, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!socket_path.empty()) {
        // Unlike the pipe, this socket is not close-on-exec, so the connection stays open across
        // the change of program. The child leaves through _exit on failure, so it never runs the
        // test program's exit handlers or goes on with its tests.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
        if (!words.empty() && ::write(fd, words.data(), words.size()) != static_cast<ssize_t>(words.size()))
          ::_exit(5);
      }
      // Until the byte arrives the child is a plain fork, still running the test's own executable,
      // and so it passes the executable rule.
      char c;
      (void)!::read(go_[0], &c, 1);
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(3);
    }
    ::close(go_[0]);
  }
  // SIGKILL ends the child whether it is waiting or sleeping. Its pid cannot be reused until
  // waitpid has reaped it.
  ~Changeling() {
    ::close(go_[1]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int32_t pid() const { return pid_; }
  // Lets it become /bin/sleep and waits until it has.
  bool change() {
    (void)!::write(go_[1], "x", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The exec happens some time after the byte is written, and this link names the new program
    // only once it has taken effect. A result of true therefore means that later checks see
    // /bin/sleep. If the exec fails, the link never matches and the deadline gives false.
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    std::error_code ec;
    while (fs::read_symlink(exe, ec) != fs::canonical("/bin/sleep")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ::poll(nullptr, 0, 5);
    }
    return true;
  }

 private:
  int go_[2];
  pid_t pid_ = -1;
};

TEST_F(PeerAuthorisation, EveryWriterIsCheckedAsTheKernelNamedIt) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(4242);
  const int32_t self = ::getpid();
  Changeling stranger;
  ASSERT_TRUE(stranger.change());
  struct Case {
    // The credentials are handed in directly, so the uid need not be the one the process really
    // has. A missing or foreign uid fails the user rule; a missing pid, the stranger's program and
    // a pid above any that Linux hands out fail the executable check.
    platform::macos::PeerCredentials sender;
    bool allowed;
  } cases[] = {
      {{self, 0}, true},          {{self, 4242}, true},          {{self, 4343}, false},
      {{std::nullopt, 0}, false}, {{self, std::nullopt}, false}, {{stranger.pid(), 0}, false},
      {{0x3ffffff0, 0}, false},
  };
  for (const auto& c : cases) {
    // A new authoriser for each case, so that no writer remembered from an earlier one can affect
    // the answer.
    SenderAuthoriser authorise("_service");
    EXPECT_EQ(authorise(c.sender), c.allowed)
        << optional_text(c.sender.pid) << " " << optional_text(c.sender.uid);
  }
  EXPECT_TRUE(
      log.contains("Rejected data from unauthorized sender on protected service-scoped IPC channel: "
                   "postfix=_service, sender_pid=Some(" +
                   std::to_string(self) + "), sender_uid=Some(4343), active_uid=Some(4242)"));
  EXPECT_TRUE(
      log.contains("due to executable mismatch: postfix=_service, sender_pid=None, "
                   "err=Failed to resolve peer pid on ipc channel '_service'"));
}

TEST_F(PeerAuthorisation, AWriterThatBecomesAnotherProgramIsCheckedAgain) {
  Changeling writer;
  SenderAuthoriser authorise("_uinput_1");
  // Until it changes it runs this very executable.
  EXPECT_TRUE(authorise({writer.pid(), 0}));
  // Answered from the record of the first call: uid, start time and executable link are all
  // unchanged.
  EXPECT_TRUE(authorise({writer.pid(), 0}));
  ASSERT_TRUE(writer.change());
  // An exec keeps both the pid and the start time, so only the changed link shows that the record
  // no longer holds. The record is dropped and the full check refuses /bin/sleep.
  EXPECT_FALSE(authorise({writer.pid(), 0}));
}

// The check made when it connected spares only the first look at its executable.
TEST_F(PeerAuthorisation, AnAuthorisedPeerThatBecomesAnotherProgramIsCheckedAgain) {
  Changeling peer(socket_path_);
  struct pollfd waiting {
    listener_, POLLIN, 0
  };
  // Waits at most 10 seconds for the connection, so a child that failed to connect fails the test
  // here instead of blocking accept4.
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  SenderAuthoriser senders("_service");
  // Success records the peer's pid, uid, start time and executable link in `senders`, which is
  // what the next call is compared with. The socket is not needed after that.
  EXPECT_TRUE(authorize_ipc_peer(fd, "_service", &senders));
  ::close(fd);
  EXPECT_TRUE(senders({peer.pid(), 0}));
  ASSERT_TRUE(peer.change());
  EXPECT_FALSE(senders({peer.pid(), 0}));
}

// What it wrote before the check at connection is covered by that check, even
// once the program has changed since; nothing it writes later is.
TEST_F(PeerAuthorisation, TheCheckAtConnectionCoversOnlyWhatWasWrittenBeforeIt) {
  Changeling peer(socket_path_, "early");
  Changeling stranger;
  ASSERT_TRUE(stranger.change());
  struct pollfd waiting {
    listener_, POLLIN, 0
  };
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  struct pollfd written {
    fd, POLLIN, 0
  };
  // The check counts only bytes already queued on the socket, so the five of "early" must have
  // arrived before it runs.
  ASSERT_EQ(::poll(&written, 1, 10000), 1);
  SenderAuthoriser senders("_service");
  platform::macos::PeerCredentials seen;
  EXPECT_TRUE(authorize_ipc_peer(fd, "_service", &senders, &seen));
  ::close(fd);
  EXPECT_EQ(seen.pid, peer.pid());
  EXPECT_EQ(senders.covered(), 5u);
  ASSERT_TRUE(peer.change());

  // Another writer's bytes are never covered, and end the cover.
  SenderAuthoriser copy = senders;
  // Made on a copy, so the cover in `senders` stays at 5. The stranger's pid does not match, which
  // sets the copy's cover to 0; the peer's 3 bytes would have fitted before, but now get a full
  // check and fail, as the peer runs /bin/sleep.
  EXPECT_FALSE(copy({stranger.pid(), 0}, 2));
  EXPECT_FALSE(copy({peer.pid(), 0}, 3));

  // Takes 2 of the 5 covered bytes and leaves 3, with no look at the program that the peer runs
  // now.
  EXPECT_TRUE(senders({peer.pid(), 0}, 2));
  EXPECT_FALSE(senders({peer.pid(), 0}, 4));  // one byte past what was written before
  EXPECT_EQ(senders.covered(), 0u);
  // A single byte would have fitted in the 3 that were left, but the oversized piece ended the
  // cover for good.
  EXPECT_FALSE(senders({peer.pid(), 0}, 1));
}

// Floods of each kind of refusal: one line per kind, none hiding another.
TEST_F(PeerAuthorisation, EachCauseOfRefusalHasItsOwnLogGate) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(4242);
  Changeling stranger;
  ASSERT_TRUE(stranger.change());
  SenderAuthoriser authorise("_service");
  // Each round causes one refusal of every kind, twelve in all, and the log must end up with four
  // lines. The rounds have to finish within the gates' 5 seconds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(authorised({4343, {}}));
    EXPECT_FALSE(authorised({std::nullopt, "/bin/sleep"}));
    EXPECT_FALSE(authorise({::getpid(), 4343}));
    EXPECT_FALSE(authorise({stranger.pid(), 0}));
  }
  // The prefixes for a refused user end in "channel: " and those for a refused executable go on
  // with "due to", so no line can match two of them.
  const std::string causes[] = {
      "Rejected unauthorized connection on protected service-scoped IPC channel: ",
      "Rejected unauthorized connection on protected service-scoped IPC channel due to executable mismatch: ",
      "Rejected data from unauthorized sender on protected service-scoped IPC channel: ",
      "Rejected data from unauthorized sender on protected service-scoped IPC channel due to executable "
      "mismatch: ",
  };
  const auto lines = log.lines();
  EXPECT_EQ(lines.size(), std::size(causes));
  for (const auto& cause : causes) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const auto& line) { return line.message.starts_with(cause); }),
              1)
        << cause;
  }
}

TEST(ProcessPath, ReusedPidIsRefused) {
  namespace platform = libvelmoran::platform::macos;
  const pid_t self = ::getpid();
  const auto started = platform::process_start_ticks(self);
  ASSERT_TRUE(started);
  auto own = process_path_from_pid(self, platform::boot_ticks_now());
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, fs::canonical("/proc/self/exe").string());
  // A connection made before this process started cannot have been made by it.
  auto reused = process_path_from_pid(self, *started - 1);
  ASSERT_FALSE(reused);
  EXPECT_NE(reused.error().find("was reused"), std::string::npos);
  // Without a connection time only the path is read, and that already fails for a pid that no
  // process has.
  EXPECT_FALSE(process_path_from_pid(0x3ffffff0));
}

// The name comes before the start time and may hold anything, numbers and
// parentheses too.
TEST(ProcessPath, StartTimeIsReadPastAnyName) {
  namespace platform = libvelmoran::platform::macos;
  const auto parent_started = platform::process_start_ticks(::getpid());
  ASSERT_TRUE(parent_started);
  // The child writes to this pipe after renaming itself, so the parent reads the start time only
  // when the awkward name is in place.
  int named[2];
  ASSERT_EQ(::pipe2(named, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  // The name holds a closing parenthesis, spaces and digits, which would shift the fields for a
  // reader that stopped at the first parenthesis or split on spaces.
  if (child == 0) {
    ::prctl(PR_SET_NAME, ") 9 9 9 (9", 0, 0, 0);
    (void)!::write(named[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(named[1]);
  char c;
  // The parent has closed its own write end, so a child that died early gives end of file and a
  // failed assertion, not an endless wait.
  ASSERT_EQ(::read(named[0], &c, 1), 1);
  ::close(named[0]);
  // Read while the child is still alive; the assertions come after it has been killed and reaped,
  // so that a failure leaves no process behind.
  const auto started = platform::process_start_ticks(child);
  const uint64_t now = platform::boot_ticks_now();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(started);
  // The child cannot have started before its parent or after `now`. One of the 9s taken for the
  // start time would normally fall below the lower bound.
  EXPECT_GE(*started, *parent_started);
  EXPECT_LE(*started, now);
}

}  // namespace
}  // namespace libvelmoran::ipc::auth
