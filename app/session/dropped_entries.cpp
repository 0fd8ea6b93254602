/*
 * Turns dropped paths into entries, all or nothing: the first path that fails a check throws and
 * no partial list comes back.
 */
#include "session/dropped_entries.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <filesystem>
#include <system_error>

#include "session/glimmerstead_api.h"

namespace app::models {

QList<DroppedEntry> glimmersteadDroppedEntries(const QStringList& paths) {
  if (paths.isEmpty()) throw GlimmersteadError(QStringLiteral("No files were dropped."));
  QList<DroppedEntry> out;
  QSet<QString> seenPaths;
  QSet<QString> seenNames;
  for (const QString& path : paths) {
    // A repeated path is one file and is skipped; this must come before the name check, which
    // would refuse it as a clash.
    if (seenPaths.contains(path)) continue;
    seenPaths.insert(path);
    const QFileInfo info(path);
    // Names are compared in lower case: "A.txt" and "a.TXT" from two folders clash.
    const QString lower = info.fileName().toLower();
    if (seenNames.contains(lower))
      throw GlimmersteadError(
          QStringLiteral("Some files have the same name. Rename them or copy them separately."));
    seenNames.insert(lower);
    if (!QDir::isAbsolutePath(path))
      throw GlimmersteadError(QStringLiteral("Drop files from your computer."));
    std::error_code error;
    const std::filesystem::path native(path.toStdString());
    // Folders and missing files both fail here; passing `error` makes the test return false
    // instead of throwing.
    if (!std::filesystem::is_regular_file(native, error))
      throw GlimmersteadError(QStringLiteral("Drop individual files. Use File Transfer to copy folders."));
    const auto size = std::filesystem::file_size(native, error);
    // A size that cannot be read ends the whole drop: nothing half-sent.
    if (error) throw GlimmersteadError(QStringLiteral("Could not read the dropped file: ") + path);
    out.push_back({info.fileName(), path, qint64(size), info.lastModified().toSecsSinceEpoch()});
  }
  return out;
}

}  // namespace app::models
