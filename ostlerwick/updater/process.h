// External tools, started by absolute path with an argument list, never through
// a shell. Their standard error is discarded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace ostlerwick::updater::process {

struct Options {
  bool capture_output = false;
  // When set, the child sees exactly these variables.
  std::optional<std::vector<std::string>> environment;
  // When set, the child is killed once it runs longer.
  std::optional<std::chrono::milliseconds> limit;
};

// Runs to the end; an error unless it exited with status 0. The error text
// names the cause ("exit status 3", "signal: killed", the start failure).
Expected<std::string> Run(const std::string& path, const std::vector<std::string>& args,
                          const Options& options = {});

// Starts without waiting.
Expected<> Start(const std::string& path, const std::vector<std::string>& args);

}  // namespace ostlerwick::updater::process
