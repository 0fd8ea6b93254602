// The connection manager's file log: transfers and their states, the speed
// sample, removals folding what they removed, and the unread counts.
#include "session/cm_file_model.h"
#include "session/tests/cm/cm_support.h"

namespace cm_test {
namespace {

using app::models::CmFileAction;
using app::models::CmFileLog;
using app::models::CmFileModel;
using app::models::JobState;
using namespace std::chrono_literals;

// Events reach the file log as text inside an object, and the tests read back the entries of the
// selected connection and the unread count on its client record. Set-up adds connections 5 and 6
// and selects 5 in the log, because a connection that was never selected has no list to write to.
// A transfer with a known id updates its entry in place, while removals, new folders and renames
// add one. Speeds depend on the window's fake clock, which the tests move with tick.
class FileLog : public ::testing::Test {
 protected:
  void SetUp() override {
    w.server().addConnection(clientEvent(client(5, "555", true)));
    w.server().addConnection(clientEvent(client(6, "666", true)));
    files.updateCurrentClientId(5);
    w.tick(0ms);
  }
  // The value is dumped to a string first, so the model receives text to parse and not a nested
  // object.
  void event(const char* kind, const json& value) { files.onFileTransferLog(obj({{kind, value.dump()}})); }
  void transfer(const json& job) { event("transfer", job); }
  const std::vector<CmFileLog>& log() { return files.currentJobTable(); }
  int unread(int id) { return w.server().clientById(id)->unreadCount.value(); }

