// The cloud-backup panel's texts, as tables of records and what they read.
#include "features/modules/model/wrenfold_texts.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

using namespace app::modules;

// Malformed JSON gives an empty object rather than an error, so a slip in a literal reads like a
// record without fields.
QJsonObject obj(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

// Built in local time, so the expected stamps do not depend on the time zone of the machine. A
// double, because that is how JSON numbers are held.
double localMs(int y, int mo, int d, int h, int mi) {
  return double(QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch());
}

TEST(WrenfoldTexts, SizesAndStamps) {
  // 1572864 / 1048576 is 1.5. Exactly 1000 MB stays in MB; one byte more turns to GB, which here
  // is 1000 of those MB: 1048576001 gives 1.00, where dividing by 1024 would give 0.98. A number
  // held as text and a null both read as a dash.
  const std::vector<std::pair<QJsonValue, QString>> sizes = {
      {0, "0.0 MB"},           {1572864, "1.5 MB"}, {1048576000.0, "1000.0 MB"}, {1048576001.0, "1.00 GB"},
      {QJsonValue("12"), "—"}, {QJsonValue(), "—"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(wrenfoldSize(bytes), text) << text.toStdString();

  // Twelve-hour clock: 21 becomes 9 PM, 0 becomes 12 AM and 12 stays 12 PM.
  EXPECT_EQ(wrenfoldStamp(localMs(2026, 3, 7, 21, 5)), "Mar 7, 9:05 PM");
  EXPECT_EQ(wrenfoldStamp(localMs(2026, 12, 25, 0, 30)), "Dec 25, 12:30 AM");
  EXPECT_EQ(wrenfoldStamp(localMs(2026, 1, 1, 12, 0)), "Jan 1, 12:00 PM");
  for (const QJsonValue& bad :
       {QJsonValue(0), QJsonValue(-5), QJsonValue("1700000000000"), QJsonValue(8.64e15 + 1)})
    EXPECT_EQ(wrenfoldStamp(bad), "Not reported");
  EXPECT_EQ(groupedCount(12345), "12,345");
  EXPECT_EQ(groupedCount(1234567), "1,234,567");
  EXPECT_EQ(groupedCount(999), "999");
}

TEST(WrenfoldTexts, SerialNumbersKeepSixteenShortTrimmedTexts) {
  // Of these five, "A-1" (trimmed) and the 128-character text survive. The empty text, the number
  // and the 129-character text are dropped and take up none of the sixteen places, so fourteen are
  // left for S0 to S13.
  QJsonArray serials{"  A-1  ", "", 7, QString(128, 'x'), QString(129, 'y')};
  for (int i = 0; i < 20; ++i) serials.append(QStringLiteral("S%1").arg(i));
  const QStringList kept = serialNumbers(QJsonObject{{"entrapassSerialNumbers", serials}});
  ASSERT_EQ(kept.size(), 16);
  EXPECT_EQ(kept[0], "A-1");
  EXPECT_EQ(kept[1], QString(128, 'x'));
  EXPECT_EQ(kept[15], "S13");  // the seventeenth and later are left out
  EXPECT_TRUE(serialNumbers(obj(R"({"entrapassSerialNumbers":"A-1"})")).isEmpty());
}

TEST(WrenfoldTexts, VersionLinesAndAutomaticStart) {
  // An edition shows only if it is recognised: "SE" is, "XE" is left out. A version that is blank,
  // missing or "unknown" in whatever case gives the unknown line, and the edition is then left out
  // too.
  const std::vector<std::pair<const char*, QString>> sets = {
      {R"({"backupVersion":"8.10","backupEdition":"SE"})", "EntraPass SE 8.10"},
      {R"({"backupVersion":"8.10","backupEdition":"XE"})", "EntraPass 8.10"},
      {R"({"backupVersion":"UnKnown","backupEdition":"SE"})", "EntraPass v. unknown"},
      {R"({"backupVersion":"  "})", "EntraPass v. unknown"},
      {R"({})", "EntraPass v. unknown"},
  };
  for (const auto& [set, line] : sets) EXPECT_EQ(versionLine(obj(set)), line) << set;
  EXPECT_EQ(entraPassMetric(obj(R"({"backupVersion":"8.1","backupEdition":"GE"})")), "GE 8.1");
  EXPECT_EQ(entraPassMetric(obj(R"({"backupEdition":"GE"})")), "Not reported");
  // Off wins even over a running process. When on, a state that is not text reads as not reported.
  EXPECT_EQ(automaticStartText(false, obj(R"({"processState":"running"})")), "Off");
  EXPECT_EQ(automaticStartText(true, obj(R"({"processState":"launch-needs-user"})")), "Open EntraPass");
  EXPECT_EQ(automaticStartText(true, obj(R"({"processState":5})")), "Not reported");
}

TEST(WrenfoldTexts, BackupAgeAndDiscovery) {
  const qint64 now = qint64(localMs(2026, 3, 7, 12, 0));
  // Part days are dropped: 30 hours is 1 day, not 2, and 2 hours is today.
  EXPECT_EQ(backupAge(now - 30 * 3600000.0, now), "1 day old");
  EXPECT_EQ(backupAge(now - 2 * 3600000.0, now), "today");
  EXPECT_EQ(backupAge(now - 72 * 3600000.0, now), "3 days old");

  const QJsonObject none;
  // Rows with several fields fix which one wins: the error detail beats the located folder, and a
  // pending configuration beats `folder-required`. The first row words its 30 hours by the same
  // day count as backupAge.
  const std::vector<std::pair<QJsonObject, QString>> sources = {
      {QJsonObject{{"folder", "C:\\B"}, {"lastBackupAt", now - 30 * 3600000.0}},
       "Backups located — most recent backup 1 day old."},
      {obj(R"({"folder":"C:\\B","phase":"error","detail":"configuration-unavailable"})"),
       "Could not refresh backup settings from the server. Automatic retry is scheduled."},
      {obj(R"({"detail":"folder-required","configurationPending":true})"),
       "Waiting for the Host to check the selected backup folder…"},
      {obj(R"({"detail":"waiting-for-backup"})"),
       "A backup is still being written. Wrenfold will retry automatically. Local backups are preserved."},
      {obj(R"({})"), "Backups have not been located yet."},
      {obj(R"({"folder":"C:\\B"})"), "Folder located; no dated EntraPass backup confirmed yet."},
  };
  for (const auto& [source, text] : sources) EXPECT_EQ(discoveryText(false, {}, none, source, now), text);
  // A folder was found, yet the incomplete search is what gets said; in the next check, a running
  // search outranks the found folder.
  EXPECT_EQ(discoveryText(false, {"C:\\A"}, obj(R"({"searchIncomplete":true})"), none, now),
            "Some locations could not be searched. Choose a found folder or retry.");
  EXPECT_EQ(discoveryText(true, {"C:\\A"}, none, none, now), "Checking Kantech backup folder…");
}

TEST(WrenfoldTexts, FolderFlagsPickTheHeadline) {
  // Rows with several fields fix the precedence: a pending configuration outranks an error, a date
  // warning outranks a dated backup, and `folder-required` outranks the folder in the record. A
  // folder with nothing else is merely located, which still asks for attention below, while one
  // with a dated backup does not.
  const std::vector<std::pair<const char*, QString>> cases = {
      {R"({"phase":"error","folder":"C:\\B"})", "Backup check failed"},
      {R"({"phase":"error","configurationPending":true})", "Checking backup folder"},
      {R"({"folder":"C:\\B","backupDateWarning":true,"lastBackupAt":5})", "Backup date needs attention"},
      {R"({"folder":"C:\\B","detail":"waiting-for-backup"})", "Waiting for backup to finish"},
      {R"({"folder":"C:\\B","lastBackupAt":5})", "Backups located"},
      {R"({"folder":"C:\\B","detail":"folder-required"})", "Backup folder not detected"},
      {R"({"folder":"C:\\B"})", "Backup folder located"},
  };
  for (const auto& [source, headline] : cases)
    EXPECT_EQ(statusHeadline(folderFlags(obj(source)), obj(source)), headline) << source;
  EXPECT_FALSE(folderFlags(obj(R"({"folder":"C:\\B","lastBackupAt":5})")).attention());
  EXPECT_TRUE(folderFlags(obj(R"({"folder":"C:\\B"})")).attention());
}

TEST(WrenfoldTexts, FolderSummaries) {
  const double newest = localMs(2025, 3, 7, 10, 0);
  // Entries are found by their path. A count of 1 drops the plural, and `complete` false turns the
  // count into a lower bound. The last two cannot be summarised: one is unavailable despite its
  // count of 3, the other has a count that is not whole. A path with no entry ends up with the
  // same text.
  const QJsonObject detection{
      {"folderDetails",
       QJsonArray{
           QJsonObject{{"path", "C:\\One"},
                       {"available", true},
                       {"itemCount", 1},
                       {"complete", true},
                       {"newestItemAt", newest}},
           QJsonObject{{"path", "C:\\Many"},
                       {"available", true},
                       {"itemCount", 1234},
                       {"complete", false},
                       {"newestItemAt", newest}},
           QJsonObject{{"path", "C:\\Empty"}, {"available", true}, {"itemCount", 0}, {"complete", true}},
           QJsonObject{{"path", "C:\\Gone"}, {"available", false}, {"itemCount", 3}},
           QJsonObject{{"path", "C:\\Half"}, {"available", true}, {"itemCount", 2.5}}}}};
  EXPECT_EQ(folderSummary(detection, "C:\\One"), "1 item · Newest item: 2025-03-07");
  EXPECT_EQ(folderSummary(detection, "C:\\Many"),
            "At least 1,234 items · Newest found item: 2025-03-07 · Scan incomplete");
  EXPECT_EQ(folderSummary(detection, "C:\\Empty"), "0 items · Newest item: No items");
  for (const char* path : {"C:\\Gone", "C:\\Half", "C:\\Missing"})
    EXPECT_EQ(folderSummary(detection, path), "Folder details unavailable") << path;
}

TEST(WrenfoldTexts, SyncAndByteTexts) {
  const QJsonObject idle;
  EXPECT_EQ(syncText({}, idle), "Idle");
  EXPECT_EQ(syncText({}, obj(R"({"phase":"error"})")), "Sync failed — please retry");
  EXPECT_EQ(syncText({}, obj(R"({"detail":"waiting-for-backup"})")),
            "Waiting for backup to finish — retrying automatically");
  // Sets `progress` first, because the flag is worked out from it. Using inspectingLocalBackup
  // here means the rows below cover its rule as well.
  const auto view = [](const char* p) {
    SyncView v;
    v.progress = obj(p);
    v.inspectingLocalBackup = inspectingLocalBackup(*v.progress);
    return v;
  };
  // While retaining, 5 of 10 is still the local read, but 11 of 10 has gone past the total and
  // reads as applying retention. An unfamiliar phase or outcome falls back to a general text
  // instead of showing its raw name.
  const std::vector<std::pair<const char*, QString>> cases = {
      {R"({"phase":"status-retrying","message":"Reconnecting"})", "Reconnecting"},
      {R"({"phase":"status-unavailable"})", "Progress is unavailable. Refresh status to check the Host."},
      {R"({"phase":"complete","outcome":"uploaded"})",
       "Backup uploaded and verified. Remaining backups will be checked on the next sync."},
      {R"({"phase":"complete","outcome":"other"})", "Sync completed"},
      {R"({"phase":"retaining","received":5,"total":10})", "Verifying local backup"},
      {R"({"phase":"retaining","received":11,"total":10})", "Applying backup retention"},
      {R"({"phase":"uploading"})", "Uploading backup to cloud storage"},
      {R"({"phase":"new-thing"})", "Waiting for Host update"},
  };
  for (const auto& [p, text] : cases) EXPECT_EQ(syncText(view(p), idle), text) << p;
  SyncView stale = view(R"({"phase":"uploading"})");
  stale.showingStaleActivity = true;
  EXPECT_EQ(syncText(stale, idle), "No recent Host progress — refresh status to check the Host.");

  // The phase picks the wording after the sizes. With a total of 0 there is no text at all.
  EXPECT_EQ(byteText(view(R"({"phase":"uploading","received":1572864,"total":3145728})")),
            "1.5 MB of 3.0 MB uploaded");
  EXPECT_EQ(byteText(view(R"({"phase":"retaining","received":0,"total":1048576})")),
            "0.0 MB of 1.0 MB read for current backup");
  EXPECT_FALSE(byteText(view(R"({"phase":"uploading","received":5,"total":0})")));
  // 15 of 10 would be 1.5 and is held at 1.0. Verifying has no fraction although it carries both
  // numbers.
  EXPECT_EQ(syncFraction(obj(R"({"phase":"uploading","received":15,"total":10})")), 1.0);
  EXPECT_FALSE(syncFraction(obj(R"({"phase":"verifying","received":5,"total":10})")));
}

TEST(WrenfoldTexts, LastCheckAndSets) {
  // The waiting flag wins over a recorded check time, and a `lastCheckAt` equal to `nextCheckAt`
  // does not count as a check either.
  EXPECT_EQ(lastCheckText(obj(R"({"awaitingFirstCheck":true,"lastCheckAt":5})")), "Not checked yet");
  EXPECT_EQ(lastCheckText(obj(R"({"nextCheckAt":5,"lastCheckAt":5})")), "Not checked yet");
  EXPECT_NE(lastCheckText(obj(R"({"lastCheckAt":1700000000000})")), "Not checked yet");
  EXPECT_EQ(lastCheckText(obj(R"({"lastCheckCompletedAt":1700000000000})")), wrenfoldStamp(1700000000000.0));

  // The bare 4 is not an object and is skipped, which leaves three sets, newest name first. Two
  // are verified; the byte sum is 10, since the uploading set's 99 is left out and "x" is no
  // number and adds nothing.
  const QJsonObject module = obj(R"({"sets":[{"set_name":"2026-01-01","state":"verified","bytes":10},
      {"set_name":"2026-03-01","state":"uploading","bytes":99},{"set_name":"2026-02-01","state":"verified","bytes":"x"}, 4]})");
  const auto sorted = sortedSets(module);
  ASSERT_EQ(sorted.size(), 3);
  EXPECT_EQ(sorted[0].value("set_name"), "2026-03-01");
  EXPECT_EQ(verifiedSets(module).size(), 2);
  EXPECT_EQ(cloudBytes(module), 10);
}

}  // namespace
