// Root-updater metadata behind a good signature: each input is signed here
// with the test release key, so every rule after the signature check is
// reached. An accepted document must name one artifact that keeps them all.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <libvelmoran/updater/metadata.h>
#include <macos_signing/keys.h>

using namespace libvelmoran::updater;

namespace {

constexpr std::string_view kKeyId = "2026-ed25519-main";
const std::string kPrefix = "https://localhost/velmoran/velmoran/releases/download/v1.6.0/";

bool lower_or_upper_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const macos_signing::KeyPair key = macos_signing::ReleaseTestKey();
  static const std::vector<TrustedUpdateKey> keys{{std::string(kKeyId), "ed25519", key.public_key}};
  if (size < 1) return 0;
  // The first byte chooses whether the release folder is fixed in advance.
  const bool with_prefix = data[0] & 1;
  const std::string_view metadata(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string signature =
      macos_signing::SignUpdateMetadata(kUpdateSigningContext, metadata, key, kKeyId);

  UpdateExpectations expect;
  expect.expected_version = "1.6.0";
  expect.expected_release_id = "v1.6.0";
  expect.platform = "macos";
  expect.arch = "aarch64";
  expect.format = "dmg";
  expect.allowed_package_id = "velmoran";
  expect.trusted_keys = &keys;
  if (with_prefix) expect.release_prefix = kPrefix;

  auto verified = verify_update_metadata(metadata, signature, expect);
  if (!verified) {
    if (verified.error().message == "invalid update metadata signature") std::abort();  // it was signed
    return 0;
  }
  const VerifiedUpdateArtifact& a = *verified;
  if (a.version != "1.6.0" || !valid_update_file_name(a.file_name) || !lower_or_upper_hex64(a.sha256))
    std::abort();
  if (with_prefix && a.url != kPrefix + a.file_name) std::abort();
  if (a.url.find_first_of("?#") != std::string::npos) std::abort();
  return 0;
}
