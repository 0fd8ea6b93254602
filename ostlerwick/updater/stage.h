// Staging a newer release into the cache, and checking a stage again before use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest.h"
#include "result.h"

namespace ostlerwick::updater {

struct StageResult {
  std::string stage;  // empty when the feed has nothing newer
  Manifest manifest;
};

Expected<StageResult> Stage(std::string_view product);
Expected<> Download(const Manifest& manifest, const std::string& destination);
Expected<> VerifyFile(const Manifest& manifest, const std::string& path);
Expected<Manifest> ValidateStage(const std::string& stage, std::string_view product);
std::optional<StageResult> Cached(std::string_view product);

}  // namespace ostlerwick::updater
