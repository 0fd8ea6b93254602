// One file, folder or drive of a directory listing, as the core reports it.
// Entries are shared and compared by identity: a selection holds the very
// entries a listing holds.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace app::models {

struct Entry {
  // The core's kind code: 3 a drive, below 3 a folder kind, 4 and above a file kind.
  int entryType = 4;
  // Seconds since the Unix epoch.
  int64_t modifiedTime = 0;
  QString name;
  // Filled by FileDirectory::format.
  QString path;
  int64_t size = 0;

  bool isDirectory() const { return entryType < 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  // Milliseconds since the epoch.
  int64_t lastModified() const { return modifiedTime * 1000; }
};

using EntryPtr = std::shared_ptr<Entry>;

}  // namespace app::models
