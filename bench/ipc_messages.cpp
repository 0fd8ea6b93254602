// IPC messages: decode and encode rates for a mix like the one the channels carry,
// against a general JSON library parsing the same texts; and one small message's
// round trip over a local socket pair against a bare write/read ping-pong that
// encodes and decodes the same message at each end, both pinned to one CPU.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <libvelmoran/ipc/channel.h>
#include <libvelmoran/ipc/message.h>

#include "ratio.h"

namespace {

namespace asio = boost::asio;
using namespace libvelmoran::ipc;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Mostly small requests and answers, a few configuration pairs and file blocks.
std::vector<Data> mix() {
  std::vector<Data> out;
  vumo_common::config::Config config;
  config.id = "123456789";
  config.password = "00" + std::string(60, 'p');
  config.salt = "abcdef";
  config.key_pair = {std::vector<std::uint8_t>(64, 7), std::vector<std::uint8_t>(32, 9)};
  config.keys_confirmed = {{"rs-1.example.net:21116", true}};
  vumo_common::config::Config2 config2;
  config2.rendezvous_server = "rs-1.example.net:21116";
  config2.nat_type = 1;
  config2.serial = 3;
  for (int i = 0; i < 200; ++i) config2.options["option-" + std::to_string(i)] = "value " + std::to_string(i);
  std::map<std::string, std::string> options(config2.options.begin(), config2.options.end());
  fs::WriteBlock block{7, 1, {std::vector<std::uint8_t>(4096)}, false};
  for (std::size_t k = 0; k < block.data.bytes.size(); ++k)
    block.data.bytes[k] = static_cast<std::uint8_t>(k * 31);

  for (int round = 0; round < 4; ++round) {
    out.push_back(data::SyncConfig{});
    out.push_back(data::SocksWs{});
    out.push_back(data::HasNoActiveConns{true});
    out.push_back(data::Options{});
    out.push_back(data::Close{});
    out.push_back(data::ChatMessage{"Hello, the update is done."});
    out.push_back(data::Mouse{mouse::MoveTo{{512, 384}}});
    out.push_back(data::Keyboard{keyboard::KeyClick{Key::of_layout(U'a')}});
    out.push_back(data::FS{fs::ReadDir{"/Users/someone/Documents", false}});
    out.push_back(data::FileTransferLog{{"transfer", R"({"id":7,"path":"/tmp/a.txt"})"}});
    out.push_back(data::PrivacyModeState{{3, PrivacyModeState::OffSucceeded, "impl"}});
    out.push_back(data::VideoConnCount{2u});
  }
  out.push_back(data::SyncConfig{ConfigPair{config, config2}});
  out.push_back(data::Options{options});
  out.push_back(data::FS{block});
  return out;
}

// The same text with its top-level "c" member moved before "t".
std::string content_first(const std::string& text) {
  const auto c = text.find(",\"c\":");
  if (c == std::string::npos) return text;
  return "{\"c\":" + text.substr(c + 5, text.size() - c - 6) + "," + text.substr(1, c - 1) + "}";
}

struct Mix {
  std::vector<Data> values = mix();
  std::vector<std::string> texts, kept_texts;
  std::size_t bytes = 0;
  Mix() {
    for (const auto& v : values) {
      texts.push_back(encode_data(v).value());
      kept_texts.push_back(content_first(texts.back()));
      bytes += texts.back().size();
    }
  }
};
const Mix& the_mix() {
  static const Mix m;
  return m;
}

// Arg 0: tag first, as every writer sends; 1: content first.
void DecodeAgainstGeneralParser(benchmark::State& state) {
  const auto& m = the_mix();
  const auto& texts = state.range(0) ? m.kept_texts : m.texts;
  Clock::duration ours{}, general{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& t : texts) {
      auto d = decode_data(t);
      if (!d) std::abort();
      benchmark::DoNotOptimize(d);
    }
    const auto t1 = Clock::now();
    for (const auto& t : texts) benchmark::DoNotOptimize(nlohmann::json::parse(t));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    general += t2 - t1;
    state.SetIterationTime(seconds(t1 - t0));
  }
  const double n = static_cast<double>(state.iterations() * texts.size());
  state.counters["msgs_per_s"] = n / seconds(ours);
  state.counters["MB_per_s"] = static_cast<double>(state.iterations() * m.bytes) / seconds(ours) / 1e6;
  state.counters["general_msgs_per_s"] = n / seconds(general);
  state.counters["ratio_to_general"] = seconds(ours) / seconds(general);
}
BENCHMARK(DecodeAgainstGeneralParser)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void EncodeAgainstGeneralWriter(benchmark::State& state) {
  const auto& m = the_mix();
  std::vector<nlohmann::json> trees;
  for (const auto& t : m.texts) trees.push_back(nlohmann::json::parse(t));
  Clock::duration ours{}, general{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& v : m.values) benchmark::DoNotOptimize(encode_data(v));
    const auto t1 = Clock::now();
    for (const auto& t : trees) benchmark::DoNotOptimize(t.dump());
    const auto t2 = Clock::now();
    ours += t1 - t0;
    general += t2 - t1;
    state.SetIterationTime(seconds(t1 - t0));
  }
  const double n = static_cast<double>(state.iterations() * m.values.size());
  state.counters["msgs_per_s"] = n / seconds(ours);
  state.counters["general_msgs_per_s"] = n / seconds(general);
  state.counters["ratio_to_general"] = seconds(ours) / seconds(general);
}
BENCHMARK(EncodeAgainstGeneralWriter)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One small request each way per iteration; the answering side runs its own loop
// on its own thread, as a server process would. Every thread runs on one CPU, so
// that a figure measures work and context switches, not the wake-up of an idle
// virtual CPU. The bare echo encodes and decodes the message as ours does: the
// difference is the channel.
void RoundTripAgainstBarePingPong(benchmark::State& state) {
  cpu_set_t all, one;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) std::abort();
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  if (::sched_setaffinity(0, sizeof one, &one) != 0) std::abort();  // the threads below inherit it

  const Data request = data::SocksWs{};
  const std::string frame_text = [&] {
    const auto text = encode_data(request).value();
    return std::string(1, static_cast<char>(text.size() << 2)) + text;  // one-byte header
  }();

  // Ours: client and echo server over IpcConnection.
  asio::io_context server_io, client_io;
  LocalSocket server_socket(server_io), client_socket(client_io);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  server_socket.assign(asio::local::stream_protocol(), fds[0]);
  client_socket.assign(asio::local::stream_protocol(), fds[1]);
  IpcConnection server(std::move(server_socket)), client(std::move(client_socket));
  asio::co_spawn(
      server_io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await ipc_decode_data(server);
          if (!got || !*got) co_return;
          if (!co_await ipc_send(server, std::move(**got))) co_return;
        }
      },
      asio::detached);
  std::thread server_thread([&] { server_io.run(); });

  // Bare: the same frame, decoded and encoded again by a blocking echo.
  int bare[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, bare) != 0) std::abort();
  std::thread bare_thread([&] {
    std::string buf(frame_text.size(), '\0');
    for (;;) {
      std::size_t got = 0;
      while (got < buf.size()) {
        const ssize_t n = ::read(bare[0], buf.data() + got, buf.size() - got);
        if (n <= 0) return;
        got += static_cast<std::size_t>(n);
      }
      auto echoed = decode_data(std::string_view(buf).substr(1));
      if (!echoed) std::abort();
      const std::string answer = buf.substr(0, 1) + encode_data(*echoed).value();
      if (::write(bare[0], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return;
    }
  });

  Clock::duration ours{}, plain{};
  std::string buf(frame_text.size(), '\0');
  asio::co_spawn(
      client_io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          const auto t0 = Clock::now();
          if (!co_await ipc_send(client, request)) std::abort();
          auto answer = co_await ipc_next_timeout(client, 1000);
          if (!answer || !*answer) std::abort();
          const auto t1 = Clock::now();
          const std::string out = frame_text.substr(0, 1) + encode_data(request).value();
          if (::write(bare[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::abort();
          std::size_t got = 0;
          while (got < buf.size()) {
            const ssize_t n = ::read(bare[1], buf.data() + got, buf.size() - got);
            if (n <= 0) std::abort();
            got += static_cast<std::size_t>(n);
          }
          if (!decode_data(std::string_view(buf).substr(1))) std::abort();
          const auto t2 = Clock::now();
          ours += t1 - t0;
          plain += t2 - t1;
          state.SetIterationTime(seconds(t1 - t0));
        }
      },
      asio::detached);
  client_io.run();

  client.socket().close();
  ::close(bare[1]);
  server_thread.join();
  bare_thread.join();
  ::close(bare[0]);
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_us"] = 1e6 * seconds(plain) / n;
  state.counters["ratio_to_bare"] = seconds(ours) / seconds(plain);
  record_ratio("ipc round trip, one CPU", state.counters["ratio_to_bare"], "<=", 1.5);
  if (::sched_setaffinity(0, sizeof all, &all) != 0) std::abort();
}
BENCHMARK(RoundTripAgainstBarePingPong)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "ratio_to_general: time of our reader or writer over the general JSON library's parse or dump of the "
      "same texts (which makes no typed value)\n");
  // The round trip: time over the bare echo's.
  print_ratios();
  return 0;
}
