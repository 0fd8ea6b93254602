// Bytes per second through each proxy kind to the echo target against a direct
// loopback TCP connection, and TLS handshakes per second on each profile
// against a bare OpenSSL handshake loop on the same server.
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <standin_tls/https_server.h>
#include <standin_tls/proxies.h>
#include <vumo_common/socket_client.h>
#include <vumo_common/tcp.h>
#include <vumo_common/verifier.h>

#include "ratio.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vumo_common;

// Times round trips of 64 KiB blocks through a tunnel and repeated connect-and-handshake cycles,
// each against a baseline kept at index 0 of its rate array. The benchmark argument picks the
// kind, and the same number indexes the names and the rates. main prepares the home folder, this
// pointer and the roots before the benchmarks run; they fill the rate arrays, which recordRatios
// divides once the runs are over. Client coroutines go through run, which drives an io_context on
// the calling thread until the operation ends.
standin::TestPki* pki = nullptr;
using Clock = std::chrono::steady_clock;

const char* const kTunnelNames[] = {"direct", "http", "https", "socks5"};
const char* const kHandshakeNames[] = {"bare openssl", "system profile", "built-in profile"};
// Zero means the kind has not run. The library may call a benchmark several times with growing
// iteration counts; each call overwrites its slot, so the last one stays.
double tunnelRate[4] = {};     // bytes per second, by kind
double handshakeRate[3] = {};  // handshakes per second, by kind

double perSecond(double count, Clock::duration spent) {
  return count / std::chrono::duration<double>(spent).count();
}

// Each against the direct connection or the bare handshake of the same run.
void recordRatios() {
  // Without a direct run, as under a benchmark filter, the loop ends before its first division by
  // zero.
  for (int kind = 1; kind < 4 && tunnelRate[0] > 0; ++kind) {
    if (tunnelRate[kind] <= 0) continue;
    const std::string path =
        std::string("tunnel through the ") + kTunnelNames[kind] + " proxy against direct";
    // The HTTPS proxy has the lower goal: with 1000 MB/s direct it needs 80 MB/s, the other two
    // 350 MB/s.
    record_ratio(path, tunnelRate[kind] / tunnelRate[0], ">=", kind == 2 ? 0.08 : 0.35);
  }
  for (int kind = 1; kind < 3 && handshakeRate[0] > 0; ++kind) {
    if (handshakeRate[kind] <= 0) continue;
    const std::string path = std::string("TLS handshakes on the ") + kHandshakeNames[kind] + " against bare";
    record_ratio(path, handshakeRate[kind] / handshakeRate[0], ">=", kind == 1 ? 0.5 : 0.7);
  }
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  // co_spawn needs a default-constructed result to hand over beside an exception; the optional
  // supplies an empty one, so T itself need not be default constructible.
  auto wrapped = [](asio::awaitable<T> op) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(op);
  };
  auto future = asio::co_spawn(io, wrapped(std::move(operation)), asio::use_future);
  // A finished run() leaves the context stopped. Without the restart the next run() would return
  // at once and future.get() would wait forever.
  io.restart();
  io.run();
  return std::move(*future.get());
}

// Wraps the direct connection in the same stream type as the proxied ones, so the throughput loop
// is the same code for each kind.
ProxyStream open_tunnel(asio::io_context& io, int kind, std::uint16_t proxy_port, std::uint16_t echo_port) {
  const std::string target = "127.0.0.1:" + std::to_string(echo_port);
  if (kind == 0) {
    auto socket = run(io, connect_tcp_with_timeout(std::nullopt, *SocketAddr::parse(target), 5000));
    return ProxyStream(std::move(socket.value()));
  }
  const char* scheme = kind == 1 ? "http://" : kind == 2 ? "https://" : "socks5://";
  auto connector =
      parse_proxy_url(scheme + std::string("127.0.0.1:") + std::to_string(proxy_port), 5000).value();
  auto tunnel = run(io, connect_via_proxy(connector, target));
  if (!tunnel) throw std::runtime_error(tunnel.error().text());
  return std::move(tunnel->stream);
}

