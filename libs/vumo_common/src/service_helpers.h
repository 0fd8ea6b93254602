// Small lookups the service's other modules call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vumo_common {

// Login name of the process's effective user, or "Unknown".
std::string get_username();
// The rule behind it, for a name the user database gave (none when the lookup failed).
std::string username_or_unknown(std::optional<std::string_view> name);

}  // namespace vumo_common
