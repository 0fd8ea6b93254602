// Compiled once per executable, with that executable's definitions.
#include <libvelmoran/updater/builtin.h>

#include <sodium.h>

#include <cstdlib>

#include <vumo_common/verifier.h>

#if !defined(GLIM_ROOT_UPDATE_KEY) || !defined(GLIM_RELEASE_HOST) || !defined(GLIM_VERSION_API_ORIGIN)
#error "GLIM_ROOT_UPDATE_KEY, GLIM_RELEASE_HOST and GLIM_VERSION_API_ORIGIN must be set by the build"
#endif
#ifndef GLIM_ROOT_UPDATER_TEST_SEAMS
// Without an explicit definition the test seams are compiled out, and the environment variables
// below are never looked at.
#define GLIM_ROOT_UPDATER_TEST_SEAMS 0
#endif

namespace libvelmoran::updater::builtin {

namespace {

// Decodes the base64 key into exactly 32 raw bytes, or ends the process.
std::string decode_key(std::string_view base64) {
  if (sodium_init() < 0) std::abort();
  std::string out(32, '\0');
  size_t length = 0;
  // The null end pointer makes libsodium refuse text with characters left over, and a key longer
  // than the buffer fails as well. A shorter one decodes without error, so the length is compared
  // too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != out.size()) {
    std::abort();  // a build with a broken key must not run at all
  }
  return out;
}

}  // namespace

std::string_view release_host() {
  return GLIM_RELEASE_HOST;
}

std::string_view version_api_origin() {
  return GLIM_VERSION_API_ORIGIN;
}

const std::vector<TrustedUpdateKey>& trusted_update_keys() {
  // Built on the first call and shared afterwards; the language makes this initialization
  // thread-safe. An empty key gives an empty table instead of reaching decode_key, which would
  // abort.
  static const std::vector<TrustedUpdateKey> keys = [] {
    std::vector<TrustedUpdateKey> table;
    if (!std::string_view(GLIM_ROOT_UPDATE_KEY).empty())
      table.push_back({"2026-ed25519-main", "ed25519", decode_key(GLIM_ROOT_UPDATE_KEY)});
    return table;
  }();
  return keys;
}

bool root_update_configured() {
  return !std::string_view(GLIM_ROOT_UPDATE_KEY).empty() && !release_host().empty() &&
         !version_api_origin().empty();
}

void apply_test_seams() {
#if GLIM_ROOT_UPDATER_TEST_SEAMS
  if (const char* ca = std::getenv("GLIM_TEST_CA_FILE")) vumo_common::set_system_roots({ca, ""});
#endif
}

std::chrono::nanoseconds scheduler_wait(std::chrono::nanoseconds asked) {
#if GLIM_ROOT_UPDATER_TEST_SEAMS
  if (const char* divisor = std::getenv("GLIM_TEST_TIME_DIVISOR")) {
    // Text that does not start with a number parses as 0, so it falls through to the unchanged
    // wait, as do zero and negative divisors. A divisor of 60 turns 60 seconds into 1.
    if (const long n = std::strtol(divisor, nullptr, 10); n > 0) return asked / n;
  }
#endif
  return asked;
}

}  // namespace libvelmoran::updater::builtin
