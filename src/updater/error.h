// The error value of the root updater: one message to log, and for a few
// failures the underlying reader's or parser's text as its cause.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace libvelmoran::updater {

inline constexpr std::string_view kLogTarget = "libvelmoran::updater";

struct Error {
  std::string message;
  std::string cause;

  Error() = default;
  Error(std::string m, std::string c = {}) : message(std::move(m)), cause(std::move(c)) {}  // NOLINT
  bool operator==(const Error&) const = default;
};

// "<strerror text> (os error <n>)", the form every I/O failure is logged in.
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace libvelmoran::updater
