// The two file systems a file-transfer session works on: this computer's (real paths, as given)
// and the simulated computer's ("/..." paths inside its folder, never outside it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connections.h"

namespace standin_core {

class Side {
 public:
  static Side local();
  static Side remote(const ComputerSpec& computer);

  bool isRemote() const { return remote_; }
  // The real path of a path of this side; none when it is not absolute or leaves the computer's
  // folder (also through a link).
  std::optional<std::filesystem::path> resolve(const std::string& path) const;
  // The path as this side shows it.
  std::string shown(const std::filesystem::path& real) const;
  std::string home() const { return home_; }
  std::string desktop() const { return desktop_; }

 private:
  bool remote_ = false;
  std::filesystem::path root_;
  std::string home_;
  std::string desktop_;
};

// A directory listing: {"id", "path", "entries": [{"entry_type", "modified_time", "name", "size"}]}.
// Throws std::filesystem::filesystem_error.
Json listing(const Side& side, const std::filesystem::path& dir, bool showHidden, int64_t id);
// Every file below a directory, named by its path relative to it, as a listing.
Json filesBelow(const Side& side, const std::filesystem::path& dir, bool showHidden, int64_t id);
// A listing per empty directory below a directory.
Json emptyDirsBelow(const Side& side, const std::filesystem::path& dir, bool showHidden);

struct FoundFile {
  std::filesystem::path path;
  std::string relative;
  uint64_t size;
};
// The files below a directory (or the file itself), each inside the side's reach.
std::vector<FoundFile> collectFiles(const Side& side, const std::filesystem::path& from, bool showHidden);

}  // namespace standin_core