// Arg: 0 direct, 1 HTTP CONNECT, 2 HTTPS proxy, 3 SOCKS5.
void BM_TunnelThroughput(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  standin::EchoServer echo;
  std::optional<standin::HttpProxy> http;
  std::optional<standin::Socks5Proxy> socks;
  std::uint16_t proxy_port = 0;
  if (kind == 1 || kind == 2) {
    http.emplace(pki, standin::HttpProxyConfig{
                          standin::ConnectReply::Ok,
                          kind == 2 ? std::optional(standin::TlsServerMode::TestCa) : std::nullopt});
    proxy_port = http->port();
  } else if (kind == 3) {
    socks.emplace();
    proxy_port = socks->port();
  }
  asio::io_context io;
  // Opened before the clock starts, so the connect and the exchange with the proxy are not in the
  // rate.
  auto stream = open_tunnel(io, kind, proxy_port, echo.port());
  std::vector<char> out(64 * 1024, 'x');
  std::vector<char> in(out.size());
  const auto start = Clock::now();
  for (auto _ : state) {
    // The coroutine reads its captures through the closure, which lives until the end of this
    // statement; run returns only when the coroutine is done. The int is there because run's
    // std::optional cannot hold void.
    run(io, [&]() -> asio::awaitable<int> {
      co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
      co_await asio::async_read(stream, asio::buffer(in), asio::use_awaitable);
      co_return 0;
    }());
  }
  // A block counts once though it goes out and comes back: 1000 iterations give 65,536,000 bytes.
  tunnelRate[kind] = perSecond(static_cast<double>(state.iterations() * out.size()), Clock::now() - start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetLabel(kTunnelNames[kind]);
}
BENCHMARK(BM_TunnelThroughput)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime()->MinTime(1.0);

// Arg: 0 bare OpenSSL (blocking), 1 system profile, 2 built-in profile.
void BM_TlsHandshake(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  standin::HttpsServer server(*pki, standin::TlsServerMode::TestCa);
  const auto target = *SocketAddr::parse("127.0.0.1:" + std::to_string(server.port()));
  SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_file(bare, pki->ca().ca_file.c_str());
  SSL_CTX_set_verify(bare, SSL_VERIFY_PEER, nullptr);
  asio::io_context io;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (kind == 0) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      auto endpoint = to_endpoint(target);
      ::connect(fd, endpoint.data(), endpoint.size());
      SSL* ssl = SSL_new(bare);
      SSL_set_fd(ssl, fd);
      if (SSL_connect(ssl) != 1) state.SkipWithError("bare handshake failed");
      // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and the
      // close below is needed.
      SSL_free(ssl);
      ::close(fd);
      continue;
    }
    // The profile is built anew in each iteration and so counts in the rate, whereas the bare
    // context is built once before the clock starts.
    auto config = tls_profile_config(kind == 1 ? TlsType::NativeTls : TlsType::Corels, false).value();
    auto socket = run(io, connect_tcp_with_timeout(std::nullopt, target, 5000)).value();
    // The asio context frees the handle it is given when it is destroyed. The extra reference
    // leaves config its own; without it the same SSL_CTX would be released twice.
    SSL_CTX_up_ref(config.native_handle());
    asio::ssl::context context(config.native_handle());
    // The handshake below is synchronous; on a non-blocking socket it could end with would_block
    // while waiting for the server.
    socket.non_blocking(false);
    asio::ssl::stream<tcp::socket> tls(std::move(socket), context);
    (void)tls_set_server_name(tls.native_handle(), "127.0.0.1");
    boost::system::error_code ec;
    tls.handshake(asio::ssl::stream_base::client, ec);
    if (ec) state.SkipWithError(ec.message().c_str());
  }
  handshakeRate[kind] = perSecond(static_cast<double>(state.iterations()), Clock::now() - start);
  SSL_CTX_free(bare);
  state.SetLabel(kHandshakeNames[kind]);
}
BENCHMARK(BM_TlsHandshake)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // A throw-away home: the TLS memory reads the service options from it.
  std::string home = (std::filesystem::temp_directory_path() / "glim-bench-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 1;
  ::setenv("HOME", home.c_str(), 1);
  standin::TestPki certificates;
  pki = &certificates;
  set_system_roots({certificates.ca().ca_file, ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  recordRatios();
  print_ratios();
  return 0;
}
