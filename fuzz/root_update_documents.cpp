// What the root updater reads off the network, whatever the bytes: the version
// answer, release addresses, and the metadata sidecar with its signature. No
// input may crash a reader, and without a key the fuzzer holds no metadata rule
// may speak: every refusal must come from the signature document or its check.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <libvelmoran/updater/metadata.h>
#include <libvelmoran/updater/release_url.h>
#include <libvelmoran/updater/url.h>
#include <libvelmoran/updater/version_check.h>
#include <macos_signing/keys.h>

using namespace libvelmoran::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  (void)read_version_check_response(input);
  (void)parse_url(input);
  if (auto id = validate_release_url(input)) (void)release_id_display_version(*id);
  (void)check_artifact_url(input);

  // The signature document, then a NUL, then the metadata.
  const size_t cut = input.find('\0');
  const std::string_view signature = input.substr(0, cut);
  const std::string_view metadata =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  static const std::vector<TrustedUpdateKey> keys{
      {"2026-ed25519-main", "ed25519",
       macos_signing::KeyPair::FromSeedText("root update fuzzing, never signs").public_key}};
  UpdateExpectations expect;
  expect.expected_version = "1.6.0";
  expect.expected_release_id = "v1.6.0";
  expect.platform = "macos";
  expect.arch = "aarch64";
  expect.format = "dmg";
  expect.allowed_package_id = "velmoran";
  expect.trusted_keys = &keys;
  auto verified = verify_update_metadata(metadata, signature, expect);
  if (verified) std::abort();
  static const std::set<std::string> before_parsing{"invalid update signature JSON",
                                                    "unsupported update signature schema version",
                                                    "unsupported update signature algorithm",
                                                    "invalid update signature base64",
                                                    "invalid update signature length or encoding",
                                                    "invalid update signature bytes",
                                                    "unsupported update signature key",
                                                    "invalid update metadata signature"};
  if (!before_parsing.count(verified.error().message)) std::abort();
  return 0;
}
