// API requests per second to the stand-in API server: post_request over HTTPS,
// and the same request over the rendezvous route (connection, key exchange,
// relayed request), each against a bare HTTPS client loop on the same server
// (a fresh connection and TLS handshake per request, as post_request makes).
// "ratio" is the route's requests per second over the bare loop's.
#include <sodium.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <standin_api/api_server.h>
#include <standin_rendezvous/rendezvous_server.h>
#include <vumo_common/api_request.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/server_options.h>
#include <vumo_common/tcp_proxy.h>
#include <vumo_common/verifier.h>

#include "ratio.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace vumo_common;
using Clock = std::chrono::steady_clock;

// Requests per timed iteration, the same for each client, so times compare directly.
constexpr int kBatch = 100;
const std::string kBody = R"({"id":"123456789","uuid":"00000000-0000-0000-0000-000000000000"})";

// Points to an object in main and is set before the benchmarks run.
standin::TestPki* pki = nullptr;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Drives one coroutine to its end on the calling thread. The context stops when it runs out of
// work, so it needs the restart before it can run the next batch. An exception from the coroutine
// comes out of future.get().
template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

// The plainest client that does the same work: connect, TLS with the test CA,
// one POST, read the answer.
asio::awaitable<int> bare_https_batch(std::uint16_t port, asio::ssl::context& context) {
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < kBatch; ++i) {
    // Made anew in each round, so no connection is carried over to the next request.
    asio::ssl::stream<tcp::socket> stream(executor, context);
    co_await stream.next_layer().async_connect(server, asio::use_awaitable);
    // Sends small writes at once instead of holding them back to be joined.
    stream.next_layer().set_option(tcp::no_delay(true));
    co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    http::request<http::string_body> request(http::verb::post, "/api/bench", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = kBody;
    // Sets the Content-Length from the body, so it must follow the body's assignment.
    request.prepare_payload();
    co_await http::async_write(stream, request, asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    if (response.result_int() != 200) throw std::runtime_error("bare request failed");
  }
  co_return kBatch;
}

asio::awaitable<int> post_request_batch(std::string url) {
  for (int i = 0; i < kBatch; ++i) {
    auto answer = co_await post_request(url, kBody, "");
    // An error value becomes an exception, so a failed request ends the run instead of counting as
    // a fast one.
    if (!answer) throw std::runtime_error(answer.error());
  }
  co_return kBatch;
}

// Goes the same way as post_request_batch, but through tcp_proxy_post, whose error is an object
// that gives its text.
asio::awaitable<int> rendezvous_batch(std::string url) {
  for (int i = 0; i < kBatch; ++i) {
    auto answer = co_await tcp_proxy_post(url, kBody, "");
    if (!answer) throw std::runtime_error(answer.error().text());
  }
  co_return kBatch;
}

// Arg: 0 post_request over HTTPS, 1 the rendezvous route.
void ApiRequestsAgainstBareHttps(benchmark::State& state) {
  const bool rendezvous_route = state.range(0) == 1;
  standin::ApiServer api(pki, {standin::TlsServerMode::TestCa});
  asio::io_context server_io;
  standin::RendezvousServer rendezvous(server_io);
  // Keeps server_io running while no client is connected; without it run() could return early and
  // end the serving thread.
  auto guard = asio::make_work_guard(server_io);
  std::thread serving([&] { server_io.run(); });

  config::config_set_option("api-server", api.url());
  config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(rendezvous.port()));
  config::config_set_option("key", rendezvous.public_key());
  // Comes after the three options are set, so values cached from an earlier run, with other ports
  // and another key, are dropped.
  detail::reset_cached_options();

  asio::ssl::context bare_context(asio::ssl::context::tls_client);
  bare_context.load_verify_file(pki->ca().ca_file);
  // The bare client checks the server's certificate too, so it does not save that work.
  bare_context.set_verify_mode(asio::ssl::verify_peer);

  asio::io_context io;
  const std::string url = api.url("/api/bench");
  Clock::duration route_time{}, bare_time{};
  for (auto _ : state) {
    // The route and the bare loop take turns within each iteration, so a change in the machine's
    // load falls on both.
    const auto t0 = Clock::now();
    run(io, rendezvous_route ? rendezvous_batch(url) : post_request_batch(url));
    const auto t1 = Clock::now();
    run(io, bare_https_batch(api.port(), bare_context));
    const auto t2 = Clock::now();
    route_time += t1 - t0;
    bare_time += t2 - t1;
    // Only the route's time is reported as the iteration's time; the bare loop shows up in the
    // counters alone.
    state.SetIterationTime(seconds(t1 - t0));
  }
  // The thread must be joined before the server and its context are destroyed at the end of the
  // function.
  guard.reset();
  server_io.stop();
  serving.join();

  const double requests = static_cast<double>(kBatch) * static_cast<double>(state.iterations());
  state.counters["route_req_per_s"] = requests / seconds(route_time);
  state.counters["bare_https_req_per_s"] = requests / seconds(bare_time);
  // Both sides made the same number of requests, so the rates' quotient is the times' quotient
  // turned over: 2 s bare against 2.5 s for the route gives 0.8, above the 0.7 bound.
  state.counters["ratio"] = seconds(bare_time) / seconds(route_time);
  record_ratio(rendezvous_route ? "rendezvous route over bare https" : "post_request https over bare https",
               state.counters["ratio"], ">=", 0.7);
}
// Manual time makes the library use the value from SetIterationTime instead of its own clock.
BENCHMARK(ApiRequestsAgainstBareHttps)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rendezvous")
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A negative result is failure; 1 only means it was already initialized.
  if (sodium_init() < 0) return 1;
  // The options live in a home of the benchmark's own.
  std::string home = (std::filesystem::temp_directory_path() / "glim-bench-home-XXXXXX").string();
  // Replaces the X characters in the string itself, so home names the new directory from here on.
  if (!::mkdtemp(home.data())) return 1;
  ::setenv("HOME", home.c_str(), 1);
  standin::TestPki certificates;
  pki = &certificates;
  set_system_roots({certificates.ca().ca_file, ""});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  std::error_code ec;
  // The error code form does not throw, so a failed cleanup does not change the result.
  std::filesystem::remove_all(home, ec);
  return 0;
}
