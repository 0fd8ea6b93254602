// Ed25519 test keys made from fixed seed texts, so that builds can compile the
// public halves in.
#pragma once

#include <string>
#include <string_view>

namespace macos_signing {

struct KeyPair {
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes

  static KeyPair FromSeedText(std::string_view seed_text);
  std::string Sign(std::string_view message) const;
};

// Signs the test releases; the test build of the updater trusts its public half.
KeyPair ReleaseTestKey();
// Stands in for the platform's code-signing root that the fake codesign trusts.
KeyPair AnchorTestKey();
// A key nobody trusts.
KeyPair StrangerKey();

std::string Base64(std::string_view bytes);
// Empty when the text is not standard base64.
std::string DecodeBase64(std::string_view text);
bool Verify(std::string_view public_key, std::string_view message, std::string_view signature);

// {"payload": base64(payload), "signature": base64(signature of payload)}
std::string SignEnvelope(std::string_view payload, const KeyPair& key);

// The detached signature document of the root updater's metadata sidecar:
// {"schema_version":1,"algorithm":"ed25519","key_id":..,"signature":base64}
// over `context` followed by the document's exact bytes.
std::string SignUpdateMetadata(std::string_view context, std::string_view document, const KeyPair& key,
                               std::string_view key_id);

}  // namespace macos_signing
