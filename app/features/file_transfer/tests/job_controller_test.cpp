// The job table following real transfers on the stand-in's computer and real
// files, the core's job events, batches and the result listener.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/tests/support.h"
#include "testing/event_loop.h"

namespace {

using namespace app::models;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ft_test::launch;
using ft_test::settle;

constexpr const char* kJobsPeer = "500600700";
constexpr const char* kOneWay = "500600701";
// The core keeps the last jobs by peer: the other tests' jobs would come back here.
constexpr const char* kLastJobsPeer = "500600702";

// Goes through text to turn one JSON type into the other. Strings and numbers stay what they were,
// which matters because the handlers refuse a number where they expect a string and the other way
// round.
QJsonObject event(const Json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).object();
}

// Tests the job table alone, without panes or a FileModel. A test adds a row, asks the core for
// the transfer under the same id and lets the core's events change that row. Overwrite questions
// are only collected in `questions`, and the test answers them itself.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    remote = dir.path() + "/remote";
    local = dir.path() + "/local";
    // The second computer refuses uploads, which is what brings up the one-way notice.
    ASSERT_TRUE(ft_test::useComputers(
        dir,
        Json::array({ft_test::computer(kJobsPeer), ft_test::computer(kOneWay, {{"refuse_files", "upload"}}),
                     ft_test::computer(kLastJobsPeer)})));
    ASSERT_TRUE(window.initialised);
  }

  // A session with `peer` whose job events reach a controller, as the file model routes them.
  void open(const char* peer = kJobsPeer) {
    session = std::make_unique<ft_test::Session>(window, peer);
    auto ffi = session->ffi;
    jobs = std::make_unique<JobController>(
        window.ctx, [ffi] { return ffi->sessionId; }, [ffi] { return &ffi->dialogManager(); });
    auto route = [&](const char* name, std::function<void(const QJsonObject&)> f) {
      // The handler is copied into the route, because events arrive long after open() and its
      // local variables are gone.
      ffi->setEventRoute(name, [f](const QJsonObject& e) -> QCoro::Task<void> {
        f(e);
        co_return;
      });
    };
    route("job_progress", [this](const QJsonObject& e) { jobs->tryUpdateJobProgress(e); });
    route("job_done", [this](const QJsonObject& e) { jobs->jobDone(e); });
    route("job_error", [this](const QJsonObject& e) { jobs->jobError(e); });
    route("update_folder_files", [this](const QJsonObject& e) { jobs->updateFolderFiles(e); });
    route("override_file_confirm", [this](const QJsonObject& e) { questions << e; });
    // Loading a last job is itself asynchronous, so its task is handed back for the route to await
    // instead of being wrapped like the others.
    ffi->setEventRoute("load_last_job", [this](const QJsonObject& e) { return jobs->loadLastJob(e); });
    // Started only now, so no event of the new session can come before its route is set.
    ASSERT_TRUE(session->start());
  }

  app::generated_bridge::VelmoranImpl& bind() { return window.ctx.bind(); }
  QUuid sid() const { return session->ffi->sessionId; }
  // Looks up by job id, through the position getJob() gives. That is negative for an unknown id,
  // so the row must exist; waitState() checks this before it comes here.
  JobProgress& row(int id) const { return *jobs->jobTable()[jobs->getJob(id)]; }
  bool waitState(int id, JobState state) {
    return runner_test::spinUntil([&] { return jobs->getJob(id) >= 0 && row(id).state == state; });
  }
  // Adding a row starts nothing by itself. This makes the core do the transfer, and the id has to
  // be the row's own, or the events would find no row.
  bool send(int id, const QString& from, const QString& to, bool fromRemote, bool folder) {
    return runner_test::finished(bind().sessionSendFiles(sid(), id, from, to, 0, false, fromRemote, folder));
  }
  bool answer(int id, int fileNum, bool overwrite) {
    return runner_test::finished(
        bind().sessionSetConfirmOverrideFile(sid(), id, fileNum, overwrite, false, false));
  }
  static Entry file(const QString& path, int64_t size, int kind = 4) {
    return Entry{kind, 0, "", path, size};
  }

  QTemporaryDir dir;
  QString remote, local;
  ft_test::Window window;
  std::unique_ptr<ft_test::Session> session;
  std::unique_ptr<JobController> jobs;
  QList<QJsonObject> questions;
};

