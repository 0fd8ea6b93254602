// The encrypted framed stream over loopback TCP against the bare secretbox
// construction on the same payloads, and the frame codec against memcpy.
//
// The stream's two ends run either on one thread (the bare figure is then seal
// and open one after the other) or on two threads, as two processes would (the
// bare figure is then the slower of seal and open, since the two ends overlap).
// "ratio" is the stream's throughput over the bare one, on CPU time; 1 means the
// stream costs nothing beyond the cipher.
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <vumo_common/bytes_codec.h>
#include <vumo_common/stream.h>
#include <vumo_common/stream_tcp.h>

#include "ratio.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vumo_common;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// CPU time of the calling thread.
Clock::duration thread_cpu() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// About 32 MiB per batch, and enough payloads to even out the small sizes.
std::size_t batch_count(std::size_t size) {
  return std::clamp<std::size_t>((std::size_t{32} << 20) / size, 64, 100000);
}

// The cipher's speed does not depend on the bytes, so a pattern does.
std::vector<std::vector<std::uint8_t>> payloads_of(std::size_t size, std::size_t count) {
  std::vector<std::uint8_t> pattern(size);
  for (std::size_t i = 0; i < size; ++i) pattern[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return std::vector<std::vector<std::uint8_t>>(count, pattern);
}

SessionKey random_key() {
  SessionKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

struct BareTimes {
  Clock::duration seal{};
  Clock::duration open{};
  Clock::duration seal_cpu{};
  Clock::duration open_cpu{};
};

// The construction the stream uses, with the same counter nonces, into buffers
// allocated once.
BareTimes bare_secretbox(const std::vector<std::vector<std::uint8_t>>& payloads, const SessionKey& key) {
  const std::size_t size = payloads.front().size();
  std::vector<std::vector<std::uint8_t>> sealed(payloads.size(),
                                                std::vector<std::uint8_t>(size + crypto_secretbox_MACBYTES));
  std::vector<std::uint8_t> opened(size);
  BareTimes times;
  const auto c0 = thread_cpu();
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto nonce = counter_nonce(i + 1);
    crypto_secretbox_easy(sealed[i].data(), payloads[i].data(), size, nonce.data(), key.data());
  }
  const auto t1 = Clock::now();
  const auto c1 = thread_cpu();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const auto nonce = counter_nonce(i + 1);
    if (crypto_secretbox_open_easy(opened.data(), sealed[i].data(), sealed[i].size(), nonce.data(),
                                   key.data()) != 0) {
      throw std::runtime_error("bare open failed");
    }
    benchmark::DoNotOptimize(opened.data());
  }
  const auto t2 = Clock::now();
  const auto c2 = thread_cpu();
  times.seal = t1 - t0;
  times.open = t2 - t1;
  times.seal_cpu = c1 - c0;
  times.open_cpu = c2 - c1;
  return times;
}

