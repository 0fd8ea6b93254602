// What the cloud-backup download shows while it runs: how far it has come as
// a fraction, none while the size is not known, and the status line.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace app::technician {

// "{received} of {total} MB": each byte count divided by 1,048,576, one decimal.
QString backupProgressText(qint64 received, qint64 total);

class BackupProgress : public QObject {
  Q_OBJECT
 public:
  const std::optional<double>& fraction() const { return m_fraction; }
  const QString& status() const { return m_status; }
  // The download's progress callback.
  void update(qint64 received, qint64 total);

 signals:
  void changed();

 private:
  std::optional<double> m_fraction;
  QString m_status = QStringLiteral("Preparing backup download…");
};

}  // namespace app::technician