TEST_F(Jobs, ARealUploadAndAFolderDownloadFinish) {
  open();
  ft_test::writeFile(local + "/up.txt", "upload me");
  ft_test::writeFile(remote + "/photos/a.jpg", "AAAA");
  ft_test::writeFile(remote + "/photos/sub/b.jpg", "BB");
  int changes = 0;
  QObject::connect(jobs.get(), &JobController::jobTableChanged, [&] { ++changes; });

  // The row is added before the send, so that it is there when the first event arrives. Until then
  // it knows of no files and shows 0/0.
  const int up = jobs->addTransferJob(file(local + "/up.txt", 9), false);
  EXPECT_EQ(row(up).getStatus(window.ctx), "0/0 files");
  ASSERT_TRUE(send(up, local + "/up.txt", "/up.txt", false, false));
  ASSERT_TRUE(waitState(up, JobState::done));
  EXPECT_EQ(ft_test::readFile(remote + "/up.txt"), "upload me");

  const int down = jobs->addTransferJob(file("/photos", 0, 0), true);
  ASSERT_TRUE(send(down, "/photos", local + "/photos", true, true));
  ASSERT_TRUE(waitState(down, JobState::done));
  EXPECT_EQ(row(down).numEntries, 2) << "from update_folder_files";
  // The two files hold 4 and 2 bytes, which makes the 6.00 B.
  EXPECT_EQ(row(down).getStatus(window.ctx), "Finished, 2/2 files, 6.00 B");
  EXPECT_EQ(ft_test::readFile(local + "/photos/sub/b.jpg"), "BB");
  // Only a lower bound, since the number of progress events isn't fixed.
  EXPECT_GE(changes, 5);
}

TEST_F(Jobs, AJobWhoseOnlyFileWasSkippedEndsSkipped) {
  open();
  ft_test::writeFile(remote + "/a.txt", "new");
  ft_test::writeFile(local + "/a.txt", "old");
  const int id = jobs->addTransferJob(file("/a.txt", 3), true);
  ASSERT_TRUE(send(id, "/a.txt", local + "/a.txt", true, false));
  // The local file already exists with other content, so the core stops and asks before it writes.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !questions.isEmpty(); }));
  ASSERT_TRUE(answer(id, 0, false));
  ASSERT_TRUE(waitState(id, JobState::done));
  // A skipped job ends in the same state as a finished one; only `err` tells them apart, and
  // display() takes its word from there.
  EXPECT_EQ(row(id).err, "skipped");
  EXPECT_EQ(row(id).display(window.ctx), "Skipped");
  // The skipped file counts in full, all 3 bytes, although nothing was written.
  EXPECT_EQ(row(id).finishedSize, 3);
  EXPECT_EQ(ft_test::readFile(local + "/a.txt"), "old");
}

TEST_F(Jobs, DeleteDirResultsCountOnlyForward) {
  open();
  // Five files are numbered 0 to 4, so the result for number 4 ends the job.
  const int id = jobs->addDeleteDirJob(file("/d", 0, 0), true, 5);
  const auto done = [&](const char* n) {
    return jobs->jobDone(event({{"id", std::to_string(id)}, {"file_num", n}}));
  };
  // Number 3 moves the count forward but isn't the last, so the result is false. Number 2 then
  // comes too late and is ignored, leaving fileNum at 3.
  EXPECT_FALSE(done("3"));
  EXPECT_EQ(row(id).fileNum, 3);
  EXPECT_TRUE(done("2")) << "an older result";
  EXPECT_EQ(row(id).fileNum, 3);
  // A delete job waits in this state until its last result, unlike a transfer, which is in
  // progress from the moment it is added.
  EXPECT_EQ(row(id).state, JobState::none);
  EXPECT_TRUE(done("4"));
  EXPECT_EQ(row(id).state, JobState::done);
  EXPECT_TRUE(jobs->jobDone(event({{"id", "99999"}}))) << "a result without a row refreshes the panes";

  const int download = jobs->addTransferJob(file("/f", 1), true);
  // The core may report a failed job as done afterwards. The second event must not cover the error
  // the user has to see.
  jobs->jobError(event({{"id", std::to_string(download)}, {"err", "disk full"}, {"file_num", "0"}}));
  jobs->jobDone(event({{"id", std::to_string(download)}}));
  EXPECT_EQ(row(download).state, JobState::error) << "a download that failed stays failed";
}

