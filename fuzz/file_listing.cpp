// Listings and file-log records from the core on arbitrary text: a read either
// fails whole or gives records that every sort keeps entire, and the file-log
// records never fail but by their own error.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <string_view>

#include "features/file_transfer/model/file_directory.h"
#include "features/file_transfer/model/selected_items.h"
#include "session/cm_file_log.h"

namespace {

using app::models::FileDirectory;

void sortEveryWay(FileDirectory d, bool isWindows) {
  const qsizetype count = d.entries.size();
  d.format(isWindows);
  app::models::SelectedItems selection(true);
  selection.selectAll(d.entries);
  for (auto sort : {app::models::SortBy::name, app::models::SortBy::modified, app::models::SortBy::type,
                    app::models::SortBy::size})
    for (bool ascending : {true, false}) {
      d.changeSortStyle(sort, ascending);
      if (d.entries.size() != count) std::abort();
    }
  selection.reconcile(d.entries);
  if (selection.items.value().size() > count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    sortEveryWay(FileDirectory::fromJsonText(text), size % 2 == 0);
  } catch (const app::models::ListingError&) {
  }
  try {
    for (const FileDirectory& d : FileDirectory::emptyDirsFromJsonText(text).second) sortEveryWay(d, true);
  } catch (const app::models::ListingError&) {
  }
  const QJsonObject object =
      QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), qsizetype(text.size()))).object();
  try {
    app::models::TransferJobSerdeData::fromJson(object);
    app::models::FileActionLog::fromJson(object);
    app::models::FileRenamenLog::fromJson(object);
  } catch (const app::models::CmFileLogError&) {
  }
  return 0;
}
