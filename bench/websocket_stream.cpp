// The encrypted framed stream over WebSocket on loopback against the same stream
// over framed TCP, on the same payloads: payloads and bytes per second, each end
// on its own thread as two processes would be. The WebSocket client is opened
// the way the service opens it (connect_websocket, delayed sending left on);
// the TCP pair has no delay, as the service's TCP connections have none.
// "ratio" is the WebSocket stream's throughput over the TCP one.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <vumo_common/stream.h>
#include <vumo_common/stream_tcp.h>
#include <vumo_common/websocket.h>
#include <vumo_common/websocket_transport.h>

#include "ratio.h"

namespace {

namespace asio = boost::asio;
namespace ws = boost::beast::websocket;
using asio::ip::tcp;
using namespace vumo_common;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Aims at 32 MiB a transfer, held between 64 and 100000 payloads: 64 B would give 524288 and is
// cut to 100000, 16384 B gives 2048, and 1 MiB would give 32 and is raised to 64. The size must
// not be zero, since it divides.
std::size_t batch_count(std::size_t size) {
  return std::clamp<std::size_t>((std::size_t{32} << 20) / size, 64, 100000);
}

SessionKey random_key() {
  SessionKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

// Each stream stays tied to the io_context its socket was made on, so a pair must be driven with
// those same two contexts and must not outlive them.
struct StreamPair {
  std::optional<FrameStream> sender;
  std::optional<FrameStream> receiver;
};

StreamPair tcp_pair(asio::io_context& sender_io, asio::io_context& receiver_io) {
  // Port 0 lets the system pick a free port, which the client then reads back from the acceptor.
  tcp::acceptor acceptor(receiver_io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(sender_io);
  // The listening socket's backlog completes this blocking connect before accept is called, so one
  // thread can do both ends.
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {tcp_frame_stream(std::move(client)), tcp_frame_stream(std::move(server))};
}

// The acceptor is held by reference across suspension, so the caller must keep it alive until the
// coroutine ends.
asio::awaitable<std::optional<FrameStream>> accept_websocket(tcp::acceptor& acceptor) {
  tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
  ws::stream<tcp::socket> server(std::move(socket));
  co_await server.async_accept(asio::use_awaitable);
  co_return websocket_frame_stream(std::move(server), {"127.0.0.1", 0}, 0);
}

asio::awaitable<std::optional<FrameStream>> open_websocket(std::string url) {
  WebSocketAttempt attempt;
  attempt.url = std::move(url);
  attempt.timeout_ms = 10000;
  attempt.tls_type = TlsType::Plain;
  attempt.accept_invalid = attempt.initial_accept_invalid = false;
  auto connection = co_await connect_websocket(std::move(attempt));
  if (!connection) throw std::runtime_error(connection.error().text());
  // No send time-out: the TCP stream has none either.
  co_return FrameStream(std::move(connection->transport), 0);
}

StreamPair websocket_pair(asio::io_context& sender_io, asio::io_context& receiver_io) {
  tcp::acceptor acceptor(receiver_io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws/relay";
  // Spawning only queues the coroutines. Both contexts must then run at once, because each side of
  // the handshake waits for the other.
  auto server = asio::co_spawn(receiver_io, accept_websocket(acceptor), asio::use_future);
  auto client = asio::co_spawn(sender_io, open_websocket(url), asio::use_future);
  std::thread receiving([&] { receiver_io.run(); });
  sender_io.run();
  receiving.join();
  // A context that has run out of work stays stopped, and a later run() would return at once
  // without this.
  sender_io.restart();
  receiver_io.restart();
  // Both futures are ready by now, so get() does not block; it rethrows whatever its coroutine
  // threw.
  return {client.get(), server.get()};
}

asio::awaitable<void> send_all(FrameStream& stream, std::size_t count, std::size_t size) {
  std::vector<std::uint8_t> pattern(size);
  // The bytes go 7, 138, 13 (269 wrapped at 256) and so on, repeating every 256.
  for (std::size_t i = 0; i < size; ++i) pattern[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t i = 0; i < count; ++i)
    if (!co_await stream_send_payload(stream, pattern)) throw std::runtime_error("send failed");
}

asio::awaitable<void> receive_all(FrameStream& stream, std::size_t count, std::size_t size) {
  for (std::size_t i = 0; i < count; ++i) {
    auto payload = co_await stream_next(stream);
    // A failed read, an end without a payload and a wrong length all count as failure; the
    // contents are not compared.
    if (!payload || !*payload || (*payload)->size() != size) throw std::runtime_error("receive failed");
  }
}

// Times one batch from before the spawns until both ends have finished, so the clock covers the
// last payload's arrival and not just its sending. Thread start-up is included.
Clock::duration transfer(StreamPair& pair, asio::io_context& sender_io, asio::io_context& receiver_io,
                         std::size_t count, std::size_t size) {
  std::exception_ptr send_error, receive_error;
  // Builds a completion handler that stores the coroutine's exception, null on success. The slots
  // are read only after the join, so the threads do not race on them.
  auto keep = [](std::exception_ptr& slot) { return [&slot](std::exception_ptr e) { slot = e; }; };
  const auto t0 = Clock::now();
  asio::co_spawn(sender_io, send_all(*pair.sender, count, size), keep(send_error));
  asio::co_spawn(receiver_io, receive_all(*pair.receiver, count, size), keep(receive_error));
  std::thread receiving([&] { receiver_io.run(); });
  sender_io.run();
  receiving.join();
  const auto elapsed = Clock::now() - t0;
  sender_io.restart();
  receiver_io.restart();
  if (send_error) std::rethrow_exception(send_error);
  if (receive_error) std::rethrow_exception(receive_error);
  return elapsed;
}

void encrypt(StreamPair& pair) {
  // The keys are crossed: the first key of one end is the second of the other, so both directions
  // match. Both ends need their cipher before the first payload.
  const SessionKey up = random_key(), down = random_key();
  pair.sender->set_cipher(SessionCipher(up, down));
  pair.receiver->set_cipher(SessionCipher(down, up));
}

void EncryptedWebSocketAgainstTcp(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = batch_count(size);
  asio::io_context sender_io, receiver_io;
  StreamPair websocket = websocket_pair(sender_io, receiver_io);
  StreamPair framed = tcp_pair(sender_io, receiver_io);
  encrypt(websocket);
  encrypt(framed);

  Clock::duration websocket_time{}, tcp_time{};
  for (auto _ : state) {
    // Both transports run in every iteration, so their totals cover equal work, but only the
    // WebSocket time is reported as the iteration's time.
    const auto elapsed = transfer(websocket, sender_io, receiver_io, count, size);
    tcp_time += transfer(framed, sender_io, receiver_io, count, size);
    websocket_time += elapsed;
    state.SetIterationTime(seconds(elapsed));
  }
  const double payloads = static_cast<double>(count) * static_cast<double>(state.iterations());
  const double bytes = payloads * static_cast<double>(size);
  state.counters["ws_payloads_per_s"] = payloads / seconds(websocket_time);
  state.counters["tcp_payloads_per_s"] = payloads / seconds(tcp_time);
  state.counters["ws_MBps"] = bytes / seconds(websocket_time) / 1e6;
  state.counters["tcp_MBps"] = bytes / seconds(tcp_time) / 1e6;
  // With equal bytes on both sides the inverse ratio of times is the ratio of throughputs: 1 s for
  // TCP against 2 s for WebSocket gives 0.5.
  state.counters["ratio"] = seconds(tcp_time) / seconds(websocket_time);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  char path[64];
  std::snprintf(path, sizeof path, "websocket over tcp %zu B", size);
  // A WebSocket message is one write of its own, where the TCP stream gathers
  // small frames into one write: small payloads cannot keep up.
  record_ratio(path, state.counters["ratio"], ">=", size < 1024 ? 0.25 : 0.75);
}
// Manual timing relies on the loop setting a time in every iteration.
BENCHMARK(EncryptedWebSocketAgainstTcp)
    ->Arg(64)
    ->Arg(16384)
    ->Arg(1 << 20)
    ->ArgName("bytes")
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before any key is drawn. A positive result means the library was already
  // initialised, so only a negative one is a failure.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
