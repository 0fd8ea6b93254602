// The identity record's store and first load, and the password checks, each
// against what they cannot go below: a bare write+fsync+rename of the same
// bytes, and the raw libsodium calls (SHA-256, secret box) they are made of.
#include <fcntl.h>
#include <sodium.h>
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

#include <test_store.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/password_security.h>

namespace {

namespace fs = std::filesystem;
using namespace vumo_common::config;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUid = vumo_common::testing::kTestMachineUid;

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

Config populated_identity() {
  Config c;
  c.id = "123456789";
  c.password = hash_storage_for("hunter2", "abcdefghijkmnpqrstuvwxyz23456789").value();
  c.salt = "abcdefghijkmnpqrstuvwxyz23456789";
  c.key_pair = {Bytes(64, 7), Bytes(32, 9)};
  c.key_confirmed = true;
  for (int i = 0; i < 4; ++i) c.keys_confirmed["rs-" + std::to_string(i) + ".example.net"] = true;
  return c;
}

// Store a changed id (one seal, the file read for reused ciphertexts, the
// atomic write) then the first-use load (read, open the id).
void IdentityStoreAndLoad(benchmark::State& state) {
  Config record = populated_identity();
  store_identity_config(record);
  std::string bytes;
  {
    Config written = record;
    written.id.clear();
    bytes = to_toml(written).value();
  }
  const fs::path bare_target = config_path("bare.toml");
  Clock::duration ours{}, bare{};
  std::vector<double> ratios;
  int n = 0;
  for (auto _ : state) {
    record.id = std::to_string(100000000 + n++);
    const auto t0 = Clock::now();
    store_identity_config(record);
    benchmark::DoNotOptimize(load_identity_config());
    const auto t1 = Clock::now();
    bare_write(bare_target, bytes);
    benchmark::DoNotOptimize(bare_read(bare_target));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    bare += t2 - t1;
    ratios.push_back(seconds(t1 - t0) / seconds(t2 - t1));
    state.SetIterationTime(seconds(t1 - t0));
  }
  state.counters["bare_us"] = 1e6 * seconds(bare) / static_cast<double>(state.iterations());
  state.counters["ratio_to_bare"] = median(ratios);
  record_ratio("identity store", state.counters["ratio_to_bare"], "<=", 1.2);
}
BENCHMARK(IdentityStoreAndLoad)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Raw cost of one password check: SHA-256 of password and salt, plus opening
// one secret box of the 46-byte inner text with a 32-byte key.
void RawPasswordCheck(benchmark::State& state) {
  uint8_t key[crypto_secretbox_KEYBYTES] = {};
  uint8_t nonce[crypto_secretbox_NONCEBYTES] = {};
  uint8_t inner[46] = {}, box[46 + crypto_secretbox_MACBYTES], opened[46], hash[32];
  crypto_secretbox_easy(box, inner, sizeof inner, nonce, key);
  const std::string text = "hunter2abcdefghijkmnpqrstuvwxyz23456789";
  for (auto _ : state) {
    crypto_hash_sha256(hash, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    benchmark::DoNotOptimize(crypto_secretbox_open_easy(opened, box, sizeof box, nonce, key));
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(RawPasswordCheck);

// Ours: open a "01" storage to its hash and compare with a fresh salted hash.
void PasswordCheck(benchmark::State& state) {
  const std::string salt = "abcdefghijkmnpqrstuvwxyz23456789";
  const std::string storage = hash_storage_for("hunter2", salt).value();
  for (auto _ : state) {
    const auto stored = decode_hash_storage(storage);
    const PasswordHash given = hash_password_with_salt("hunter2", salt);
    if (!stored || sodium_memcmp(stored->data(), given.data(), given.size()) != 0) std::abort();
  }
}
BENCHMARK(PasswordCheck);

// Ours: the whole classification a stored password gets before it is used.
void StorageUsableCheck(benchmark::State& state) {
  const std::string storage = hash_storage_for("hunter2", "salt").value();
  for (auto _ : state) benchmark::DoNotOptimize(permanent_password_storage_ok(storage, true));
}
BENCHMARK(StorageUsableCheck);

// Raw cost of sealing a short text: random nonce plus one secret box.
void RawSeal(benchmark::State& state) {
  uint8_t key[crypto_secretbox_KEYBYTES] = {};
  uint8_t nonce[crypto_secretbox_NONCEBYTES];
  uint8_t plain[16] = {}, box[16 + crypto_secretbox_MACBYTES];
  for (auto _ : state) {
    randombytes_buf(nonce, sizeof nonce);
    crypto_secretbox_easy(box, plain, sizeof plain, nonce, key);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(RawSeal);

void SealAndOpenText(benchmark::State& state) {
  for (auto _ : state) {
    const std::string sealed = encrypt_text_v00("a 16-byte secret", kSecretTextLimit).value();
    benchmark::DoNotOptimize(decrypt_text_v00(sealed));
  }
}
BENCHMARK(SealAndOpenText);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const fs::path home = fs::current_path() / "bench-home-identity";
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  vumo_common::testing::use_test_store();
  fs::create_directories(config_path());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(home);
  std::printf(
      "ratio_to_bare: identity store+load over a bare write+fsync+rename and read back of the same bytes\n"
      "(the median of the iterations' ratios);\n"
      "compare PasswordCheck with RawPasswordCheck, SealAndOpenText with RawSeal (plus one open)\n");
  print_ratios();
  return 0;
}