TEST_F(Jobs, ABatchCancelMarksItsRowsAndCancelsThemInOrder) {
  open();
  const int a = jobs->addTransferJob(file("/a", 1), true);
  const int b = jobs->addTransferJob(file("/b", 1), true);
  const int c = jobs->addTransferJob(file("/c", 1), true);
  const int other = jobs->addTransferJob(file("/o", 1), true);
  jobs->registerTransferConflictBatch({a, b, c});
  jobs->registerTransferConflictBatch({other});
  // Remembered through b but read through a on the next line: the answer belongs to the batch and
  // not to one job.
  jobs->rememberTransferConflictBatch(b, true);
  EXPECT_EQ(jobs->transferConflictRememberOverrideConfirm(jobs->transferConflictBatchId(a)), true);
  jobs->jobDone(event({{"id", std::to_string(c)}, {"file_num", "0"}}));
  EXPECT_FALSE(jobs->hasTransferConflictJob(c)) << "a finished job leaves its batch";

  // Any member stands for its batch. The cancel calls still go out in the order of registration, a
  // before b, although b was named here.
  ASSERT_TRUE(runner_test::finished(jobs->cancelTransferConflictBatch(b)));
  EXPECT_EQ(row(a).state, JobState::done);
  EXPECT_EQ(row(a).err, "cancel");
  EXPECT_EQ(row(b).display(window.ctx), "Cancel");
  EXPECT_EQ(row(c).err, "") << "a row done before keeps its result";
  EXPECT_EQ(row(other).state, JobState::inProgress);
  EXPECT_TRUE(jobs->hasTransferConflictJob(other));
  EXPECT_FALSE(jobs->hasTransferConflictJob(a) || jobs->hasTransferConflictJob(b));
  // No job leads to this batch any more, so it is asked for by number.
  EXPECT_EQ(jobs->transferConflictRememberOverrideConfirm(1), std::nullopt) << "the remembered answer went";
  std::vector<int> cancelled;
  for (const auto& args : ft_test::calls("session_cancel_job")) cancelled.push_back(args["actId"]);
  // c had finished and `other` is in a batch of its own, so neither is cancelled at the core.
  EXPECT_EQ(cancelled, (std::vector<int>{a, b}));

  // A cancelled job ignores the errors that follow.
  jobs->jobError(event({{"id", std::to_string(a)}, {"err", "Connection reset"}, {"file_num", "3"}}));
  EXPECT_EQ(row(a).state, JobState::done);
  EXPECT_EQ(row(a).err, "cancel");
  // The late error is ignored as a whole: its file number isn't taken over either.
  EXPECT_EQ(row(a).fileNum, 0);
}

TEST_F(Jobs, TheOneWayNoticeAtMostOnceInThreeSecondsAndNotAtFirst) {
  open(kOneWay);
  ft_test::writeFile(local + "/up.txt", "x");
  const QString notice = "msgbox:custom-nocancel|Error|one-way-file-transfer-tip|";
  // Makes a new row each time and returns the notices shown so far. Every refused upload fails
  // with the text in its row; only the message box is held back.
  const auto upload = [&] {
    const int id = jobs->addTransferJob(file(local + "/up.txt", 1), false);
    EXPECT_TRUE(send(id, local + "/up.txt", "/up.txt", false, false));
    EXPECT_TRUE(waitState(id, JobState::error));
    EXPECT_EQ(row(id).err, "one-way-file-transfer-tip");
    return session->boxes->count(notice);
  };
  EXPECT_EQ(upload(), 0) << "not within 3 s of the controller's start";
  window.clock->advance(3001ms);
  EXPECT_EQ(upload(), 1);
  window.clock->advance(1s);
  EXPECT_EQ(upload(), 1);
  // With the second before it this makes 3001 ms since the last notice, just over the limit, so
  // the next refusal may show one again.
  window.clock->advance(2001ms);
  EXPECT_EQ(upload(), 2);
  EXPECT_FALSE(QFile::exists(remote + "/up.txt"));
}

