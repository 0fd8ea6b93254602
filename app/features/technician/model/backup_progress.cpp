/*
 * Turns byte counts into a fraction and a status line, then signals the change.
 */
#include "features/technician/model/backup_progress.h"

namespace app::technician {

QString backupProgressText(qint64 received, qint64 total) {
  constexpr double kMiB = 1048576.0;
  // For example, 1572864 of 3145728 bytes reads "1.5 of 3.0 MB".
  return QStringLiteral("%1 of %2 MB").arg(received / kMiB, 0, 'f', 1).arg(total / kMiB, 0, 'f', 1);
}

void BackupProgress::update(qint64 received, qint64 total) {
  m_fraction = total > 0 ? double(received) / double(total) : 0.0;
  m_status = backupProgressText(received, total);
  emit changed();
}

}  // namespace app::technician
