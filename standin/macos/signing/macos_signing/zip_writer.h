// Writes ZIP archives of stored entries with any names, modes and declared
// sizes, including the malformed ones an attacker would send.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace macos_signing {

struct ZipEntry {
  std::string name;
  std::string data;                       // a link's target text for a link
  mode_t mode = 0100644;                  // full Unix mode, type bits included
  std::optional<uint32_t> declared_size;  // when it should lie about its size
};

std::string BuildZip(const std::vector<ZipEntry>& entries);

// The entries of a folder tree, named below `top_name`, folders first, in name
// order; a named pipe or device file is an entry of its type without data.
std::vector<ZipEntry> TreeEntries(const std::string& folder, const std::string& top_name);

}  // namespace macos_signing
