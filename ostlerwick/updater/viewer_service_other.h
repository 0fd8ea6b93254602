// The Viewer service actions exist only on another platform.
#pragma once

#include <string_view>

namespace ostlerwick::updater {

inline constexpr std::string_view kViewerServiceUnavailable = "Windows Viewer service is unavailable";

}  // namespace ostlerwick::updater
