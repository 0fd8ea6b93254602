// Linux's atomic exchange of two paths, where the Mac swaps them with one rename.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform_darwin.h"

namespace ostlerwick::updater {

int ExchangePaths(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace ostlerwick::updater
