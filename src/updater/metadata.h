// Signed update metadata: the sidecar document that names a release's files and
// its detached Ed25519 signature. The signature is checked over the exact bytes
// as downloaded before a single byte of the metadata is parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include <libvelmoran/updater/error.h>

namespace libvelmoran::updater {

// The line that starts every signed message; the release signer uses the same.
inline constexpr std::string_view kUpdateSigningContext = "velmoran-update-metadata-v1\n";
static_assert(kUpdateSigningContext.size() == 28);

struct TrustedUpdateKey {
  std::string key_id;
  std::string algorithm;
  std::string public_key;  // 32 bytes
};

struct UpdateExpectations {
  std::string expected_version;
  std::string expected_release_id;
  std::string platform;
  std::string arch;
  std::string format;
  std::string allowed_package_id;
  const std::vector<TrustedUpdateKey>* trusted_keys = nullptr;
  std::optional<std::string> release_prefix;  // ends in "/"
};

struct VerifiedUpdateArtifact {
  std::string version;
  std::string url;
  std::string file_name;
  std::string sha256;  // as written in the document
  uint64_t size = 0;
};

// The message is one of the fixed texts of the rules; reader, decoder and URL
// errors ride along as the cause.
tl::expected<VerifiedUpdateArtifact, Error> verify_update_metadata(std::string_view metadata,
                                                                   std::string_view signature,
                                                                   const UpdateExpectations& expectations);

// A file name of a release: not empty, not "." or "..", only A-Z a-z 0-9 . _ -
bool valid_update_file_name(std::string_view name);

}  // namespace libvelmoran::updater
