// Installing a validated stage over the installed app: one atomic exchange of
// the two folders, checked after the swap and swapped back when the check fails.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "manifest.h"
#include "result.h"

namespace ostlerwick::updater {

Expected<> Apply(const std::string& stage, std::string_view product, const std::string& installed,
                 int64_t parent);

// Exchanges two paths atomically; 0 or an errno value.
using ExchangeFn = std::function<int(const std::string&, const std::string&)>;
int ExchangePaths(const std::string& a, const std::string& b);

struct Activation {
  Expected<> result;
  bool keep_swap_folder = false;
};
Activation activateApp(const std::string& staged, const std::string& installed,
                       const std::function<Expected<>(const std::string&)>& check,
                       const ExchangeFn& exchange = ExchangePaths);

void ReopenAfterFailure(const std::string& installed);

Expected<> recordMacHostUpdateFailure(const std::string& folder, const Manifest& manifest);

}  // namespace ostlerwick::updater
