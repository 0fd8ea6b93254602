// Another user's processes flooding the service socket with connections, each
// of which the server refuses, while the app connects and asks as it does.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <test_timing/slowdown.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <vumo_common/log.h>

#include "support/server_fixture.h"

namespace libvelmoran::server {
namespace {

namespace d = ipc::data;
using ipc::Data;

constexpr uid_t kConsoleUser = 4242;
constexpr uid_t kOtherUser = 4343;

// A child that connects to the socket and hangs up, as fast as it can, as
// another user, until told to stop; then it reports how often it got in.
class Flooder {
 public:
  explicit Flooder(const std::string& socket_path) {
    int stop[2], report[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(report[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
      struct sockaddr_un addr {};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
      uint64_t connected = 0;
      (void)!::write(report[1], &connected, sizeof connected);  // flooding from now on
      for (uint64_t attempt = 0;; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ++connected;
        ::close(fd);
        struct pollfd told {
          stop[0], POLLIN, 0
        };
        if (attempt % 64 == 0 && ::poll(&told, 1, 0) != 0) break;
      }
      (void)!::write(report[1], &connected, sizeof connected);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(report[1]);
    stop_ = stop[1];
    report_ = report[0];
    uint64_t started = 1;
    if (::read(report_, &started, sizeof started) != sizeof started || started != 0) std::abort();
  }
  ~Flooder() {
    if (stop_ >= 0) ::close(stop_);
    ::close(report_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Stops it; the connections it made.
  uint64_t stop() {
    // A byte rather than the pipe's end: later children hold copies of this end.
    (void)!::write(stop_, "x", 1);
    uint64_t connected = 0;
    if (::read(report_, &connected, sizeof connected) != sizeof connected) return 0;
    return connected;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int report_ = -1;
};

// What the app does: connect within a limit, ask, wait for the answer. The
// limit is a few times the app's own, as the flood shares a loaded machine.
bool app_asks() {
  const auto limit = static_cast<uint64_t>(glim::testing::scaled(std::chrono::milliseconds(3000)).count());
  boost::asio::io_context io;
  auto asked = boost::asio::co_spawn(
      io,
      [limit]() -> boost::asio::awaitable<bool> {
        auto connection = co_await ipc::fs::connect_ipc_channel(limit, "_service");
        if (!connection) co_return false;
        Data question = d::SyncConfig{};
        if (!co_await ipc::ipc_send(*connection, question)) co_return false;
        auto answer = co_await ipc::ipc_next_timeout(*connection, limit);
        if (!answer || !*answer) co_return false;
        const auto* sync = std::get_if<d::SyncConfig>(&**answer);
        co_return sync && sync->c.has_value();
      }(),
      boost::asio::use_future);
  io.run();
  return asked.get();
}

using Flood = testing::ServerFixture;

TEST_F(Flood, AnotherUsersFloodDoesNotKeepTheAppOut) {
  vumo_common::log::CaptureSink log;
  root_.set_console_user(kConsoleUser);
  ASSERT_TRUE(start()) << error();
  std::vector<std::unique_ptr<Flooder>> flooders;
  for (int i = 0; i < 4; ++i) flooders.push_back(std::make_unique<Flooder>(socket_path()));
  int answered = 0;
  for (int i = 0; i < 100; ++i) answered += app_asks() ? 1 : 0;
  uint64_t flooded = 0;
  for (auto& flooder : flooders) flooded += flooder->stop();
  EXPECT_GE(answered, 99);
  // The flood was one: the server took and refused many connections meanwhile.
  EXPECT_GT(flooded, 1000u);
  EXPECT_TRUE(
      log.contains("Rejected unauthorized connection on protected service-scoped IPC channel: "
                   "postfix=_service, peer_uid=Some(4343), active_uid=Some(4242)"));
}

}  // namespace
}  // namespace libvelmoran::server
