// The service's protected channel against a bare accept/echo server on the same
// socket: new connections accepted and authorised per second, and SyncConfig
// round trips per second on one connection. The gap is what the listener, the
// peer checks, the message codec and the configuration store cost.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/ipc/message.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/server/ipc_server.h>
#include <vumo_common/bytes_codec.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/testing.h>

namespace {

namespace d = libvelmoran::ipc::data;
using libvelmoran::ipc::Data;

std::string frame_of(const Data& message) {
  const std::string payload = *libvelmoran::ipc::encode_data(message);
  uint8_t header[4];
  const size_t n = vumo_common::write_frame_header(payload.size(), header);
  return std::string(reinterpret_cast<const char*>(header), n) + payload;
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

void read_exact(int fd, char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) std::abort();
    out += got;
    n -= static_cast<size_t>(got);
  }
}

// One request frame out, one answer frame back.
void round_trip(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    std::abort();
  unsigned char first;
  read_exact(fd, reinterpret_cast<char*>(&first), 1);
  unsigned char rest[3];
  const size_t header_size = (first & 3u) + 1;
  uint32_t value = first;
  if (header_size > 1) read_exact(fd, reinterpret_cast<char*>(rest), header_size - 1);
  for (size_t k = 1; k < header_size; ++k) value |= static_cast<uint32_t>(rest[k - 1]) << (8 * k);
  std::string answer(value >> 2, '\0');
  read_exact(fd, answer.data(), answer.size());
}

// Everything the service's channel needs, under a temporary root and home.
struct Setup {
  Setup() {
    std::filesystem::create_directories(root.path() / "home");
    ::setenv("HOME", (root.path() / "home").c_str(), 1);
    vumo_common::config::reset_process_state_for_tests();
    root.set_console_user(::geteuid());
    socket = root("/tmp/Velmoran-service/ipc_service").string();
  }
  libvelmoran::testing::TempRoot root;
  std::string socket;
};

Setup& setup() {
  static Setup s;
  return s;
}

// The real server on a thread of its own while it lives.
class RealServer {
 public:
  RealServer() {
    setup();
    std::promise<void> listening;
    auto ready = listening.get_future();
    libvelmoran::server::ServerLimits limits;
    limits.max_connections_per_process = 1 << 20;
    limits.max_connections = 1 << 20;
    boost::asio::co_spawn(
        runtime_, libvelmoran::server::ipc_server_loop("_service", limits, [&] { listening.set_value(); }),
        [](std::exception_ptr, tl::expected<void, std::string> outcome) {
          if (!outcome) std::abort();
        });
    thread_ = std::thread([this] { runtime_.run(); });
    ready.wait();
  }
  ~RealServer() {
    runtime_.stop();
    thread_.join();
  }

 private:
  boost::asio::io_context runtime_;
  std::thread thread_;
};

// Accepts on the same path and echoes every byte back, one connection at a time.
class EchoServer {
 public:
  EchoServer() {
    std::filesystem::remove(setup().socket);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, setup().socket.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 512) != 0)
      std::abort();
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        char buffer[8192];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
          if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::close(fd);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    std::filesystem::remove(setup().socket);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

const std::string& question() {
  static const std::string q = frame_of(Data(d::SyncConfig{}));
  return q;
}

// New connection, one SyncConfig question and its answer, close.
template <class Server>
void ConnectAuthoriseAsk(benchmark::State& state) {
  Server server;
  for (auto _ : state) {
    const int fd = connect_to(setup().socket);
    round_trip(fd, question());
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

// SyncConfig round trips on one connection: the question, and whole unchanged
// records (stored nowhere, acknowledged).
template <class Server>
void SyncConfigRoundTrip(benchmark::State& state) {
  Server server;
  const std::string request =
      state.range(0) == 0
          ? question()
          : frame_of(Data(d::SyncConfig{libvelmoran::ipc::ConfigPair(
                vumo_common::config::config_get_identity(), vumo_common::config::config_get_service())}));
  const int fd = connect_to(setup().socket);
  for (auto _ : state) round_trip(fd, request);
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ConnectAuthoriseAsk<RealServer>)->Name("connect_authorise_ask/service")->UseRealTime();
BENCHMARK(ConnectAuthoriseAsk<EchoServer>)->Name("connect_authorise_ask/bare_echo")->UseRealTime();
BENCHMARK(SyncConfigRoundTrip<RealServer>)->Name("sync_config/service")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(SyncConfigRoundTrip<EchoServer>)->Name("sync_config/bare_echo")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
