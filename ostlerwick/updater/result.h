// Every operation of the tool answers a value or the one message text that the
// caller prints in its error line.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace ostlerwick::updater {

template <typename T = void>
using Expected = tl::expected<T, std::string>;

inline tl::unexpected<std::string> Fail(std::string message) {
  return tl::unexpected(std::move(message));
}

}  // namespace ostlerwick::updater
