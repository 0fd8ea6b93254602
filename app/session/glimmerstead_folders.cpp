/*
 * Resolves the start folders of file panes from settings text: remote names are reduced to three
 * known ones, local ones are placed under a base directory.
 */
#include "session/glimmerstead_folders.h"

#include <QDebug>
#include <QStandardPaths>
#include <QtGlobal>

#include "core/path_util.h"

namespace app::models {

QString glimmersteadRemoteFolder(const QString& text) {
  const QString t = text.trimmed();
  // The comparison is case-sensitive, so "desktop" falls through to "Downloads".
  if (t == QLatin1String("Desktop") || t == QLatin1String("Downloads") || t == QLatin1String("Documents"))
    return t;
  return QStringLiteral("Downloads");
}

QString glimmersteadInitialFolder(const QString& base, const QString& folder, bool isWindows) {
  QString f = folder.trimmed();
  if (f.isEmpty()) f = QStringLiteral("Downloads");
  const QString joined = PathUtil::isAbsolute(f, isWindows) ? f : PathUtil::join(base, f, isWindows);
  return PathUtil::normalize(joined, isWindows);
}

QCoro::Task<QString> glimmersteadLocalDownloads() {
  const QString found = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!found.isEmpty()) co_return found;
  qDebug().noquote() << "Could not resolve the system Downloads folder: no location";
  // The empty folder turns into "Downloads" there: HOME=/home/a gives /home/a/Downloads under the
  // non-Windows rules that `false` selects.
  co_return glimmersteadInitialFolder(qEnvironmentVariable("HOME"), QString(), false);
}

}  // namespace app::models
