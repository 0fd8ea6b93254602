// What a pane keeps besides its listing: its side's home and rules and whether
// hidden entries show; the pair a pane hands the other as a destination; and
// the mode of its location bar.
#pragma once

#include <QString>

#include "features/file_transfer/model/file_directory.h"

namespace app::models {

struct DirectoryOptions {
  // Empty until learned.
  QString home;
  bool showHidden = false;
  // Windows path rules on this side.
  bool isWindows = false;

  void clear() { *this = DirectoryOptions{}; }
};

// One pane's options and listing, by reference.
struct DirectoryData {
  DirectoryOptions& options;
  FileDirectory& directory;
};

enum class LocationStatus { bread, pathLocation, fileSearchBar };
// "LocationStatus.bread".
QString toText(LocationStatus status);

}  // namespace app::models
