// The one line of JSON that each action prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "manifest.h"

namespace ostlerwick::updater {

struct CacheCleanupResult {
  std::vector<std::string> Stages;
  int64_t Bytes = 0;
};

// "build", "phase", "stage", "version", sorted by name.
std::string Result(std::string_view phase, std::string_view stage, const Manifest& manifest);
std::string FailureLine();
std::string ErrorLine(std::string_view message);
std::string CleanupLine(const CacheCleanupResult& result);

// A JSON string literal, escaped as the lines have always been written.
std::string Quote(std::string_view text);

}  // namespace ostlerwick::updater
