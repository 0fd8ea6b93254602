// Store and load of a populated service settings record against a bare
// write+fsync+rename of the same bytes: what the TOML layer and the safe store
// cost on top of the disk.
#include <fcntl.h>
#include <unistd.h>
#include "bare_write.h"
#include "ratio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vumo_common/config/files.h>

namespace {

namespace fs = std::filesystem;
using namespace vumo_common::config;
using Clock = std::chrono::steady_clock;

Config2 populated(int options) {
  Config2 c;
  c.rendezvous_server = "rs-1.example.net:21116";
  c.nat_type = 1;
  c.serial = 4;
  c.unlock_pin = "00" + std::string(60, 'A');
  c.trusted_devices = "00" + std::string(400, 'B');
  c.socks = Socks5Server{"socks5://127.0.0.1:1080", "user", "00" + std::string(60, 'C')};
  for (int i = 0; i < options; ++i) c.options["option-" + std::to_string(i)] = "value " + std::to_string(i);
  return c;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Of the ratios of each iteration: a slow fsync of a busy disk, which lands on
// one side or the other, moves the median little and a sum a lot.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

void StoreAndLoadAgainstBareWrite(benchmark::State& state) {
  const Config2 record = populated(static_cast<int>(state.range(0)));
  const std::string bytes = to_toml(record).value();
  const fs::path bare_target = config_path("bare.toml");
  Clock::duration ours{}, bare{};
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    store_config_file(record, "2");
    benchmark::DoNotOptimize(load_config_file<Config2>("2"));
    const auto t1 = Clock::now();
    bare_write(bare_target, bytes);
    benchmark::DoNotOptimize(bare_read(bare_target));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    bare += t2 - t1;
    ratios.push_back(seconds(t1 - t0) / seconds(t2 - t1));
    state.SetIterationTime(seconds(t1 - t0));
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["bare_us"] = 1e6 * seconds(bare) / static_cast<double>(state.iterations());
  state.counters["ratio_to_bare"] = median(ratios);
  record_ratio("configuration store " + std::to_string(state.range(0)) + " options",
               state.counters["ratio_to_bare"], "<=", state.range(0) >= 2000 ? 2.0 : 1.2);
}
BENCHMARK(StoreAndLoadAgainstBareWrite)
    ->Arg(10)
    ->Arg(200)
    ->Arg(2000)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Files go to a fresh home under the build folder, on the same disk as the build.
  const fs::path home = fs::current_path() / "bench-home";
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(config_path());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(home);
  // Time of store+load over a bare write, fsync, rename, folder fsync and read
  // back of the same bytes: the median of the iterations' ratios.
  print_ratios();
  return 0;
}
