/*
 * Turns the loosely typed JSON of a module's status, detection and sync progress into the wording
 * and numbers that are displayed. Everything here is a function of its arguments, apart from the
 * local time zone used for dates, so nothing has to be called in order. Folder status is first
 * reduced to flags, from which the headline and the detection line choose their text, while the
 * longer discovery text reads the status itself. In nearly all of the texts the first matching
 * condition wins, so the order of the checks is the priority of the messages. Missing or malformed
 * values end in a neutral text or no value instead of an error.
 */
#include "features/modules/model/wrenfold_texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

#include "features/modules/model/json_reads.h"

namespace app::modules {

namespace {

// In milliseconds, 100 million days from the epoch; it also keeps the later cast to qint64 in
// range.
constexpr double kLastDate = 8640000000000000.0;
constexpr double kMiB = 1048576.0;

// Zero and negative numbers count as no time at all, so a zeroed field never shows as 1970.
bool isStamp(const QJsonValue& v) {
  return isNumber(v) && v.toDouble() > 0 && v.toDouble() <= kLastDate;
}

bool positive(const QJsonValue& v) {
  return isNumber(v) && v.toDouble() > 0;
}

// The comparison is case-sensitive: "ce" is not a known edition.
bool knownEdition(const QString& e, bool withSe = true) {
  return (withSe && e == QLatin1String("SE")) || e == QLatin1String("CE") || e == QLatin1String("GE");
}

}  // namespace

QString wrenfoldSize(const QJsonValue& bytes) {
  if (!isNumber(bytes)) return QStringLiteral("—");
  const double mb = bytes.toDouble() / kMiB;
  // A GB here is 1000 MiB, which matches the switch at 1000: 1500 MiB reads "1.50 GB", and exactly
  // 1000 MiB still reads "1000.0 MB". Dividing by 1024 MiB instead would make the figure drop just
  // past the switch.
  if (mb > 1000) return QString::number(bytes.toDouble() / 1048576000.0, 'f', 2) + QStringLiteral(" GB");
  return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

QString wrenfoldStamp(const QJsonValue& ms) {
  if (!isStamp(ms)) return QStringLiteral("Not reported");
  // A fixed table keeps the month names English whatever the system locale is.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(ms.toDouble()), Qt::LocalTime);
  if (!t.isValid()) return QStringLiteral("Not reported");
  const int hour = t.time().hour();
  // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 becomes 1 PM.
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  return QStringLiteral("%1 %2, %3:%4 %5")
      .arg(QLatin1String(months[t.date().month() - 1]))
      .arg(t.date().day())
      .arg(twelve)
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString groupedCount(qint64 count) {
  QString digits = QString::number(count);
  // Works from the right so that earlier insertions don't move later positions: 1234567 becomes
  // 1234,567 and then 1,234,567. Stopping at 0 avoids a leading comma for 123. The count must not
  // be negative, since a minus sign would be counted as a digit.
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return digits;
}

// `located` and `checkFailed` are never both true, but both can be false: an error while
// `configurationPending` is set is neither, so the headline can still say that the folder is being
// checked. A `folder-required` detail also rules out both, because it asks for a choice and isn't
// treated as a failed check.
FolderFlags folderFlags(const QJsonObject& s) {
  FolderFlags f;
  const QString detail = textOf(s.value("detail"));
  const bool error = textOf(s.value("phase")) == QLatin1String("error");
  f.located = !textOf(s.value("folder")).isEmpty() && detail != QLatin1String("folder-required") && !error;
  f.checkFailed =
      error && detail != QLatin1String("folder-required") && !isTrue(s.value("configurationPending"));
  f.backupsLocated = f.located && positive(s.value("lastBackupAt"));
  f.waitingForBackup = !f.checkFailed && detail == QLatin1String("waiting-for-backup");
  f.dateWarning = !f.checkFailed && isTrue(s.value("backupDateWarning"));
  return f;
}

// Problems come before good news: a located folder with a date warning shows the warning, and a
// backup still being written hides "Backups located". The pending flag matters only when no folder
// counts as located.
QString statusHeadline(const FolderFlags& f, const QJsonObject& source) {
  if (f.checkFailed) return QStringLiteral("Backup check failed");
  if (f.dateWarning) return QStringLiteral("Backup date needs attention");
  if (f.waitingForBackup) return QStringLiteral("Waiting for backup to finish");
  if (f.backupsLocated) return QStringLiteral("Backups located");
  if (f.located) return QStringLiteral("Backup folder located");
  if (isTrue(source.value("configurationPending"))) return QStringLiteral("Checking backup folder");
  return QStringLiteral("Backup folder not detected");
}

QString backupAge(double lastBackupAt, qint64 nowMs) {
  // Counts full 24-hour spans, not calendar days: 47 hours gives "1 day old", and 23:00 last night
  // is still "today" at 08:00. A time in the future gives a negative number and also reads
  // "today".
  const double days = std::floor((double(nowMs) - lastBackupAt) / 86400000.0);
  if (days < 1) return QStringLiteral("today");
  const qint64 n = qint64(days);
  return QString::number(n) + (n == 1 ? QStringLiteral(" day") : QStringLiteral(" days")) +
         QStringLiteral(" old");
}

QString discoveryText(bool detecting, const QStringList& detectedFolders, const QJsonObject& detection,
                      const QJsonObject& s, qint64 nowMs) {
  if (detecting) return QStringLiteral("Checking Kantech backup folder…");
  // Several candidates from a detection run outrank the stored status, since the user has to
  // choose one before that status means much.
  if (!detectedFolders.isEmpty())
    return isTrue(detection.value("searchIncomplete"))
               ? QStringLiteral("Some locations could not be searched. Choose a found folder or retry.")
               : QStringLiteral("Multiple backup locations found. Choose the folder to use.");
  const QString detail = textOf(s.value("detail"));
  const bool error = textOf(s.value("phase")) == QLatin1String("error");
  if (isTrue(s.value("configurationPending")))
    return QStringLiteral("Waiting for the Host to check the selected backup folder…");
  // Must come before the general error texts, or a status with phase `error` and this detail would
  // ask for a retry instead of naming the folder problem.
  if (detail == QLatin1String("folder-required"))
    return QStringLiteral("Could not identify one backup folder.");
  if (error && detail == QLatin1String("configuration-unavailable"))
    return QStringLiteral("Could not refresh backup settings from the server. Automatic retry is scheduled.");
  if (error)
    return QStringLiteral(
        "The Host could not complete the backup check. Retry the check or review the backup settings.");
  if (isTrue(s.value("backupDateWarning")))
    return QStringLiteral(
        "A backup filename has a date that cannot be confirmed. Wrenfold will still upload it, but local and "
        "cloud cleanup are paused to preserve recovery points. Check the backup name and the EntraPass "
        "computer date.");
  if (detail == QLatin1String("waiting-for-backup")) {
    QString at;
    if (isNumber(s.value("nextCheckAt"))) at = QStringLiteral(" at ") + wrenfoldStamp(s.value("nextCheckAt"));
    return QStringLiteral("A backup is still being written. Wrenfold will retry automatically") + at +
           QStringLiteral(". Local backups are preserved.");
  }
  if (positive(s.value("lastBackupAt")))
    return QStringLiteral("Backups located — most recent backup ") +
           backupAge(s.value("lastBackupAt").toDouble(), nowMs) + QStringLiteral(".");
  // Both tests are needed: a missing key yields an undefined value, for which isNull() is false.
  if (!s.contains("folder") || s.value("folder").isNull())
    return QStringLiteral("Backups have not been located yet.");
  return QStringLiteral("Folder located; no dated EntraPass backup confirmed yet.");
}

QString detectionLine(bool detecting, const FolderFlags& f, const QStringList& detectedFolders,
                      const QJsonObject& detection) {
  if (detecting) return QStringLiteral("Checking Kantech backup folder…");
  // Here a located folder wins over the list of candidates, the reverse of `discoveryText`, so the
  // two lines can differ for the same state.
  if (f.located) return QStringLiteral("Folder detected");
  if (!detectedFolders.isEmpty())
    return isTrue(detection.value("searchIncomplete"))
               ? QStringLiteral("Search incomplete — choose a found folder or retry")
               : QStringLiteral("Multiple backup locations found");
  return QStringLiteral("Not detected");
}

QString folderSummary(const QJsonObject& detection, const QString& folder) {
  const QString unavailable = QStringLiteral("Folder details unavailable");
  for (const QJsonValue& v : listOf(detection.value("folderDetails"))) {
    const QJsonObject d = objectOf(v);
    // The `contains` test stops an entry without a path from matching an empty `folder`.
    if (textOf(d.value("path")) != folder || !d.contains("path")) continue;
    const QJsonValue items = d.value("itemCount");
    // A fractional or negative count makes the entire entry unusable. The search ends there too,
    // so a later entry with the same path isn't tried.
    if (!isTrue(d.value("available")) || !isNumber(items) || items.toDouble() < 0 ||
        items.toDouble() != std::floor(items.toDouble()))
      return unavailable;
    const bool complete = isTrue(d.value("complete"));
    const qint64 count = qint64(items.toDouble());
    QString date;
    if (isStamp(d.value("newestItemAt")))
      date = QDateTime::fromMSecsSinceEpoch(qint64(d.value("newestItemAt").toDouble()), Qt::LocalTime)
                 .toString(QStringLiteral("yyyy-MM-dd"));
    else
      date = count == 0 && complete ? QStringLiteral("No items") : QStringLiteral("Unavailable");
    // An unfinished scan gives a lower bound, and each part of the text says so: 1200 items
    // without a date reads "At least 1,200 items · Newest found item: Unavailable · Scan
    // incomplete".
    QString out = complete ? QString() : QStringLiteral("At least ");
    out += groupedCount(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
    out += complete ? QStringLiteral(" · Newest item: ") : QStringLiteral(" · Newest found item: ");
    out += date;
    if (!complete) out += QStringLiteral(" · Scan incomplete");
    return out;
  }
  return unavailable;
}

QStringList serialNumbers(const QJsonObject& status) {
  QStringList out;
  for (const QJsonValue& v : listOf(status.value("entrapassSerialNumbers"))) {
    if (!v.isString()) continue;
    const QString s = v.toString().trimmed();
    // Length is measured in code points, so a character that takes two UTF-16 units counts once.
    if (s.isEmpty() || s.toUcs4().size() > 128) continue;
    out << s;
    // Only accepted entries count towards the 16; skipped ones don't use up a place. Duplicates
    // are kept.
    if (out.size() == 16) break;
  }
  return out;
}

QString editionOf(const QJsonObject& status) {
  return textOf(status.value("backupEdition")).toUpper();
}

QString entraPassMetric(const QJsonObject& status) {
  const QString version = textOf(status.value("backupVersion"));
  if (version.isEmpty()) return QStringLiteral("Not reported");
  const QString edition = textOf(status.value("backupEdition"));
  // An unrecognised edition is left out and the version stands alone.
  return (knownEdition(edition) ? edition + QLatin1Char(' ') : QString()) + version;
}

QString versionLine(const QJsonObject& set) {
  const QString version = textOf(set.value("backupVersion"));
  // Blank and "unknown" in any letter case get the same text. Trimming serves only this test; the
  // version is shown as it was received.
  if (version.trimmed().isEmpty() ||
      version.trimmed().compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0)
    return QStringLiteral("EntraPass v. unknown");
  const QString edition = textOf(set.value("backupEdition"));
  return QStringLiteral("EntraPass ") + (knownEdition(edition) ? edition + QLatin1Char(' ') : QString()) +
         version;
}

QString automaticStartText(bool autoStart, const QJsonObject& status) {
  // The setting outranks the reported state: with automatic start off, even a running process
  // reads "Off".
  if (!autoStart) return QStringLiteral("Off");
  static const QList<std::pair<QString, QString>> texts = {
      {"running", "Running"},
      {"launch-requested", "Starting"},
      {"no-user-session", "Waiting for user session"},
      {"launch-needs-user", "Open EntraPass"},
      {"installation-unverified", "Could not confirm the SE workstation for automatic start"},
      {"check-failed", "Check failed"},
      {"unsupported", "SE workstation not detected"},
  };
  const QString state = textOf(status.value("processState"));
  for (const auto& [key, text] : texts)
    if (state == key) return text;
  return QStringLiteral("Not reported");
}

QString lastCheckText(const QJsonObject& s) {
  if (isTrue(s.value("awaitingFirstCheck"))) return QStringLiteral("Not checked yet");
  // The key's presence decides, not its value: a null `lastCheckReceivedAt` still hides
  // `lastCheckCompletedAt`, and the code then goes on to the `lastCheckAt` test below.
  const QJsonValue received =
      s.contains("lastCheckReceivedAt") ? s.value("lastCheckReceivedAt") : s.value("lastCheckCompletedAt");
  const QJsonValue at = s.value("lastCheckAt");
  // The received time serves as proof that a check took place; the time shown is the check's own
  // where there is one.
  if (positive(received)) return wrenfoldStamp(positive(at) ? at : received);
  // Without that proof, a `lastCheckAt` equal to `nextCheckAt` is not taken as a finished check
  // and reads "Not checked yet".
  if (positive(at) &&
      !(isNumber(s.value("nextCheckAt")) && s.value("nextCheckAt").toDouble() == at.toDouble()))
    return wrenfoldStamp(at);
  return QStringLiteral("Not checked yet");
}

QList<QJsonObject> sortedSets(const QJsonObject& module) {
  QList<QJsonObject> sets;
  for (const QJsonValue& v : listOf(module.value("sets")))
    if (v.isObject()) sets << v.toObject();
  std::stable_sort(sets.begin(), sets.end(), [](const QJsonObject& a, const QJsonObject& b) {
    // Descending by text, not by number, so "9" comes before "10". Equal names keep the order they
    // arrived in. The comparison has to stay strict, as std::stable_sort requires.
    return displayText(a.value("set_name")) > displayText(b.value("set_name"));
  });
  return sets;
}

// Filters after sorting, so the descending name order carries over to the result.
QList<QJsonObject> verifiedSets(const QJsonObject& module) {
  QList<QJsonObject> out;
  for (const QJsonObject& s : sortedSets(module))
    if (textOf(s.value("state")) == QLatin1String("verified")) out << s;
  return out;
}

double cloudBytes(const QJsonObject& module) {
  double sum = 0;
  // A verified set without a usable size adds 0, so the sum can be lower than what is really
  // stored.
  for (const QJsonObject& s : verifiedSets(module)) sum += number(s.value("bytes")).value_or(0);
  return sum;
}

// The `retaining` phase counts as reading a backup only when its byte counts make sense: 0 up to
// `total`, with `total` above 0. Otherwise it is shown as ordinary retention work, without a
// fraction or byte text.
bool inspectingLocalBackup(const QJsonObject& p) {
  const auto received = number(p.value("received"));
  const auto total = number(p.value("total"));
  return textOf(p.value("phase")) == QLatin1String("retaining") && received && *received >= 0 && total &&
         *total > 0 && *received <= *total;
}

std::optional<double> syncFraction(const QJsonObject& p) {
  const auto received = number(p.value("received"));
  const auto total = number(p.value("total"));
  if (!(textOf(p.value("phase")) == QLatin1String("uploading") || inspectingLocalBackup(p)))
    return std::nullopt;
  // Rejecting a zero total here also prevents the division below from producing NaN or infinity.
  if (!received || !total || *total <= 0) return std::nullopt;
  // While uploading, `received` has not been checked against `total`, so 120 of 100 is held at
  // 1.0. A `retaining` record with 30 of 120 gives 0.25.
  return std::clamp(*received / *total, 0.0, 1.0);
}

QString syncText(const SyncView& view, const QJsonObject& status) {
  // Comes first so that old progress is not presented as current.
  if (view.showingStaleActivity)
    return QStringLiteral("No recent Host progress — refresh status to check the Host.");
  if (!view.progress) {
    const QString detail = textOf(status.value("detail"));
    if (textOf(status.value("phase")) == QLatin1String("error"))
      return detail == QLatin1String("configuration-unavailable")
                 ? QStringLiteral(
                       "Could not refresh backup settings from the server. Automatic retry is scheduled.")
                 : QStringLiteral("Sync failed — please retry");
    return detail == QLatin1String("waiting-for-backup")
               ? QStringLiteral("Waiting for backup to finish — retrying automatically")
               : QStringLiteral("Idle");
  }
  const QJsonObject& p = *view.progress;
  const QString phase = textOf(p.value("phase"));
  // The records that `pollWrenfoldAction` makes for retrying, expiry and giving up arrive with
  // these phases and carry their own message, which is shown unchanged.
  if (phase == QLatin1String("status-unavailable") || phase == QLatin1String("status-retrying")) {
    const QString message = textOf(p.value("message"));
    return message.isEmpty() ? QStringLiteral("Progress is unavailable. Refresh status to check the Host.")
                             : message;
  }
  if (phase == QLatin1String("complete")) {
    static const QList<std::pair<QString, QString>> outcomes = {
        {"waiting-for-backup", "Waiting for backup to finish — retrying automatically"},
        {"up-to-date", "No new local backups awaiting upload."},
        {"uploaded", "Backup uploaded and verified. Remaining backups will be checked on the next sync."},
        {"no-backups", "No EntraPass data backups found in the selected folder."},
    };
    const QString outcome = textOf(p.value("outcome"));
    // An outcome that isn't listed falls through to the phase table and reads "Sync completed".
    for (const auto& [key, text] : outcomes)
      if (outcome == key) return text;
  }
  // Has to precede the phase table, where `retaining` would otherwise read "Applying backup
  // retention".
  if (view.inspectingLocalBackup) return QStringLiteral("Verifying local backup");
  static const QList<std::pair<QString, QString>> phases = {
      {"queued", "Waiting for Host"},
      {"checking", "Checking backups"},
      {"comparing", "Comparing local backups with verified upload records"},
      {"preparing", "Zipping backup"},
      {"uploading", "Uploading backup to cloud storage"},
      {"verifying", "Verifying cloud backup"},
      {"retaining", "Applying backup retention"},
      {"complete", "Sync completed"},
      {"error", "Sync failed — please retry"},
  };
  for (const auto& [key, text] : phases)
    if (phase == key) return text;
  // Reached by a phase the table doesn't know, so a new Host phase gets a neutral text.
  return QStringLiteral("Waiting for Host update");
}

std::optional<QString> byteText(const SyncView& view) {
  if (!view.progress) return std::nullopt;
  const QJsonObject& p = *view.progress;
  if (view.inspectingLocalBackup)
    return wrenfoldSize(p.value("received")) + QStringLiteral(" of ") + wrenfoldSize(p.value("total")) +
           QStringLiteral(" read for current backup");
  const auto received = number(p.value("received"));
  const auto total = number(p.value("total"));
  // `received` may exceed `total` here and is shown as reported, unlike the clamped fraction.
  // 52428800 of 209715200 reads "50.0 MB of 200.0 MB uploaded".
  if (textOf(p.value("phase")) == QLatin1String("uploading") && received && *received >= 0 && total &&
      *total > 0)
    return wrenfoldSize(p.value("received")) + QStringLiteral(" of ") + wrenfoldSize(p.value("total")) +
           QStringLiteral(" uploaded");
  return std::nullopt;
}

}  // namespace app::modules
