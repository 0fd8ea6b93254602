// The process's view of the fixed system: where the macOS tools are and the
// prefix under which fixed absolute paths (/tmp, /Library, /dev/console, ...)
// live. Production keeps the defaults; test builds point them at fakes and a
// temporary root before anything else runs.
#pragma once

#include <string>
#include <string_view>

#include <macos_paths/paths.h>

namespace libvelmoran::platform::macos {

macos_paths::ToolPaths tool_paths();
macos_paths::SystemRoot system_root();
void set_system_layout(macos_paths::SystemRoot root, macos_paths::ToolPaths tools);

// A fixed absolute path seen through the system root.
std::string system_path(std::string_view absolute);

}  // namespace libvelmoran::platform::macos
