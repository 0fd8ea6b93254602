// The AppleScript texts the service carries for installing, updating and
// uninstalling its launchd jobs with administrator privileges
// ("install.scpt", "update.scpt", "uninstall.scpt"). Each holds its shell
// program as one string literal, runs it through "do shell script" and hands
// it every value as a separately quoted word. Like the property-list
// templates they are written for the stock names and rendered before use.
#pragma once

#include <optional>
#include <string_view>

namespace libvelmoran::platform::macos {

std::optional<std::string_view> embedded_script(std::string_view name);

}  // namespace libvelmoran::platform::macos