// The same number of bytes through a bare loopback TCP pair, one thread an end,
// blocking calls from buffers allocated once: what the kernel's copies cost
// alone. Returns each end's CPU time.
std::pair<Clock::duration, Clock::duration> bare_loopback(std::size_t size, std::size_t count) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  const std::size_t total = size * count;
  Clock::duration sender{}, receiver{};
  std::thread receiving([&] {
    std::vector<std::uint8_t> in(std::max<std::size_t>(size, 256 * 1024));
    const auto c0 = thread_cpu();
    for (std::size_t got = 0; got < total;) {
      const ssize_t n = ::recv(server.native_handle(), in.data(), std::min(in.size(), total - got), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    receiver = thread_cpu() - c0;
  });
  // Small payloads go out many at once, as the stream's writer sends them.
  const std::vector<std::uint8_t> out(std::max<std::size_t>(size, 256 * 1024), 0x5a);
  const auto c0 = thread_cpu();
  for (std::size_t sent = 0; sent < total;) {
    const ssize_t n = ::send(client.native_handle(), out.data(), std::min(out.size(), total - sent), 0);
    if (n <= 0) throw std::runtime_error("bare send failed");
    sent += static_cast<std::size_t>(n);
  }
  sender = thread_cpu() - c0;
  receiving.join();
  return {sender, receiver};
}

asio::awaitable<void> send_all(FrameStream& stream, std::vector<std::vector<std::uint8_t>> payloads) {
  for (auto& p : payloads) {
    if (!co_await stream_send_payload(stream, std::move(p))) throw std::runtime_error("send failed");
  }
}

asio::awaitable<void> receive_all(FrameStream& stream, std::size_t count, std::size_t size) {
  for (std::size_t i = 0; i < count; ++i) {
    auto payload = co_await stream_next(stream);
    if (!payload || !*payload || (*payload)->size() != size) throw std::runtime_error("receive failed");
  }
}

struct StreamPair {
  FrameStream sender;
  FrameStream receiver;
};

StreamPair connected_streams(asio::io_context& sender_io, asio::io_context& receiver_io) {
  tcp::acceptor acceptor(receiver_io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(sender_io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  // As the service's connections are.
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  return {tcp_frame_stream(std::move(client)), tcp_frame_stream(std::move(server))};
}

struct TransferTimes {
  Clock::duration wall{};
  Clock::duration sender_cpu{};    // on one thread: both ends
  Clock::duration receiver_cpu{};  // on one thread: nothing
};

// Sends the payloads from one end of the pair to the other.
TransferTimes transfer(StreamPair& pair, asio::io_context& sender_io, asio::io_context& receiver_io,
                       const std::vector<std::vector<std::uint8_t>>& payloads) {
  const bool two_threads = &sender_io != &receiver_io;
  auto copies = payloads;  // the stream consumes its payloads
  std::exception_ptr send_error, receive_error;
  auto keep = [](std::exception_ptr& slot) { return [&slot](std::exception_ptr e) { slot = e; }; };
  TransferTimes times;
  const auto t0 = Clock::now();
  asio::co_spawn(sender_io, send_all(pair.sender, std::move(copies)), keep(send_error));
  asio::co_spawn(receiver_io, receive_all(pair.receiver, payloads.size(), payloads.front().size()),
                 keep(receive_error));
  if (two_threads) {
    std::thread receiving([&] {
      const auto c0 = thread_cpu();
      receiver_io.run();
      times.receiver_cpu = thread_cpu() - c0;
    });
    const auto c0 = thread_cpu();
    sender_io.run();
    times.sender_cpu = thread_cpu() - c0;
    receiving.join();
    receiver_io.restart();
  } else {
    const auto c0 = thread_cpu();
    sender_io.run();
    times.sender_cpu = thread_cpu() - c0;
  }
  times.wall = Clock::now() - t0;
  sender_io.restart();
  if (send_error) std::rethrow_exception(send_error);
  if (receive_error) std::rethrow_exception(receive_error);
  return times;
}

// Arguments: payload size, then 1 (both ends on one thread) or 2 (a thread each).
// The ratio is on CPU time, which the other work on a shared machine moves far
// less than wall time: on one thread, the bare seal and open over the thread's
// time; on two, the slower of the bare seal and open over the busier end's time
// (what bounds the rate when each end has a processor). "*_MBps" are wall rates;
// "plain_MBps" is the same stream without a cipher: what the transport alone costs;
// "plain_cpu_ns_per_B" is its CPU time as the ratio counts it (one copy into the
// send queue and the loopback's two copies in the kernel); "loopback_cpu_ns_per_B"
// is the kernel's part alone, bare blocking sends and receives of the same bytes.
void EncryptedStreamAgainstBareSecretbox(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool two_threads = state.range(1) == 2;
  const auto payloads = payloads_of(size, batch_count(size));

  asio::io_context sender_io, second_io;
  asio::io_context& receiver_io = two_threads ? second_io : sender_io;
  StreamPair encrypted = connected_streams(sender_io, receiver_io);
  StreamPair plain = connected_streams(sender_io, receiver_io);
  const SessionKey up = random_key(), down = random_key();
  encrypted.sender.set_cipher(SessionCipher(up, down));
  encrypted.receiver.set_cipher(SessionCipher(down, up));

  Clock::duration stream_time{}, plain_time{}, bare_time{}, stream_cpu{}, bare_cpu{}, plain_cpu{};
  Clock::duration loopback_cpu{};
  Clock::duration sender_cpu{}, receiver_cpu{};
  for (auto _ : state) {
    const TransferTimes sealed = transfer(encrypted, sender_io, receiver_io, payloads);
    const TransferTimes unsealed = transfer(plain, sender_io, receiver_io, payloads);
    plain_time += unsealed.wall;
    const auto [bare_sender, bare_receiver] = bare_loopback(size, payloads.size());
    loopback_cpu += two_threads ? std::max(bare_sender, bare_receiver) : bare_sender + bare_receiver;
    plain_cpu += two_threads ? std::max(unsealed.sender_cpu, unsealed.receiver_cpu) : unsealed.sender_cpu;
    const BareTimes bare = bare_secretbox(payloads, up);
    stream_time += sealed.wall;
    sender_cpu += sealed.sender_cpu;
    receiver_cpu += sealed.receiver_cpu;
    stream_cpu += two_threads ? std::max(sealed.sender_cpu, sealed.receiver_cpu) : sealed.sender_cpu;
    bare_time += two_threads ? std::max(bare.seal, bare.open) : bare.seal + bare.open;
    bare_cpu += two_threads ? std::max(bare.seal_cpu, bare.open_cpu) : bare.seal_cpu + bare.open_cpu;
    state.SetIterationTime(seconds(sealed.wall));
  }
  const double bytes = static_cast<double>(size) * static_cast<double>(payloads.size()) *
                       static_cast<double>(state.iterations());
  state.counters["stream_MBps"] = bytes / seconds(stream_time) / 1e6;
  state.counters["plain_MBps"] = bytes / seconds(plain_time) / 1e6;
  state.counters["bare_MBps"] = bytes / seconds(bare_time) / 1e6;
  state.counters["wall_ratio"] = seconds(bare_time) / seconds(stream_time);
  state.counters["sender_cpu_ns_per_B"] = 1e9 * seconds(sender_cpu) / bytes;
  state.counters["receiver_cpu_ns_per_B"] = 1e9 * seconds(receiver_cpu) / bytes;
  state.counters["plain_cpu_ns_per_B"] = 1e9 * seconds(plain_cpu) / bytes;
  state.counters["loopback_cpu_ns_per_B"] = 1e9 * seconds(loopback_cpu) / bytes;
  // The best the stream could do if sealing added nothing but the cipher's own
  // work to the transport's: bare over bare plus plain.
  state.counters["ceiling"] = seconds(bare_cpu) / (seconds(bare_cpu) + seconds(plain_cpu));
  state.counters["ratio"] = seconds(bare_cpu) / seconds(stream_cpu);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  char path[64];
  std::snprintf(path, sizeof path, "stream %zu B, %d thread%s", size, two_threads ? 2 : 1,
                two_threads ? "s" : "");
  record_ratio(path, state.counters["ratio"], ">=", size < 1024 ? 0.5 : 0.8);
}
BENCHMARK(EncryptedStreamAgainstBareSecretbox)
    ->ArgsProduct({{64, 1024, 16384, 262144, 1 << 20}, {1, 2}})
    ->ArgNames({"bytes", "threads"})
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One frame encoded into the write buffer and decoded off it by the decoder the
// connections use (a piece of the buffer that the frame's reader may keep),
// against copying the payload once. Timed on the thread's CPU clock, as the
// stream is. "view_MBps" is the decoder that lends a view of the buffer instead,
// for comparison only.
void FrameCodecAgainstMemcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = std::clamp<std::size_t>((std::size_t{64} << 20) / size, 16, 1000000);
  std::vector<std::uint8_t> payload(size), copy(size);
  randombytes_buf(payload.data(), payload.size());
  BytesMut buffer(8192);
  FrameCodec codec;

  Clock::duration codec_time{}, view_time{}, memcpy_time{};
  std::vector<double> ratios;  // one a batch: their median is steadier than the sums on a busy machine
  for (auto _ : state) {
    const auto t0 = thread_cpu();
    for (std::size_t i = 0; i < count; ++i) {
      if (!encode_frame(payload, buffer)) throw std::runtime_error("encode failed");
      auto frame = decode_frame(codec, buffer);
      if (!frame || !*frame || (*frame)->size() != size) throw std::runtime_error("decode failed");
      benchmark::DoNotOptimize((*frame)->data());
    }
    const auto t1 = thread_cpu();
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(copy.data(), payload.data(), size);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    }
    const auto t2 = thread_cpu();
    for (std::size_t i = 0; i < count; ++i) {
      if (!encode_frame(payload, buffer)) throw std::runtime_error("encode failed");
      auto frame = decode_frame_view(codec, buffer);
      if (!frame || !*frame || (*frame)->size() != size) throw std::runtime_error("decode failed");
      benchmark::DoNotOptimize((*frame)->data());
    }
    const auto t3 = thread_cpu();
    codec_time += t1 - t0;
    memcpy_time += t2 - t1;
    view_time += t3 - t2;
    ratios.push_back(seconds(t2 - t1) / seconds(t1 - t0));
    state.SetIterationTime(seconds(t1 - t0));
  }
  const double bytes =
      static_cast<double>(size) * static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["codec_MBps"] = bytes / seconds(codec_time) / 1e6;
  state.counters["view_MBps"] = bytes / seconds(view_time) / 1e6;
  state.counters["memcpy_MBps"] = bytes / seconds(memcpy_time) / 1e6;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                   ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  char path[64];
  std::snprintf(path, sizeof path, "frame codec %zu B", size);
  record_ratio(path, state.counters["ratio"], ">=", size < 1024 ? 0.25 : 0.5);
}
BENCHMARK(FrameCodecAgainstMemcpy)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384)
    ->Arg(262144)
    ->Arg(4 << 20)
    ->ArgName("bytes")
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stream: throughput over the bare secretbox on the same payloads. Codec:
  // frame encode+decode over memcpy of the payload.
  print_ratios();
  return 0;
}
