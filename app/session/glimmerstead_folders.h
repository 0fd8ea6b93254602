// Where the technician face starts its file panes: the folders its settings
// name, placed under a home directory of either side's path rules.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace app::models {

// One of "Desktop", "Downloads", "Documents" (trimmed), else "Downloads".
QString glimmersteadRemoteFolder(const QString& text);
// The trimmed folder ("Downloads" when empty) below `base` unless absolute, normalised.
QString glimmersteadInitialFolder(const QString& base, const QString& folder, bool isWindows);
// The system's Downloads folder, or "Downloads" below $HOME when it cannot be found.
QCoro::Task<QString> glimmersteadLocalDownloads();

}  // namespace app::models
