// The two file systems a file-transfer session works on: this computer's (real paths, as given)
// and the simulated computer's ("/..." paths inside its folder, never outside it). A computer
// whose platform is "Windows" shows each folder of its folder as a drive: "/" lists them, and
// C:\a (or C:/a) is the folder C/a.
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
  bool isWindows() const { return windows_; }
  // The folder whose listing is the drive list.
  bool isDriveList(const std::filesystem::path& real) const { return windows_ && real == root_; }
  // The real path of a path of this side; none when it is not absolute or leaves the computer's
  // folder (also through a link).
  std::optional<std::filesystem::path> resolve(const std::string& path) const;
  // The path as this side shows it.
  std::string shown(const std::filesystem::path& real) const;
  std::string home() const { return home_; }
  std::string desktop() const { return desktop_; }
  // An older Host does not know the Desktop marker: reading it fails.
  bool knowsDesktopMarker() const { return knowsDesktopMarker_; }

 private:
  std::optional<std::filesystem::path> resolveWindows(const std::string& path) const;

  bool remote_ = false;
  bool windows_ = false;
  std::filesystem::path root_;
  std::string home_;
  std::string desktop_;
  bool knowsDesktopMarker_ = true;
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
