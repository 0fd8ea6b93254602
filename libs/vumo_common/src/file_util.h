// File-system steps shared by the configuration store and the log.
#pragma once

#include <filesystem>
#include <system_error>

namespace vumo_common {

// Creates the folder and every missing ancestor with mode 0700; folders that
// exist already keep their mode. A file in the way is ENOTDIR.
std::error_code make_owner_directories(const std::filesystem::path& dir);

}  // namespace vumo_common
