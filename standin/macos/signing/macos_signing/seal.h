// A stand-in code signature: a list of every file, link and folder of a bundle
// with its content digest, signed by the test anchor key and kept in the bundle's
// Contents/_CodeSignature folder. Any changed, added or removed entry breaks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "macos_signing/keys.h"

namespace macos_signing {

struct SealInfo {
  std::string team;
  std::string identifier;
  bool notarized = true;
};

// Throws std::runtime_error when the bundle cannot be read or written.
void SealBundle(const std::string& app, const SealInfo& info, const KeyPair& anchor);

// The seal's facts when its signature verifies and the tree matches it; else
// the reason, in the words the platform's tool would use.
std::optional<std::string> CheckSeal(const std::string& app, std::string_view anchor_public_key,
                                     SealInfo& info);

}  // namespace macos_signing
