// A directory listing as one pane holds it: its strict JSON form, the full
// paths of its entries and the order the user chose.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "features/file_transfer/model/entry.h"

namespace app::models {

enum class SortBy { name, modified, type, size };
// "SortBy.name"; and the column's word "Name", untranslated.
QString toText(SortBy sort);
QString displayText(SortBy sort);

// A listing text with a member missing or of another kind.
class ListingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FileDirectory {
 public:
  // 0 or less for an ordinary listing; a job id for a recursive read; -58 the Desktop read.
  int64_t id = 0;
  QString path;
  QList<EntryPtr> entries;

  // {"id", "path", "entries": [{"entry_type", "modified_time", "name", "size"}]}, every
  // member required and of its kind; throws ListingError, never a partial listing.
  static FileDirectory fromJsonText(std::string_view text);
  // A JSON array of listings.
  static QList<FileDirectory> listFromJsonText(std::string_view text);
  // {"path", "empty_dirs": [listings]}: the answer of a remote empty-folder read.
  static std::pair<QString, QList<FileDirectory>> emptyDirsFromJsonText(std::string_view text);

  // Gives every entry its full path and, with a sort key, puts them in order.
  void format(bool isWindows, std::optional<SortBy> sort = std::nullopt, bool ascending = true);
  void changeSortStyle(SortBy sort, bool ascending = true);
  void clear();
};

}  // namespace app::models
