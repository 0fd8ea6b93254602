// Verifying a staged release as the updater does before it installs one: the
// signature and rules of the feed document, then the SHA-256 and size of a
// 200 MiB package, against `openssl dgst -sha256` of the same file. The file is made in a
// temporary folder at start and removed at the end; both readers see it in the
// page cache. "ratio" is our time over openssl's: below 1 means faster.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include "openssl_sha256.h"
#include "ratio.h"

#include "builtin.h"
#include "manifest.h"
#include "stage.h"

namespace {

namespace fs = std::filesystem;
using namespace ostlerwick::updater;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPackageBytes = std::size_t{200} << 20;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The key is the raw bytes of the public key, and the document is the JSON envelope with the
// payload and its signature, both in base64.
struct Fixture {
  fs::path folder;
  fs::path package;
  std::string document;
  std::string key;
};
// Points at a local of main, which sets it before the benchmarks run and outlives them.
Fixture* fixture = nullptr;

std::string base64(const std::string& bytes) {
  // The macro's length counts the closing NUL: a 64-byte signature needs 89, and 88 characters
  // remain after the pop_back.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Fixture make_fixture() {
  Fixture f;
  std::string pattern = (fs::temp_directory_path() / "glim-bench-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in place, so the string then holds the real
  // path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  f.folder = pattern;
  f.package = f.folder / "package";

  std::vector<unsigned char> block(1 << 20);
  randombytes_buf(block.data(), block.size());
  const int fd = ::open(f.package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A failed open skips the loop and is reported by the check after it. A short write counts as a
  // failure, so the file is either exactly kPackageBytes long or not used.
  for (std::size_t done = 0; fd >= 0 && done < kPackageBytes; done += block.size()) {
    // The shift gives the block's number, 0 to 199, which fits in one byte.
    block[0] = static_cast<unsigned char>(done >> 20);  // no two blocks alike
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
      throw std::runtime_error("write");
  }
  if (fd < 0 || ::close(fd) != 0) throw std::runtime_error("package file");

  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // The length is passed because a key may contain zero bytes.
  f.key.assign(reinterpret_cast<char*>(pk), sizeof pk);
  const auto now = Now();
  nlohmann::ordered_json m;
  m["product"] = "technician";
  m["platform"] = "darwin";
  m["architecture"] = "arm64";
  m["version"] = "1.6.0";
  // One above the running build, issued a minute ago and good for a day, so the document describes
  // a newer release that is current throughout the run.
  m["build"] = builtin::current_build() + 1;
  m["issued"] = now - 60;
  m["expires"] = now + 86400;
  m["url"] = std::string(builtin::release_origin()) + "/updates/artifacts/technician-1.6.0.zip";
  // The digest the manifest promises is openssl's; verification then also
  // shows that both readers agree.
  m["sha256"] = openssl_sha256(f.package);
  m["size"] = kPackageBytes;
  // Dumped once: the signature covers exactly these bytes, and the same string goes into the
  // envelope.
  const std::string payload = m.dump();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), sk);
  sodium_memzero(sk, sizeof sk);
  nlohmann::ordered_json envelope;
  envelope["payload"] = base64(payload);
  envelope["signature"] = base64(std::string(reinterpret_cast<char*>(signature), sizeof signature));
  f.document = envelope.dump();
  return f;
}

// The file is checked against the manifest that Verify returned, so its digest and size are used
// only once the document has passed. An error from either step is handed on unchanged.
Expected<> verify_package(const Fixture& f) {
  auto manifest =
      Verify(f.document, f.key, "technician", kPlatform, kArchitecture, builtin::current_build(), Now());
  if (!manifest) return tl::unexpected(manifest.error());
  return VerifyFile(*manifest, f.package.string());
}

void VerifyPackageAgainstOpensslDgst(benchmark::State& state) {
  const Fixture& f = *fixture;
  // An untimed pass brings the package into the page cache and stops the run at once if the
  // fixture does not verify.
  if (auto warm = verify_package(f); !warm) throw std::runtime_error(warm.error());
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // The two readers take turns in every iteration, so a slow spell of the machine tends to fall
    // on both.
    const auto t0 = Clock::now();
    if (auto verified = verify_package(f); !verified) throw std::runtime_error(verified.error());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(openssl_sha256(f.package));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
    // Only our part counts as the iteration's time, so openssl's share does not count towards the
    // minimum time or the reported milliseconds.
    state.SetIterationTime(seconds(t1 - t0));
  }
  const double bytes = static_cast<double>(kPackageBytes) * static_cast<double>(state.iterations());
  state.counters["verify_MBps"] = bytes / seconds(ours) / 1e6;
  state.counters["openssl_MBps"] = bytes / seconds(theirs) / 1e6;
  state.counters["ratio"] = seconds(ours) / seconds(theirs);
  record_ratio("update verify of a 200 MiB package against openssl dgst", state.counters["ratio"], "<=", 1.0);
}
BENCHMARK(VerifyPackageAgainstOpensslDgst)->MinTime(1.5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before make_fixture, which draws random bytes and makes keys. It returns 1 if the
  // library was already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return 1;
  Fixture f = make_fixture();
  fixture = &f;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With an error code the removal does not throw on a file system error, and the ratios are still
  // printed.
  fs::remove_all(f.folder, ec);
  print_ratios();
  return 0;
}
