/*
 * Looks up the effective user's login name and reduces a failed, empty or non-UTF-8 result to
 * "Unknown".
 */
#include "service_helpers.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "utf8.h"

namespace vumo_common {

std::string username_or_unknown(std::optional<std::string_view> name) {
  if (!name || name->empty() || !is_valid_utf8(*name)) return "Unknown";
  std::string out(*name);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out.empty() ? "Unknown" : out;
}

std::string get_username() {
  // The strings of `entry` are stored in this buffer, so it must live until the name has been
  // copied out.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name) {
    return username_or_unknown(std::nullopt);
  }
  return username_or_unknown(std::string_view(found->pw_name));
}

}  // namespace vumo_common
