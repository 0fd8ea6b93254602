// A release package holds one app bundle: its extraction under strict path,
// size and link rules, and the platform's signature and notarisation checks.
#pragma once

#include <string>
#include <string_view>

#include "manifest.h"
#include "result.h"

namespace ostlerwick::updater {

inline constexpr uint64_t kMaxExpandedBytes = 2147483648ull;

struct MacProduct {
  std::string_view bundle_name;
  std::string_view identifier;
};

Expected<MacProduct> macProduct(std::string_view product);
// `anchor apple generic and certificate leaf[subject.OU] = "<team>" and identifier "<id>"`
std::string signingRequirement(const MacProduct& product);

Expected<> extractMacProduct(const std::string& package, const std::string& destination,
                             std::string_view product);
Expected<> verifiedMacProduct(const std::string& app, std::string_view product);
Expected<> VerifyNative(const std::string& stage, const Manifest& manifest);

// Trimmed value of one key of the bundle's Info.plist.
Expected<std::string> bundleInfo(const std::string& app, std::string_view key);

}  // namespace ostlerwick::updater