  CmWindow w;
  // Has to stand after w, since members are initialised in the order of declaration and this one
  // needs w's context.
  CmFileModel& files = CmFileModel::of(w.ctx);
};

TEST_F(FileLog, TransferStates) {
  // A finished size beyond the total is cut to it, 30 of 10 becoming 10. The done flag counts even
  // at 0 bytes, a cancel reads as "skipped", and an error of "skipped" ends as done, not as an
  // error. With nothing finished and no flag the state stays none.
  const struct {
    json job;
    JobState state;
    const char* err;
    int64_t finished;
  } cases[] = {
      {{{"finishedSize", 3}, {"totalSize", 10}}, JobState::inProgress, "", 3},
      {{{"finishedSize", 30}, {"totalSize", 10}}, JobState::done, "", 10},
      {{{"finishedSize", 0}, {"totalSize", 10}, {"done", true}}, JobState::done, "", 0},
      {{{"totalSize", 10}, {"cancel", true}}, JobState::done, "skipped", 0},
      {{{"finishedSize", 2}, {"totalSize", 10}, {"error", "skipped"}}, JobState::done, "skipped", 2},
      {{{"finishedSize", 2}, {"totalSize", 10}, {"error", "disk full"}}, JobState::error, "disk full", 2},
      {{{"totalSize", 10}}, JobState::none, "", 0},
  };
  // A new id for each row makes a new entry, so the last one in the log belongs to the row just
  // sent.
  int id = 0;
  for (const auto& c : cases) {
    json job = c.job;
    job["connId"] = 5;
    job["id"] = ++id;
    job["dataSource"] = "/f" + std::to_string(id);
    transfer(job);
    const CmFileLog& entry = log().back();
    EXPECT_EQ(entry.state, c.state) << job.dump();
    EXPECT_EQ(entry.err, c.err) << job.dump();
    EXPECT_EQ(entry.finishedSize, c.finished) << job.dump();
    EXPECT_EQ(entry.action, CmFileAction::localToRemote);
  }
  EXPECT_EQ(log().size(), std::size(cases));
  EXPECT_EQ(log()[3].display(w.ctx), "Skipped");
  EXPECT_EQ(log()[5].display(w.ctx), "Error");

  // A list of jobs updates the entries it names; a bad one anywhere changes nothing.
  transfer(
      json::array({{{"connId", 5}, {"id", 1}, {"isRemote", true}, {"totalSize", 4}, {"finishedSize", 4}}}));
  // isRemote reverses the direction; without it the same entry was localToRemote above.
  EXPECT_EQ(log()[0].action, CmFileAction::remoteToLocal);
  EXPECT_EQ(log()[0].state, JobState::done);
  const size_t before = log().size();
  // Job 99 is well formed and comes first, yet it must not be added, because connId is text in the
  // second job.
  transfer(json::array({{{"connId", 5}, {"id", 99}}, {{"connId", "5"}, {"id", 98}}}));
  files.onFileTransferLog(obj({{"transfer", "{oops"}}));
  transfer({{"connId", 7}, {"id", 97}});  // no list for a tab never selected
  EXPECT_EQ(log().size(), before);
  EXPECT_EQ(files.jobTable(7), nullptr);
}

TEST_F(FileLog, SpeedIsSampledPerEntryAtMostOnceASecond) {
  auto report = [&](int id, int transferred) {
    transfer({{"connId", 5},
              {"id", id},
              {"totalSize", 100000},
              {"finishedSize", transferred},
              {"transferred", transferred}});
  };
  report(1, 100);
  w.tick(600ms);
  report(2, 50);
  w.tick(500ms);
  report(1, 1200);  // 1.1 s after its first report
  report(2, 400);   // 0.5 s after its own
  // The reported 1200 over 1100 ms gives about 1090.9 a second; the 100 reported first is not
  // subtracted.
  EXPECT_DOUBLE_EQ(log()[0].speed, 1200 * 1000.0 / 1100);
  EXPECT_EQ(log()[1].speed, 0) << "its sizes change, not its speed";
  EXPECT_EQ(log()[1].finishedSize, 400);
  w.tick(500ms);
  report(2, 1400);
  // Exactly 1000 ms after the entry's first report, which is enough for a sample. The report
  // halfway did not restart the interval, so 1400 over one second gives 1400.
  EXPECT_DOUBLE_EQ(log()[1].speed, 1400.0);
}

TEST_F(FileLog, RemovalsFoldTheirChildrenAndUnreadCounts) {
  EXPECT_EQ(unread(5), 0);
  for (const char* path : {"/d/a", "/d/b", "/d\\c", "/dx/e"})
    event("remove", {{"connId", 5}, {"id", 1}, {"path", path}});
  event("create_dir", {{"connId", 5}, {"id", 2}, {"path", "/d/new"}});
  EXPECT_EQ(unread(5), 5);
  event("remove", {{"connId", 5}, {"id", 3}, {"path", "/d"}, {"dir", true}});
  QStringList names;
  for (const CmFileLog& e : log()) names << e.fileName;
  // Removals below /d are folded, with either slash. /dx/e shares just the first letters, and
  // /d/new stays because it is a creation, not a removal.
  EXPECT_EQ(names, (QStringList{"/dx/e", "/d/new", "/d"}));
  // The folded entries take their unread marks with them: 5 less 3, plus 1 for the folder, leaves
  // 3.
  EXPECT_EQ(unread(5), 5 - 3 + 1);
  event("rename", {{"connId", 5}, {"path", "/x/old.txt"}, {"newName", "new.txt"}});
  EXPECT_EQ(log().back().fileName, "/x/old.txt -> new.txt");
  EXPECT_EQ(log().back().action, CmFileAction::rename);

  // Bad records change nothing.
  const size_t before = log().size();
  // A connection id given as text, a path given as a number, and a list in place of an object.
  event("remove", {{"connId", "5"}, {"path", "/y"}});
  event("rename", {{"connId", 5}, {"path", 3}});
  files.onFileTransferLog(obj({{"create_dir", "[]"}}));
  EXPECT_EQ(log().size(), before);

  // While the side page shows this connection, its entries raise nothing.
  w.server().jumpTo(5);
  ASSERT_TRUE(runner_test::finished(w.global().chatModel->toggleCMFilePage()));
  EXPECT_TRUE(w.global().chatModel->isShowCMSidePage());
  EXPECT_EQ(unread(5), 0) << "opening the side page read them";
  EXPECT_EQ(w.count("resize:700"), 1);
  event("create_dir", {{"connId", 5}, {"id", 4}, {"path", "/z"}});
  EXPECT_EQ(unread(5), 0);
  // Connection 6 has to be selected in the log before its event, or there would be no list to take
  // the entry.
  files.updateCurrentClientId(6);
  event("create_dir", {{"connId", 6}, {"id", 4}, {"path", "/z"}});
  EXPECT_EQ(unread(6), 1) << "another connection's tab";
}

}  // namespace
}  // namespace cm_test
