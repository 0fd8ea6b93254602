/*
 * Maps a folder named by the peer to a local one and refuses paths that do not fit below the
 * chosen root. mapDirectory works on text alone and passes each component through validName, while
 * ensureNoLinks looks at the disk. Both refuse by throwing FormatError.
 */
#include "core/download_paths.h"

#include <filesystem>

#include "core/path_util.h"

namespace app::models {

namespace {

[[noreturn]] void invalid(const QString& dir) {
  throw FormatError(QStringLiteral("Invalid download directory: ") + dir);
}

// The components below the root of `path` (the root itself left out).
QStringList components(const QString& path, bool isWindows) {
  QStringList parts = PathUtil::split(path, isWindows);
  // For "/a/b" the split begins with the root, which is dropped to leave "a" and "b".
  if (!parts.isEmpty() && PathUtil::isAbsolute(path, isWindows)) parts.removeFirst();
  return parts;
}

}  // namespace

bool DownloadPaths::validName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
  if (name.contains(QChar('\0')) || name.contains(QChar('/'))) return false;
  if (!isWindows) return true;
  // The slash is not listed because it was refused above for both kinds of system.
  static const QString forbidden = QStringLiteral("<>:\\|?*\"");
  for (QChar c : name)
    if (forbidden.contains(c)) return false;
  return !name.endsWith(QChar('.')) && !name.endsWith(QChar(' '));
}

QString DownloadPaths::mapDirectory(const QString& sourceRoot, const QString& sourceDir,
                                    const QString& destRoot, bool sourceIsWindows, bool destIsWindows) {
  // Looked for in the path as sent, since resolving by text can make a ".." vanish: "/r/x/../y"
  // would read as "/r/y".
  if (sourceDir.contains(QChar('\0')) ||
      components(sourceDir, sourceIsWindows).contains(QStringLiteral("..")))
    invalid(sourceDir);
  const std::optional<QString> rel = PathUtil::relative(sourceDir, sourceRoot, sourceIsWindows);
  if (!rel) invalid(sourceDir);
  if (*rel == QStringLiteral(".")) return destRoot;
  QString out = destRoot;
  for (const QString& part : components(*rel, sourceIsWindows)) {
    // Split by the sender's rules but tested by the receiver's: a folder "a:b" from a Unix peer is
    // one component there and is refused on Windows.
    if (!validName(part, destIsWindows)) invalid(sourceDir);
    out = PathUtil::join(out, part, destIsWindows);
  }
  return out;
}

void DownloadPaths::ensureNoLinks(const QString& root, const QString& target) {
  const std::optional<QString> rel = PathUtil::relative(target, root, false);
  // ".." is resolved by text, not by the disk, so it may not take part.
  if (!rel || components(target, false).contains(QStringLiteral("..")))
    throw FormatError(QStringLiteral("Invalid download directory: ") + target);
  if (*rel == QStringLiteral(".")) return;
  QString current = root;
  for (const QString& part : components(*rel, false)) {
    current = PathUtil::join(current, part, false);
    std::error_code ec;
    // symlink_status examines the entry itself; status would follow a link and report on its
    // target.
    const auto status = std::filesystem::symlink_status(current.toStdString(), ec);
    if (!ec && std::filesystem::is_symlink(status))
      throw FormatError(QStringLiteral("Download directory contains a link: ") + current);
  }
}

}  // namespace app::models