TEST_F(Jobs, ATransferCutByADropComesBackPausedAndResumes) {
  open();
  ft_test::writeFile(remote + "/photos/a.jpg", "new A");
  ft_test::writeFile(remote + "/photos/b.jpg", "new B");
  ft_test::writeFile(local + "/photos/b.jpg", "old B");
  const int id = jobs->addTransferJob(file("/photos", 0, 0), true);
  ASSERT_TRUE(send(id, "/photos", local + "/photos", true, true));
  ASSERT_TRUE(runner_test::spinUntil([&] { return !questions.isEmpty(); }));
  // Files are numbered from 0: a.jpg had no local copy and went through without a question, so the
  // first conflict is number 1.
  EXPECT_EQ(questions[0].value("file_num").toString(), "1");

  ASSERT_EQ(standin_computer(kJobsPeer, R"({"act": "drop", "retry": false})"), 1);
  // Emptied before reconnecting, so the later wait can only be ended by a question from the
  // resumed job.
  questions.clear();
  ASSERT_TRUE(runner_test::finished(bind().sessionReconnect(sid(), false)));
  // The cut transfer keeps its row, and the job the core remembered comes back as a new one with
  // its own id.
  ASSERT_TRUE(runner_test::spinUntil([&] { return jobs->jobTable().size() == 2; }));
  const JobProgress& paused = *jobs->jobTable()[1];
  EXPECT_EQ(paused.state, JobState::paused);
  EXPECT_EQ(paused.fileName, "/photos");
  // It goes on from b.jpg; a.jpg had already arrived and isn't sent again.
  EXPECT_EQ(paused.fileNum, 1);
  EXPECT_EQ(paused.display(window.ctx), "");
  // A job that came back is put in a conflict batch too, so its overwrite questions work as for a
  // new transfer.
  EXPECT_TRUE(jobs->hasTransferConflictJob(paused.id));
  // The core must have been given the paused job before it can be told to resume it.
  ASSERT_TRUE(runner_test::spinUntil([&] { return ft_test::calls("session_add_job").size() == 1; }));

  jobs->resumeJob(paused.id);
  // The state changes at once, without waiting for the core.
  EXPECT_EQ(paused.state, JobState::inProgress);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !questions.isEmpty(); }));
  // The question belongs to the new row, so the answer needs its id and not that of the cut
  // transfer.
  ASSERT_TRUE(answer(paused.id, 1, true));
  ASSERT_TRUE(waitState(paused.id, JobState::done));
  EXPECT_EQ(ft_test::readFile(local + "/photos/b.jpg"), "new B");
  EXPECT_EQ(ft_test::readFile(local + "/photos/a.jpg"), "new A");

  app::testing::LogCapture log;
  jobs->resumeJob(123456);
  EXPECT_EQ(log.matching("jobId 123456 is not exists").size(), 1);
}

TEST_F(Jobs, LastJobsWithAndWithoutAutoStart) {
  open(kLastJobsPeer);
  ft_test::writeFile(remote + "/r", "r");
  // Starts from a complete job and lets `value` add or replace keys. The job travels as JSON text
  // inside the event, so it is dumped twice.
  const auto lastJob = [&](Json value) {
    Json base = {{"remote", "/r"},
                 {"to", (local + "/r").toStdString()},
                 {"show_hidden", true},
                 {"file_num", 2},
                 {"is_remote", true}};
    base.update(value);
    return runner_test::finished(jobs->loadLastJob(event({{"value", base.dump()}})));
  };
  ASSERT_TRUE(lastJob({{"auto_start", true}}));
  ASSERT_EQ(jobs->jobTable().size(), 1);
  EXPECT_EQ(jobs->jobTable()[0]->state, JobState::paused) << "no id: it waits for the user";
  EXPECT_TRUE(ft_test::calls("session_resume_job").empty());
  const auto added = ft_test::calls("session_add_job");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["path"], "/r");
  EXPECT_EQ(added[0]["includeHidden"], true);
  EXPECT_EQ(added[0]["fileNum"], 2);

  // With an id the core already runs the job, so it is only resumed under that id and no row is
  // made for it.
  ASSERT_TRUE(lastJob({{"auto_start", true}, {"id", 77}}));
  EXPECT_EQ(jobs->jobTable().size(), 1) << "an auto-started job adds no row";
  const auto resumed = ft_test::calls("session_resume_job");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["actId"], 77);
}

TEST_F(Jobs, AResumeAfterTheSessionWentIsLoggedNotThrown) {
  // Stands for a session that has ended: asking for its id throws. Adding a row still works
  // because it doesn't need the id.
  JobController orphan(window.ctx, []() -> QUuid { throw std::runtime_error("session gone"); }, {});
  const int id = orphan.addTransferJob(file("/f", 1), true);
  app::testing::LogCapture log;
  EXPECT_NO_THROW(orphan.resumeJob(id));
  // The state was set before the id was asked for, so it stays changed although the resume failed.
  EXPECT_EQ(orphan.jobTable()[0]->state, JobState::inProgress);
  EXPECT_EQ(log.matching("[JobController] resumeJob failed: session gone").size(), 1);
}

