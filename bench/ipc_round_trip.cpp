// The service's protected channel against a bare accept/echo server: new
// connections accepted, authorised and answered, and SyncConfig round trips on
// one connection. The gap is what the listener, the peer checks, the message
// codec and the configuration store cost.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
#include <test_store.h>
#include <vumo_common/bytes_codec.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/service_settings.h>

#include "ratio.h"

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
    vumo_common::testing::use_test_store();
    root.set_console_user(::geteuid());
    socket = root("/tmp/Velmoran-service/ipc_service").string();
    // A pushed identity without its key pair is refused.
    (void)vumo_common::config::config_get_key_pair();
    vumo_common::config::detail::wait_for_key_pair_saves();
  }
  libvelmoran::testing::TempRoot root;
  std::string socket;
};

Setup& setup() {
  static Setup s;
  return s;
}

using Clock = std::chrono::steady_clock;

Clock::duration cpu_clock(clockid_t clock) {
  struct timespec ts {};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// CPU time of the whole process: both ends of every connection run in it, so
// this is the work a connection costs, whatever else the machine is doing.
Clock::duration process_cpu() {
  return cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
}

Clock::duration thread_cpu(std::thread& thread) {
  clockid_t clock;
  if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) std::abort();
  return cpu_clock(clock);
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
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "service");
      runtime_.run();
    });
    ready.wait();
  }
  ~RealServer() {
    runtime_.stop();
    thread_.join();
  }
  Clock::duration cpu() { return thread_cpu(thread_); }

 private:
  boost::asio::io_context runtime_;
  std::thread thread_;
};

// Accepts on a path of its own and echoes every byte back, one connection at a time.
class EchoServer {
 public:
  explicit EchoServer(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    std::filesystem::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 512) != 0)
      std::abort();
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "echo");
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
  EchoServer() : EchoServer(setup().socket) {}
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  Clock::duration cpu() { return thread_cpu(thread_); }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

const std::string& question() {
  static const std::string q = frame_of(Data(d::SyncConfig{}));
  return q;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// New connection, one SyncConfig question and its answer, close.
void connect_and_ask(const std::string& path) {
  const int fd = connect_to(path);
  round_trip(fd, question());
  ::close(fd);
}

// Batches of connections to the service and to a bare echo server, in turn, so
// that both meet the same load. The ratio is on CPU time (the service's
// connections per CPU second over the echo's); wall rates are counters, as
// they move with the machine's load.
void ConnectAuthoriseAsk(benchmark::State& state) {
  RealServer service;
  EchoServer echo(setup().root("/tmp/echo/socket").string());
  constexpr int kBatch = 100;
  Clock::duration service_cpu{}, echo_cpu{}, service_wall{}, echo_wall{};
  Clock::duration service_side{}, echo_side{};  // the servers' threads alone
  for (auto _ : state) {
    const auto c0 = process_cpu();
    const auto s0 = service.cpu();
    const auto w0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) connect_and_ask(setup().socket);
    const auto c1 = process_cpu();
    const auto s1 = service.cpu();
    const auto e1 = echo.cpu();
    const auto w1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) connect_and_ask(echo.path());
    const auto c2 = process_cpu();
    const auto e2 = echo.cpu();
    const auto w2 = Clock::now();
    service_cpu += c1 - c0;
    echo_cpu += c2 - c1;
    service_side += s1 - s0;
    echo_side += e2 - e1;
    service_wall += w1 - w0;
    echo_wall += w2 - w1;
    state.SetIterationTime(seconds(w1 - w0));
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["service_per_s"] = n / seconds(service_wall);
  state.counters["echo_per_s"] = n / seconds(echo_wall);
  state.counters["service_cpu_us"] = 1e6 * seconds(service_cpu) / n;
  state.counters["echo_cpu_us"] = 1e6 * seconds(echo_cpu) / n;
  state.counters["service_side_us"] = 1e6 * seconds(service_side) / n;
  state.counters["echo_side_us"] = 1e6 * seconds(echo_side) / n;
  state.counters["wall_ratio"] = seconds(echo_wall) / seconds(service_wall);
  // Both ends' work, the clients' included: what a connection costs the machine.
  state.counters["process_ratio"] = seconds(echo_cpu) / seconds(service_cpu);
  state.counters["ratio"] = seconds(echo_side) / seconds(service_side);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  record_ratio("service accept, authorise and answer (server threads' CPU)", state.counters["ratio"],
               ">=", 0.5);
}

// SyncConfig round trips on one connection, in batches to the service and to
// a bare echo of the same question, in turn: the question, and whole unchanged
// records (stored nowhere, acknowledged). The ratio is the service's time per
// round trip over the echo's, on the CPU time of the whole process (both ends).
void SyncConfigRoundTrip(benchmark::State& state) {
  RealServer service;
  EchoServer echo(setup().root("/tmp/echo/socket").string());
  const bool records = state.range(0) != 0;
  const std::string request =
      !records
          ? question()
          : frame_of(Data(d::SyncConfig{libvelmoran::ipc::ConfigPair(
                vumo_common::config::config_get_identity(), vumo_common::config::config_get_service())}));
  const int to_service = connect_to(setup().socket);
  const int to_echo = connect_to(echo.path());
  constexpr int kBatch = 200;
  Clock::duration service_cpu{}, echo_cpu{}, service_wall{}, echo_wall{};
  for (auto _ : state) {
    const auto c0 = process_cpu();
    const auto w0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) round_trip(to_service, request);
    const auto c1 = process_cpu();
    const auto w1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) round_trip(to_echo, request);
    const auto c2 = process_cpu();
    const auto w2 = Clock::now();
    service_cpu += c1 - c0;
    echo_cpu += c2 - c1;
    service_wall += w1 - w0;
    echo_wall += w2 - w1;
    state.SetIterationTime(seconds(w1 - w0));
  }
  ::close(to_service);
  ::close(to_echo);
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["service_per_s"] = n / seconds(service_wall);
  state.counters["echo_per_s"] = n / seconds(echo_wall);
  state.counters["service_cpu_us"] = 1e6 * seconds(service_cpu) / n;
  state.counters["echo_cpu_us"] = 1e6 * seconds(echo_cpu) / n;
  state.counters["wall_ratio"] = seconds(service_wall) / seconds(echo_wall);
  state.counters["ratio"] = seconds(service_cpu) / seconds(echo_cpu);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  record_ratio(records ? "SyncConfig push of whole records against a bare echo (CPU)"
                       : "SyncConfig question and answer against a bare echo (CPU)",
               state.counters["ratio"], "<=", 1.5);
}

BENCHMARK(ConnectAuthoriseAsk)->Name("connect_authorise_ask")->MinTime(2.0)->UseManualTime();
BENCHMARK(SyncConfigRoundTrip)->Name("sync_config")->Arg(0)->Arg(1)->MinTime(2.0)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
