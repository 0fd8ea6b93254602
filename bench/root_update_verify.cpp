// The root updater's check of a downloaded release: the signature and rules of
// the metadata sidecar, then the SHA-256 of a 200 MiB disk image through its
// open descriptor, against `openssl dgst -sha256` of the same file. The image is made in
// a temporary folder at start and removed at the end; both readers see it in
// the page cache. "ratio" is our time over openssl's: below 1 means faster.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libvelmoran/update_hash/update_hash.h>
#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/metadata.h>
#include <macos_signing/keys.h>
#include <nlohmann/json.hpp>
#include "openssl_sha256.h"
#include "ratio.h"

namespace {

namespace fs = std::filesystem;
using namespace libvelmoran::updater;
using Clock = std::chrono::steady_clock;

// Builds a release once, with image, sidecar and signature, and times the full check of it beside
// openssl's hash of the same image. main initialises libsodium, makes the fixture and publishes it
// through the global pointer before the benchmark runs. make_fixture goes from image to digest to
// metadata to signature, as each step needs the one before. verify_image goes the other way and
// hashes the image only once the signed metadata has given it the digest.
constexpr std::size_t kImageBytes = std::size_t{200} << 20;
const std::string kPrefix = "https://localhost/velmoran/velmoran/releases/download/v1.6.0/";

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Fixture {
  fs::path folder;
  fs::path image;
  // Exactly the bytes that were signed, so the text must not be reformatted after signing.
  std::string metadata;
  std::string signature;
};
Fixture* fixture = nullptr;

Fixture make_fixture() {
  Fixture f;
  std::string pattern = (fs::temp_directory_path() / "glim-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  f.folder = pattern;
  f.image = f.folder / "Velmoran.dmg";
  std::vector<unsigned char> block(1 << 20);
  randombytes_buf(block.data(), block.size());
  const int fd = ::open(f.image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // 200 writes of 1 MiB. A failed open skips the loop and is reported by the check after it; a
  // short write counts as a failure.
  for (std::size_t done = 0; fd >= 0 && done < kImageBytes; done += block.size()) {
    // done >> 20 is the block's index, 0 to 199, which fits in one byte; from 256 blocks on the
    // values would repeat.
    block[0] = static_cast<unsigned char>(done >> 20);  // no two blocks alike
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      throw std::runtime_error("write");
  }
  if (fd < 0 || ::close(fd) != 0) throw std::runtime_error("image file");

  // The outer braces of artifacts make it an array of one object. The digest comes from
  // openssl_sha256, not from the code being timed.
  nlohmann::ordered_json m = {{"schema_version", 1},
                              {"app", "velmoran"},
                              {"package_id", "velmoran"},
                              {"release_id", "v1.6.0"},
                              {"version", "1.6.0"},
                              {"published_at", "2026-12-01T00:00:00Z"},
                              {"artifacts",
                               {{{"platform", "macos"},
                                 {"arch", "aarch64"},
                                 {"format", "dmg"},
                                 {"url", kPrefix + "Velmoran.dmg"},
                                 {"file_name", "Velmoran.dmg"},
                                 {"sha256", openssl_sha256(f.image)},
                                 {"size", kImageBytes}}}},
                              {"signature_key_id", "2026-ed25519-main"}};
  f.metadata = m.dump(2);
  f.signature = macos_signing::SignUpdateMetadata(kUpdateSigningContext, f.metadata,
                                                  macos_signing::ReleaseTestKey(), "2026-ed25519-main");
  return f;
}

// Throws when a step fails, so a rejected release cannot pass for a quick check.
void verify_image(const Fixture& f) {
  UpdateExpectations expect;
  expect.expected_version = "1.6.0";
  expect.expected_release_id = "v1.6.0";
  expect.platform = "macos";
  expect.arch = "aarch64";
  expect.format = "dmg";
  expect.allowed_package_id = "velmoran";
  expect.trusted_keys = &builtin::trusted_update_keys();
  expect.release_prefix = kPrefix;
  auto artifact = verify_update_metadata(f.metadata, f.signature, expect);
  if (!artifact) throw std::runtime_error(artifact.error().message);
  const int fd = ::open(f.image.c_str(), O_RDONLY | O_CLOEXEC);
  // The result is tested only after the close, so the descriptor is released on failure too.
  auto intact = libvelmoran::update_hash::verify_update_file_sha256(fd, f.image.string(), artifact->sha256);
  ::close(fd);
  if (!intact) throw std::runtime_error(intact.error());
}

void VerifyImageAgainstOpensslDgst(benchmark::State& state) {
  const Fixture& f = *fixture;
  // An untimed pass: a bad fixture throws here, before anything is measured.
  verify_image(f);
  Clock::duration ours{}, theirs{};
  // Both readers take a turn in each iteration, so a change in the machine's load falls on both
  // sums.
  for (auto _ : state) {
    const auto t0 = Clock::now();
    verify_image(f);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(openssl_sha256(f.image));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    // UseManualTime takes only this value, so openssl's share counts neither in the reported time
    // nor towards MinTime.
    state.SetIterationTime(seconds(t1 - t0));
  }
  const double bytes = static_cast<double>(kImageBytes) * static_cast<double>(state.iterations());
  state.counters["verify_MBps"] = bytes / seconds(ours) / 1e6;
  state.counters["openssl_MBps"] = bytes / seconds(theirs) / 1e6;
  state.counters["ratio"] = seconds(ours) / seconds(theirs);
  record_ratio("root update verify of a 200 MiB image against openssl dgst", state.counters["ratio"],
               "<=", 1.0);
}
BENCHMARK(VerifyImageAgainstOpensslDgst)->MinTime(1.5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before randombytes_buf in make_fixture. A return of 1 means already initialised,
  // so only a negative value is a failure.
  if (sodium_init() < 0) return 1;
  Fixture f = make_fixture();
  fixture = &f;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With the error code a failed removal does not throw, and the ratios are still printed.
  fs::remove_all(f.folder, ec);
  print_ratios();
  return 0;
}