TEST_F(Jobs, TheResultListenerWaitsOnceAndForFiveSeconds) {
  open();
  auto first = launch(jobs->jobResultListener.start());
  auto second = launch(jobs->jobResultListener.start());
  // Only one wait can run at a time. The second fails at once and leaves the first one waiting.
  ASSERT_TRUE(settle(second));
  EXPECT_EQ(second->error, "Already start listen");
  // One millisecond short of the limit, so that the next step of 1 ms hits five seconds exactly.
  window.clock->advance(4999ms);
  EXPECT_FALSE(first->done());
  window.clock->advance(1ms);
  ASSERT_TRUE(settle(first));
  EXPECT_EQ(first->error, "Time out");

  // A result that comes before the wait is awaited is kept; the next result finds it idle.
  auto waiting = jobs->jobResultListener.start();
  const int id = jobs->addDeleteFileJob(file("/f", 1), true);
  jobs->jobError(event({{"id", std::to_string(id)}, {"err", "denied"}}));
  // The wait took the error just before, so this second result must neither replace it nor be kept
  // for a later wait.
  jobs->jobDone(event({{"id", std::to_string(id)}}));
  auto result = runner_test::await(std::move(waiting));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value("err").toString(), "denied");
  EXPECT_FALSE(jobs->jobResultListener.waiting());
}

TEST_F(Jobs, BadInputFromTheCoreChangesNothing) {
  open();
  const int id = jobs->addDeleteDirJob(file("/d", 7, 0), true, 3);
  // The job's id as text, the form in which events carry it; inside this test the name hides the
  // fixture's sid().
  const std::string sid = std::to_string(id);
  const QString before = row(id).getStatus(window.ctx) + QString::number(row(id).finishedSize);
  app::testing::LogCapture log;
  // Each event breaks one rule: a missing key, an id that isn't a number, text that isn't JSON, or
  // a value of the wrong type. Progress wants its numbers as strings, so finished_size 3 is
  // refused, while folder lists and last jobs want real numbers, so "9" and "1" are.
  struct Case {
    const char* handler;
    Json evt;
    const char* logged;
  } cases[] = {
      {"progress",
       {{"id", "x"}, {"file_num", "1"}, {"speed", "2"}, {"finished_size", "3"}},
       "Failed to tryUpdateJobProgress, evt: "},
      {"progress",
       {{"id", sid}, {"file_num", "1"}, {"finished_size", "3"}},
       "Failed to tryUpdateJobProgress, evt: "},
      {"progress",
       {{"id", sid}, {"file_num", "1"}, {"speed", "2"}, {"finished_size", 3}},
       "Failed to tryUpdateJobProgress, evt: "},
      {"error", {{"err", "e %1 %s {}"}}, "Ignore job error with invalid id: "},
      {"error", {{"id", "abc"}, {"err", "e"}}, "Ignore job error with invalid id: "},
      {"folder", {{"info", "not json"}}, "Failed to updateFolderFiles"},
      {"folder", {{"id", sid}}, "Failed to updateFolderFiles"},
      {"folder",
       {{"info", Json{{"id", id}, {"num_entries", "9"}, {"total_size", 1}}.dump()}},
       "Failed to updateFolderFiles"},
      {"folder", {{"info", Json{{"id", id}, {"num_entries", 9}}.dump()}}, "Failed to updateFolderFiles"},
      {"last", {{"value", "{"}}, "Failed to loadLastJob"},
      {"last", {{"value", Json{{"remote", "/r"}, {"to", "/t"}}.dump()}}, "Failed to loadLastJob"},
      {"last",
       {{"value",
         Json{{"remote", "/r"}, {"to", "/t"}, {"show_hidden", false}, {"file_num", "1"}, {"is_remote", true}}
             .dump()}},
       "Failed to loadLastJob"},
  };
  for (const Case& c : cases) {
    // Several cases share one message, so the count before is kept and each case must add exactly
    // one.
    const int logged = log.matching(c.logged).size();
    const QJsonObject e = event(c.evt);
    const std::string h = c.handler;
    if (h == "progress") jobs->tryUpdateJobProgress(e);
    if (h == "error") jobs->jobError(e);
    if (h == "folder") jobs->updateFolderFiles(e);
    if (h == "last") {
      // The error is caught and logged inside, so the task still finishes normally.
      EXPECT_TRUE(runner_test::finished(jobs->loadLastJob(e)));
    }
    EXPECT_EQ(log.matching(c.logged).size(), logged + 1) << c.evt.dump();
  }
  EXPECT_EQ(jobs->jobTable().size(), 1);
  EXPECT_EQ(row(id).getStatus(window.ctx) + QString::number(row(id).finishedSize), before);
  EXPECT_FALSE(row(id).reported);
  EXPECT_TRUE(ft_test::calls("session_add_job").empty());
  // The text holds the placeholders of several formatting styles. Had it been used as a format
  // string instead of as a value, some of them would have been replaced.
  EXPECT_EQ(log.matching(R"(e %1 %s {})").size(), 1) << "outside text is logged as it came";
}

}  // namespace
