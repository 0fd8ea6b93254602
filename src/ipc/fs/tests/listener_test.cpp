/*
 * Runs the listener set-up, its file helpers and the client's trust check against real files and
 * sockets under a temporary root. A fixture drives each coroutine to its end on its own
 * io_context, so the test bodies read as plain sequential code. Most cases prepare a folder in a
 * bad state, bind, and then inspect what is left on disk. Several change owners to uid 4242 and
 * expect uid 0 back, so they need to run as root. Two tests at the end cover finding the console
 * user and use no fixture.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <test_store.h>

namespace libvelmoran::ipc::fs {
namespace {

namespace stdfs = std::filesystem;
using libvelmoran::testing::mode_of;
using libvelmoran::testing::owner_of;
using libvelmoran::testing::read_text;
using libvelmoran::testing::TempRoot;
using libvelmoran::testing::write_text;

class Listener : public ::testing::Test {
 protected:
  void SetUp() override { vumo_common::testing::use_test_store(); }

  // Wraps the operation so that its value lands in a local optional, then turns the loop until it
  // is there. An exception is rethrown by the completion handler, comes out of run_one and so ends
  // the wait as a test failure.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    boost::asio::co_spawn(
        context_,
        [&result, op = std::move(operation)]() mutable -> boost::asio::awaitable<void> {
          result.emplace(co_await std::move(op));
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    // A context that ran out of work in an earlier call stays stopped; without the restart run_one
    // would return at once each time and the loop would never end.
    context_.restart();
    while (!result) context_.run_one();
    return std::move(*result);
  }
  tl::expected<LocalAcceptor, std::string> bind(const std::string& postfix) {
    return run(bind_ipc_listener(postfix));
  }

  stdfs::path service_dir() const { return root_("/tmp/Velmoran-service"); }

  TempRoot root_;
  boost::asio::io_context context_;
};

TEST_F(Listener, APlantedLinkOrFileIsRefusedAndItsTargetUntouched) {
  const stdfs::path target = root_("/victim");
  stdfs::create_directories(target);
  ::chmod(target.c_str(), 0755);
  write_text(target / "ipc_service", "precious");
  // The first round puts a link to the victim folder in the folder's place, the second a plain
  // file; both must fail at the same open.
  for (bool as_link : {true, false}) {
    stdfs::remove_all(service_dir());
    if (as_link) {
      stdfs::create_directory_symlink(target, service_dir());
    } else {
      write_text(service_dir(), "a file");
    }
    auto listener = bind("_service");
    ASSERT_FALSE(listener);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // system's own error text open.
    EXPECT_EQ(listener.error().rfind("failed to open ipc parent dir (no-follow): postfix=_service, parent=" +
                                         service_dir().string() + ", err=",
                                     0),
              0u)
        << listener.error();
    // Had the link been followed, the mode repair would have turned 0755 into 0711.
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_EQ(read_text(target / "ipc_service"), "precious");
    if (!as_link) {
      EXPECT_EQ(read_text(service_dir()), "a file");
    }
  }
}

// The mode 0777 forces a repair, and the repair triggers the scrub of both planted names.
TEST_F(Listener, AnUnsafeFolderIsRepairedAndScrubbed) {
  stdfs::create_directories(service_dir());
  ::chmod(service_dir().c_str(), 0777);
  write_text(service_dir() / "ipc_service", "stale");
  write_text(root_("/elsewhere"), "kept");
  // The scrub has to remove this link itself: write_pid_file refuses to open a link, so no pid
  // file would be written otherwise.
  stdfs::create_symlink(root_("/elsewhere"), service_dir() / "ipc_service.pid");
  // The returned acceptor is destroyed at the end of this statement, but the socket file stays on
  // disk for the checks below.
  ASSERT_TRUE(bind("_service"));
  EXPECT_EQ(mode_of(service_dir()), 0711u);
  struct stat st {};
  ASSERT_EQ(::lstat((service_dir() / "ipc_service").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(read_text(service_dir() / "ipc_service.pid"), std::to_string(::getpid()));
  EXPECT_EQ(mode_of(service_dir() / "ipc_service.pid"), 0600u);
  EXPECT_EQ(read_text(root_("/elsewhere")), "kept");
}

// The folder already has mode 0711, so here the change of owner alone must count as a repair.
TEST_F(Listener, AForeignOwnerIsTakenOverOnlyOnProtectedChannels) {
  stdfs::create_directories(service_dir());
  ::chmod(service_dir().c_str(), 0711);
  ASSERT_EQ(::chown(service_dir().c_str(), 4242, 4242), 0);
  write_text(service_dir() / "ipc_service.pid", "1");
  // Without the scrub, write_pid_file would refuse this file for its owner and only warn, leaving
  // "1" and uid 4242 in place.
  ASSERT_EQ(::chown((service_dir() / "ipc_service.pid").c_str(), 4242, 4242), 0);
  ASSERT_TRUE(bind("_service"));
  EXPECT_EQ(owner_of(service_dir()), 0u);
  // The file the other user left was scrubbed and written anew as ours.
  EXPECT_EQ(owner_of(service_dir() / "ipc_service.pid"), 0u);
  EXPECT_EQ(read_text(service_dir() / "ipc_service.pid"), std::to_string(::getpid()));

  // The empty postfix is not a protected channel, so even root must refuse this folder rather than
  // take it over.
  const stdfs::path own = root_("/tmp/Velmoran-0");
  stdfs::create_directories(own);
  ::chmod(own.c_str(), 0700);
  ASSERT_EQ(::chown(own.c_str(), 4242, 4242), 0);
  auto refused = bind("");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsafe ipc parent owner, postfix=, expected uid 0, got 4242: " + own.string());
  EXPECT_EQ(owner_of(own), 4242u);
}

TEST_F(Listener, ALiveServerIsLeftAlone) {
  auto first = bind("_uinput_live");
  ASSERT_TRUE(first);
  const stdfs::path socket = root_("/tmp/Velmoran-service/ipc_uinput_live");
  // Nothing accepts on the first listener, yet the probe must find it alive. Cleanup is then
  // skipped and the second bind meets the existing socket.
  auto second = bind("_uinput_live");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::error_code(EADDRINUSE, std::generic_category()).message());
  EXPECT_TRUE(stdfs::is_socket(socket));
  EXPECT_TRUE(run(probe_running_server("_uinput_live")));
  // Once the first is gone, its socket is stale and the next set-up replaces it.
  first->close();
  // Closing leaves the socket file behind, so this shows that the file alone doesn't count as a
  // server.
  EXPECT_FALSE(run(probe_running_server("_uinput_live")));
  EXPECT_TRUE(bind("_uinput_live"));
}

TEST_F(Listener, PidFileReading) {
  const stdfs::path file = root_("/pid");
  // In the last case 63 zeros and the "7" fill the 64 bytes that are read, so "99" is never seen
  // and the value is 7.
  const struct {
    std::string content;
    std::optional<uint64_t> pid;
  } cases[] = {
      {"+123\n", 123},
      {" 42 ", 42},
      {"-5", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"++1", std::nullopt},
      {std::string(70, '9'), std::nullopt},  // only 64 bytes are read, and they overflow
      {std::string(63, '0') + "7" + "99", 7},
  };
  for (const auto& c : cases) {
    write_text(file, c.content);
    EXPECT_EQ(read_pid_file(file.string()), c.pid) << c.content;
  }
  stdfs::remove(file);
  // The target holds a valid pid, so an empty result can only come from refusing the link.
  write_text(root_("/real"), "77");
  stdfs::create_symlink(root_("/real"), file);
  EXPECT_EQ(read_pid_file(file.string()), std::nullopt);
}

TEST_F(Listener, EntriesAreRemovedThroughTheFolderWithoutFollowingLinks) {
  const stdfs::path dir = root_("/d");
  stdfs::create_directories(dir / "full");
  write_text(dir / "full" / "x", "");
  stdfs::create_directories(root_("/target"));
  stdfs::create_directory_symlink(root_("/target"), dir / "link");
  stdfs::create_directories(dir / "empty");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    std::string entry;
    // "a/b" is refused by its name before any lookup, while "full" reaches the removal and fails
    // there because it holds a file.
    int error;  // 0: removed or absent
  } cases[] = {{"a/b", EINVAL}, {"missing", 0}, {"link", 0}, {"empty", 0}, {"full", ENOTEMPTY}};
  for (const auto& c : cases) {
    auto removed = remove_parent_entry(fd, dir.string(), c.entry);
    EXPECT_EQ(removed ? 0 : removed.error().code.value(), c.error) << c.entry;
  }
  ::close(fd);
  // exists() follows links and the target is still there, so false proves that the link itself is
  // gone.
  EXPECT_FALSE(stdfs::exists(dir / "link"));
  EXPECT_TRUE(stdfs::is_directory(root_("/target")));
  EXPECT_FALSE(stdfs::exists(dir / "empty"));
  EXPECT_TRUE(stdfs::exists(dir / "full" / "x"));
}

// A socket served by another user, or in a folder another user owns, is not trusted.
TEST_F(Listener, ClientTrustsOnlyItsOwnOrRootsSockets) {
  const stdfs::path dir = root_("/tmp/Velmoran-0");
  stdfs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  // The child drops to uid 4242 and must be able to create its socket here, so the folder belongs
  // to that user at first.
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  const std::string path = (dir / "ipc").string();
  // The child writes one byte after its listen call, so the parent doesn't connect too early. The
  // parent closes its own write end, so if the child dies the read returns 0 instead of blocking.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after giving up uid 0 the process could no longer change it.
    if (::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(2);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    (void)!::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)!::listen(s, 8);
    (void)!::write(ready[1], "1", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  // Now the folder is root's and only the serving user is wrong, so the refusal must name the
  // server.
  ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  auto by_other_user = run(connect_ipc_channel(1000, ""));
  ASSERT_FALSE(by_other_user);
  EXPECT_EQ(by_other_user.error().message(), "untrusted ipc server at " + path);
  // With the folder foreign again both are wrong; the expected text shows that the folder is
  // judged first.
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  auto in_other_folder = run(connect_ipc_channel(1000, ""));
  ASSERT_FALSE(in_other_folder);
  EXPECT_EQ(in_other_folder.error().message(), "untrusted ipc folder: " + dir.string());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace libvelmoran::ipc::fs

namespace libvelmoran::ipc::fs {
namespace {

// "total 0" has only two fields and is skipped, so the next line supplies "root"; its "\r" must
// not end up in the result. When no line has three fields there is no owner.
TEST(ConsoleUser, ThirdFieldOfTheFirstLongEnoughLine) {
  const struct {
    std::string output;
    std::optional<std::string> owner;
  } cases[] = {
      {"crw------- 1 501 0 0, 0 Dec  1 09:00 /dev/console\n", "501"},
      {"total 0\r\ncrw------- 1 root wheel\r\n", "root"},
      {"one two\n\nthree\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(listing_owner(c.output), c.owner) << c.output;
}

// The uid comes back as text, and with no console user set there is no value at all.
TEST(ConsoleUser, TheListingToolNamesTheConsoleOwner) {
  libvelmoran::testing::TempRoot root;
  root.set_console_user(501);
  EXPECT_EQ(active_console_uid("-n"), "501");
  root.set_console_user(std::nullopt);
  EXPECT_EQ(active_console_uid("-n"), std::nullopt);
}

}  // namespace
}  // namespace libvelmoran::ipc::fs
