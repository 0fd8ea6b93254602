#include "file_util.h"

#include <sys/stat.h>

#include <cerrno>

namespace vumo_common {

std::error_code make_owner_directories(const std::filesystem::path& dir) {
  // The usual case, the folder is there: one stat instead of a walk from the root.
  struct stat existing {};
  if (::stat(dir.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  std::filesystem::path current;
  for (const std::filesystem::path& part : dir) {
    current /= part;
    if (current.empty() || current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      // The umask may have taken bits the owner needs.
      if (::chmod(current.c_str(), 0700) != 0) return {errno, std::generic_category()};
      continue;
    }
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return {err == EEXIST ? ENOTDIR : err, std::generic_category()};
  }
  return {};
}

}  // namespace vumo_common
