// The error value of the root updater: one message to log, and for a few
// failures the underlying reader's or parser's text as its cause.
#pragma once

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

}  // namespace libvelmoran::updater
