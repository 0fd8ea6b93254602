/*
 * Turns a location bar mode into its qualified text, for instance LocationStatus.bread; a value
 * outside the enum gives a null string.
 */
#include "features/file_transfer/model/directory_options.h"

namespace app::models {

QString toText(LocationStatus status) {
  switch (status) {
    case LocationStatus::bread:
      return QStringLiteral("LocationStatus.bread");
    case LocationStatus::pathLocation:
      return QStringLiteral("LocationStatus.pathLocation");
    case LocationStatus::fileSearchBar:
      return QStringLiteral("LocationStatus.fileSearchBar");
  }
  return {};
}

}  // namespace app::models
