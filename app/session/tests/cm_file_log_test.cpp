// The connection manager's file-log records as the core's reports read into them.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "session/cm_file_log.h"
#include "session/tests/session/session_support.h"

namespace {

using namespace app::models;

// Text that does not parse gives an empty object rather than an error, so a typo in a literal
// would read the same as "{}".
QJsonObject obj(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

TEST(CmFileLogRecords, TransferReadsLenientIdAndStrictMembers) {
  struct Case {
    const char* json;
    int64_t id;
  } ids[] = {{R"({"id":"17"})", 17}, {R"({"id":"x"})", 0}, {R"({"id":23})", 23}, {R"({})", 0}};
  // The id may come as a number or as text: "17" gives 17 and 23 gives 23, while "x" and a missing
  // id both give 0. The other members are absent in these records and must take their empty
  // defaults.
  for (const Case& c : ids) {
    const TransferJobSerdeData d = TransferJobSerdeData::fromJson(obj(c.json));
    EXPECT_EQ(d.id, c.id) << c.json;
    EXPECT_EQ(d.connId, 0);
    EXPECT_TRUE(d.dataSource.isEmpty());
    EXPECT_FALSE(d.done || d.cancel || d.isRemote);
  }
  const TransferJobSerdeData full = TransferJobSerdeData::fromJson(
      obj(R"({"connId":3,"id":"4","dataSource":"/a","isRemote":true,"totalSize":10,"finishedSize":5,)"
          R"("transferred":6,"done":false,"cancel":true,"error":"skipped"})"));
  EXPECT_EQ(full.connId, 3);
  EXPECT_EQ(full.dataSource, "/a");
  EXPECT_TRUE(full.isRemote && full.cancel);
  // Three distinct values in one sum, 10 + 5 + 6 = 21: a member left at 0 changes the result.
  EXPECT_EQ(full.totalSize + full.finishedSize + full.transferred, 21);
  EXPECT_EQ(full.error, "skipped");

  // Unlike a missing member, a present one of the wrong type throws. Even the lenient id takes
  // text or a number but no boolean, and null is no substitute for an error text.
  const char* wrong[] = {R"({"id":true})", R"({"connId":"3"})", R"({"totalSize":1.5})", R"({"done":"true"})",
                         R"({"error":null})"};
  for (const char* json : wrong)
    EXPECT_THROW(TransferJobSerdeData::fromJson(obj(json)), CmFileLogError) << json;
}

TEST(CmFileLogRecords, ActionAndRenameLogs) {
  const FileActionLog a = FileActionLog::fromJson(obj(R"({"connId":2,"id":9,"path":"/p","dir":true})"));
  EXPECT_EQ(a.connId, 2);
  EXPECT_EQ(a.id, 9);
  EXPECT_EQ(a.path, "/p");
  EXPECT_TRUE(a.dir);
  EXPECT_THROW(FileActionLog::fromJson(obj(R"({"connId":"3"})")), CmFileLogError);
  // The leniency for an id sent as text belongs to transfers; here "9" is refused.
  EXPECT_THROW(FileActionLog::fromJson(obj(R"({"id":"9"})")), CmFileLogError);

  const FileRenamenLog r = FileRenamenLog::fromJson(obj(R"({"connId":1,"path":"/a","newName":"b"})"));
  EXPECT_EQ(r.path + "->" + r.newName, "/a->b");
  // An empty record is valid and leaves the defaults in place.
  EXPECT_EQ(FileRenamenLog::fromJson(obj("{}")).connId, 0);
  EXPECT_THROW(FileRenamenLog::fromJson(obj(R"({"newName":5})")), CmFileLogError);
}

TEST(CmFileLogRecords, RowWords) {
  session_test::SessionWindow window;
  CmFileLog row;
  row.state = JobState::done;
  row.err = "skipped";
  // A skipped transfer also reports the state done, so the error text must outrank the state;
  // otherwise the row would say "Finished".
  EXPECT_EQ(row.display(window.ctx), "Skipped");
  row.state = JobState::error;
  EXPECT_EQ(row.display(window.ctx), "Error");
  row.state = JobState::paused;
  // Paused gives no word, even with the error text from above still set.
  EXPECT_EQ(row.display(window.ctx), "");
  row.err.clear();
  row.state = JobState::done;
  EXPECT_EQ(row.display(window.ctx), "Finished");
  EXPECT_EQ(toText(CmFileAction::createDir), "CmFileAction.createDir");
}

}  // namespace
