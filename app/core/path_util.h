// Paths of either side of a file transfer, under that side's rules whatever the
// host: POSIX (separator /, root /) or Windows (separator \ with / also taken,
// drive roots C:\, UNC roots \\server\share, the root-relative \). Windows
// equality and containment ignore letter case, as the file systems there do.
// Nothing touches the disk; ".." and "." are resolved by text alone.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app::models {

class PathUtil {
 public:
  // `name` after `base`; a name with a root of its own stands alone.
  static QString join(const QString& base, const QString& name, bool isWindows);
  // The root (when there is one) and then each component; empty components dropped.
  static QStringList split(const QString& path, bool isWindows);
  // The parent folder; a root is its own parent, a bare name's parent is ".".
  static QString dirname(const QString& path, bool isWindows);
  // The last component, or the root of a bare root.
  static QString basename(const QString& path, bool isWindows);
  // "." and ".." resolved, separators made the side's own; a ".." above the
  // root stays at the root, one above a relative start is kept.
  static QString normalize(const QString& path, bool isWindows);
  static bool isAbsolute(const QString& path, bool isWindows);
  static bool equals(const QString& a, const QString& b, bool isWindows);
  // Whether `child` lies below `parent` (not equal to it).
  static bool isWithin(const QString& parent, const QString& child, bool isWindows);
  // `path` relative to `from` ("." when equal); none when it is not `from` or below it.
  static std::optional<QString> relative(const QString& path, const QString& from, bool isWindows);

  // A file or folder name the user typed for a new or renamed entry.
  static bool validName(const QString& name, bool isWindows);
  // The path on the other side that stands where `sourcePath` stands below
  // `sourceBase`; none when `sourcePath` is not there, so nothing lands beside the base.
  static std::optional<QString> getOtherSidePath(const QString& sourceBase, const QString& sourcePath,
                                                 bool sourceIsWindows, const QString& destBase,
                                                 bool destIsWindows);

  static QChar separator(bool isWindows) { return isWindows ? QChar('\\') : QChar('/'); }
};

}  // namespace app::models
