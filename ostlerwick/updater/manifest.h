// The signed release envelope of the feed and the manifest it carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace ostlerwick::updater {

inline constexpr size_t kMaxDocumentBytes = 16384;
inline constexpr std::string_view kPlatform = "darwin";
inline constexpr std::string_view kArchitecture = "arm64";

struct Envelope {
  std::string Payload;
  std::string Signature;
};

struct Manifest {
  std::string Product;
  std::string Platform;
  std::string Architecture;
  std::string Version;
  int64_t Build = 0;
  int64_t Issued = 0;
  int64_t Expires = 0;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

bool ValidProduct(std::string_view product);

// The built-in verification key, decoded on each use (empty when it does not
// decode to 32 bytes, which makes every verification fail).
std::string PublicKey();

// Checks signature, form, product, build, validity period, location and package
// of a feed document, in that order.
Expected<Manifest> Verify(std::string_view document, std::string_view key, std::string_view product,
                          std::string_view platform, std::string_view architecture, int64_t current_build,
                          int64_t now);

// Reads the manifest of a document without judging it; only for the clean-up,
// which needs the manifest's own time before it verifies.
Expected<Manifest> PeekManifest(std::string_view document);

struct Release {
  Manifest manifest;
  std::string document;  // exactly as received; empty when nothing is newer
};

// Asks the feed of a product for a newer release.
Expected<Release> Check(std::string_view product);

int64_t Now();

}  // namespace ostlerwick::updater
