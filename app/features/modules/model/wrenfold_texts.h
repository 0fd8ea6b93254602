// The cloud-backup panel's texts, each computed from the module's records
// alone, so the screen is a redraw of these and nothing else.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace app::modules {

// "—" for a non-number; MB with one decimal up to 1000 MB, else GB with two.
QString wrenfoldSize(const QJsonValue& bytes);
// "Mar 7, 9:05 PM" in local time; "Not reported" outside 0 < t <= 8.64e15.
QString wrenfoldStamp(const QJsonValue& millisecondsSinceEpoch);
// "12,345".
QString groupedCount(qint64 count);

// The folder flags, read from the detection answer when there is one, else the status.
struct FolderFlags {
  bool located = false;
  bool checkFailed = false;
  bool backupsLocated = false;
  bool waitingForBackup = false;
  bool dateWarning = false;
  bool attention() const { return !backupsLocated || waitingForBackup || dateWarning; }
};
FolderFlags folderFlags(const QJsonObject& source);
QString statusHeadline(const FolderFlags& flags, const QJsonObject& source);
// The text under the status card.
QString discoveryText(bool detecting, const QStringList& detectedFolders, const QJsonObject& detection,
                      const QJsonObject& source, qint64 nowMs);
// The settings form's detection line.
QString detectionLine(bool detecting, const FolderFlags& flags, const QStringList& detectedFolders,
                      const QJsonObject& detection);
// "today", "1 day old", "3 days old".
QString backupAge(double lastBackupAt, qint64 nowMs);
// The line under a detected folder's button.
QString folderSummary(const QJsonObject& detection, const QString& folder);

// The status's trimmed serial numbers of 1 to 128 characters, the first 16.
QStringList serialNumbers(const QJsonObject& status);
// The status's edition in capitals.
QString editionOf(const QJsonObject& status);
// The "EntraPass" metric.
QString entraPassMetric(const QJsonObject& status);
// A backup row's version line.
QString versionLine(const QJsonObject& set);
QString automaticStartText(bool autoStart, const QJsonObject& status);
QString lastCheckText(const QJsonObject& status);

// The module's sets, last name first, and those verified.
QList<QJsonObject> sortedSets(const QJsonObject& module);
QList<QJsonObject> verifiedSets(const QJsonObject& module);
// Sum of the verified sets' `bytes`.
double cloudBytes(const QJsonObject& module);

// What the sync text and the byte text read of the progress shown.
struct SyncView {
  std::optional<QJsonObject> progress;  // `displayedProgress`
  bool showingStaleActivity = false;    // `showingActivity` and `activityStale`
  bool inspectingLocalBackup = false;
};
QString syncText(const SyncView& view, const QJsonObject& backupStatus);
std::optional<QString> byteText(const SyncView& view);
// `inspectingLocalBackup` of a progress record.
bool inspectingLocalBackup(const QJsonObject& progress);
// `syncFraction` of a progress record.
std::optional<double> syncFraction(const QJsonObject& progress);

}  // namespace app::modules
