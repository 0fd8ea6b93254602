// What a pane changes on disk, against the stand-in's computer and real local
// files: transfers both ways with their empty folders, names and folders a
// download refuses, removal with its questions, rename and new folders.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonObject>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/file_controller.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/tests/support.h"
#include "testing/event_loop.h"

namespace operations_test {

using namespace app::models;
using Json = nlohmann::json;
using ft_test::launch;
using ft_test::settle;

constexpr const char* kPeer = "400500611";
constexpr const char* kOldPeer = "400500612";

// Keeps a missing key apart from an empty text, since the fetcher takes both values as optional. A
// value that isn't a string comes out as an empty text.
std::optional<QString> text(const QJsonObject& e, const char* key) {
  return e.contains(key) ? std::optional(e.value(key).toString()) : std::nullopt;
}

// Puts the two panes, the fetcher and the job table together by hand, without a FileModel, and
// feeds them the session's events. Removal questions are scripted as pairs of the answer and the
// tick for all. The panes hold references to the fetcher and the jobs, which are declared before
// them and so are destroyed after them.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    remoteRoot = dir.path() + "/remote";
    localRoot = dir.path() + "/local";
    // The second computer reports version 1.3.2, which is what turns off the transfer of empty
    // folders.
    ASSERT_TRUE(ft_test::useComputers(
        dir, Json::array({ft_test::computer(kPeer), ft_test::computer(kOldPeer, {{"version", "1.3.2"}})})));
    ASSERT_TRUE(window.initialised);
  }

  void open(const char* peer = kPeer) {
    session = std::make_unique<ft_test::Session>(window, peer);
    ASSERT_TRUE(session->start());
    // The id is read at each call instead of being copied once, so the helpers follow the session
    // if its id changes.
    const auto sid = [ffi = session->ffi] { return ffi->sessionId; };
    fetcher = std::make_unique<FileFetcher>(window.ctx.bind(), *window.clock, sid);
    jobs = std::make_unique<JobController>(
        window.ctx, sid, [ffi = session->ffi]() -> SessionUi* { return &ffi->dialogManager(); });
    // Each pane asks the other for its current folder. `remote` is still null here; the callback
    // works because it reads the member when it is called, so nothing may call it before the next
    // statement has run.
    local = std::make_unique<FileController>(window.ctx, true, sid, *fetcher, *jobs, session->ffi,
                                             [this] { return remote->directoryData(); });
    remote = std::make_unique<FileController>(window.ctx, false, sid, *fetcher, *jobs, session->ffi,
                                              [this] { return local->directoryData(); });
    auto& ffi = *session->ffi;
    // Answers to the fetcher's pending tasks come back as events, so the routes are set before the
    // panes open their first folders at the end of this method.
    ffi.setEventRoute("file_dir", [this](const QJsonObject& e) -> QCoro::Task<void> {
      fetcher->tryCompleteTask(text(e, "value"), text(e, "is_local"));
      co_return;
    });
    ffi.setEventRoute("empty_dirs", [this](const QJsonObject& e) -> QCoro::Task<void> {
      fetcher->tryCompleteEmptyDirsTask(text(e, "value"), text(e, "is_local"));
      co_return;
    });
    ffi.setEventRoute("job_error", [this](const QJsonObject& e) -> QCoro::Task<void> {
      const int id = e.value("id").toString().toInt();
      // Id 0 belongs to no job, so the error is given to the pending remote listing; other ids go
      // to the recursive task of that number. A missing or unreadable id also becomes 0 through
      // toInt(). The job table gets the event in both cases.
      if (id == 0)
        fetcher->tryCompleteRemoteTaskWithError(e.value("err").toString());
      else
        fetcher->tryCompleteRecursiveTaskWithError(id, e.value("err").toString());
      jobs->jobError(e);
      co_return;
    });
    ffi.setEventRoute("job_done", [this](const QJsonObject& e) -> QCoro::Task<void> {
      jobs->jobDone(e);
      co_return;
    });
    ffi.setEventRoute("job_progress", [this](const QJsonObject& e) -> QCoro::Task<void> {
      jobs->tryUpdateJobProgress(e);
      co_return;
    });
    ffi.setEventRoute("update_folder_files", [this](const QJsonObject& e) -> QCoro::Task<void> {
      jobs->updateFolderFiles(e);
      co_return;
    });
    // Each callback keeps its own pane, so the tick is set on the pane that asked.
    for (auto* pane : {local.get(), remote.get()}) {
      pane->setRemoveQuestion(
          [this, pane](QString title, QString content, bool box) -> QCoro::Task<std::optional<bool>> {
            asked << title + "|" + content + (box ? "|box" : "");
            // When no reply is left the question gets no answer and no tick, but its text is
            // already in `asked`, where the test will notice it.
            const auto [answer, forAll] =
                answers.isEmpty() ? std::pair{std::optional<bool>(), false} : answers.takeFirst();
            pane->removeAllChecked = forAll;
            co_return answer;
          });
    }
    ASSERT_TRUE(settle(launch(local->openDirectory(localRoot))));
    ASSERT_TRUE(settle(launch(remote->openDirectory("/"))));
  }

  void TearDown() override {
    // The panes call each other and use `asked` and `answers` from their questions. They go first,
    // while the session, the lists and the objects they refer to still exist.
    local.reset();
    remote.reset();
  }

  static void select(FileController& pane, const QStringList& names) {
    QList<EntryPtr> chosen;
    for (const QString& name : names)
      for (const auto& e : pane.directory().entries)
        if (e->name == name) chosen << e;
    pane.selectedItems().selectAll(chosen);
  }
  // Takes the position in the table, not the job id; rows are added at the end and stay there
  // after they finish.
  JobProgress& row(int index) const { return *jobs->jobTable()[index]; }
  // Only a running job holds this back: failed, paused and not yet started rows count as settled,
  // and so does an empty table.
  bool allSettled() const {
    for (const auto& job : jobs->jobTable())
      if (job->state == JobState::inProgress) return false;
    return true;
  }

  QTemporaryDir dir;
  QString remoteRoot, localRoot;
  ft_test::Window window;
  std::unique_ptr<ft_test::Session> session;
  std::unique_ptr<FileFetcher> fetcher;
  std::unique_ptr<JobController> jobs;
  std::unique_ptr<FileController> local, remote;
  QStringList asked;
  QList<std::pair<std::optional<bool>, bool>> answers;
};

TEST_F(Operations, FoldersWithEmptyFoldersTravelBothWays) {
  ft_test::writeFile(localRoot + "/up/a.txt", "a");
  // The empty folder is one level down, so its parent holds no file either and also has to be made
  // at the other end.
  QDir().mkpath(localRoot + "/up/empty/inner");
  ft_test::writeFile(remoteRoot + "/down/b.txt", "b");
  QDir().mkpath(remoteRoot + "/down/hollow/deep");
  open();

  select(*local, {"up"});
  ASSERT_TRUE(settle(launch(local->sendFiles(local->selectedItems(), remote->directoryData()))));
  // Empty folders are made apart from the file job, so a settled row doesn't prove they are there
  // and the innermost one is checked as well.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return allSettled() && QFileInfo(remoteRoot + "/up/empty/inner").isDir(); }));
  EXPECT_EQ(ft_test::readFile(remoteRoot + "/up/a.txt"), "a");

  select(*remote, {"down"});
  ASSERT_TRUE(settle(launch(remote->sendFiles(remote->selectedItems(), local->directoryData()))));
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return allSettled() && QFileInfo(localRoot + "/down/hollow/deep").isDir(); }));
  EXPECT_EQ(ft_test::readFile(localRoot + "/down/b.txt"), "b");
  const auto sent = ft_test::calls("session_send_files");
  // One call for each direction: the empty folders don't go through session_send_files.
  ASSERT_EQ(sent.size(), 2u);
  // The folder's own name is added to the destination, so its content lands in localRoot/down and
  // not directly in localRoot.
  EXPECT_EQ(sent[1]["to"], (localRoot + "/down").toStdString());
  EXPECT_EQ(sent[1]["isDir"], true);
  EXPECT_EQ(sent[1]["isRemote"], true);
}

TEST_F(Operations, AnOldPeerGetsNoEmptyFoldersAndABadNameFailsOnlyItsRow) {
  ft_test::writeFile(remoteRoot + "/down/b.txt", "b");
  QDir().mkpath(remoteRoot + "/down/hollow");
  ft_test::writeFile(remoteRoot + "/aux.", "bad");
  ft_test::writeFile(remoteRoot + "/ok.txt", "ok");
  open(kOldPeer);

  // A Windows destination refuses the name "aux.", and only that one.
  app::testing::configureCore({{"session_send_files", {{"value", nullptr}}}});
  // Nothing has to exist at this destination: the send was just replaced by an empty reply, and
  // isWindows alone decides which names are allowed. AUX is a reserved device name on Windows, and
  // the dot at the end doesn't change that.
  DirectoryOptions windows{.home = {}, .showHidden = false, .isWindows = true};
  FileDirectory target;
  target.path = "C:\\in";
  select(*remote, {"aux.", "ok.txt"});
  ASSERT_TRUE(settle(launch(remote->sendFiles(remote->selectedItems(), DirectoryData{windows, target}))));
  // The refused file gets a row as well, so the user sees what happened to it.
  ASSERT_EQ(jobs->jobTable().size(), 2);
  EXPECT_EQ(row(0).state, JobState::error);
  EXPECT_EQ(row(0).err, "Invalid file name: aux.");
  ASSERT_EQ(ft_test::calls("session_send_files").size(), 1u) << "the bad name is never asked for";
  // The parts are joined with a backslash because the destination is a Windows one, whatever
  // system the test runs on.
  EXPECT_EQ(ft_test::calls("session_send_files")[0]["to"], "C:\\in\\ok.txt");
  EXPECT_EQ(jobs->transferConflictBatchId(row(0).id), std::nullopt) << "a refused row joins no batch";

  // A null entry takes the replacement away, so the next send really runs.
  app::testing::configureCore({{"session_send_files", nullptr}});
  select(*remote, {"down"});
  ASSERT_TRUE(settle(launch(remote->sendFiles(remote->selectedItems(), local->directoryData()))));
  // Waits for this row alone. The row of ok.txt got only the replaced reply and no events, so
  // allSettled() would not become true.
  ASSERT_TRUE(runner_test::spinUntil([&] { return row(2).state == JobState::done; }));
  EXPECT_EQ(ft_test::readFile(localRoot + "/down/b.txt"), "b");
  EXPECT_FALSE(QFileInfo::exists(localRoot + "/down/hollow")) << "a 1.3.2 peer sends no empty folders";
  // The peer isn't even asked, so an old one never gets a request it doesn't know.
  EXPECT_TRUE(ft_test::calls("session_read_remote_empty_dirs_recursive_sync").empty());
}

TEST_F(Operations, AnUnsafeEmptyFolderFailsItsRowAndCancelsTheJob) {
  ft_test::writeFile(remoteRoot + "/down/b.txt", "b");
  QDir().mkpath(remoteRoot + "/x/e");
  QDir().mkpath(localRoot + "/elsewhere");
  // The local name "x" is now a link to another folder, ready for the second half, where a remote
  // folder "x" is downloaded onto it.
  ASSERT_TRUE(QFile::link(localRoot + "/elsewhere", localRoot + "/x"));
  open();

  // The peer names an empty folder that climbs out of the one sent.
  app::testing::configureCore({{"session_read_remote_empty_dirs_recursive_sync", {{"value", nullptr}}}});
  select(*remote, {"down"});
  auto sending = launch(remote->sendFiles(remote->selectedItems(), local->directoryData()));
  // Sending stops to wait for the list of empty folders. The made-up reply may come only once the
  // request is out, because before that there is no task for it to complete.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return !ft_test::calls("session_read_remote_empty_dirs_recursive_sync").empty(); }));
  // Resolved step by step, /down/x/../../etc leads from /down/x to /down, then to / and at last to
  // /etc, outside the folder that was sent. It begins with /down all the same, so comparing the
  // start of the path would let it through.
  const Json empty = {
      {"path", "/down"},
      {"empty_dirs", Json::array({{{"id", 0}, {"path", "/down/x/../../etc"}, {"entries", Json::array()}}})}};
  fetcher->tryCompleteEmptyDirsTask(QString::fromStdString(empty.dump()), "false");
  ASSERT_TRUE(settle(sending));
  ASSERT_TRUE(runner_test::spinUntil([&] { return allSettled(); }));
  EXPECT_EQ(row(0).state, JobState::error);
  EXPECT_EQ(row(0).err, "Invalid download directory: /down/x/../../etc");
  // A failed row alone would leave the core copying, so the job is also cancelled there under the
  // same id.
  ASSERT_EQ(ft_test::calls("session_cancel_job").size(), 1u);
  EXPECT_EQ(ft_test::calls("session_cancel_job")[0]["actId"], row(0).id);

  // A destination whose component is a link.
  app::testing::configureCore({{"session_read_remote_empty_dirs_recursive_sync", nullptr}});
  select(*remote, {"x"});
  ASSERT_TRUE(settle(launch(remote->sendFiles(remote->selectedItems(), local->directoryData()))));
  // The failed first row already counts as settled, so the size shows that the second one has been
  // added.
  ASSERT_TRUE(runner_test::spinUntil([&] { return allSettled() && jobs->jobTable().size() == 2; }));
  // The message names the link itself and not the folder it points to, so the user can find it.
  EXPECT_EQ(row(1).err, "Download directory contains a link: " + localRoot + "/x");
  EXPECT_FALSE(QFileInfo::exists(localRoot + "/elsewhere/e")) << "nothing made through the link";
}

TEST_F(Operations, RemovalAsksPerFileAndForAllAnswersTheRest) {
  for (const char* f : {"a", "b", "c"}) ft_test::writeFile(remoteRoot + "/three/" + f, "x");
  for (const char* f : {"a", "b", "c"}) ft_test::writeFile(remoteRoot + "/all/" + f, "x");
  for (const char* f : {"a", "b"}) ft_test::writeFile(remoteRoot + "/keep/" + f, "x");
  QDir().mkpath(remoteRoot + "/hollow");
  ft_test::writeFile(remoteRoot + "/one.txt", "x");
  open();

  // Three plain yes answers, one per file; without a tick none of them covers the next file.
  answers = {{true, false}, {true, false}, {true, false}};
  select(*remote, {"three"});
  ASSERT_TRUE(settle(launch(remote->removeAction(remote->selectedItems()))));
  ASSERT_EQ(asked.size(), 3);
  // The title counts the files from one, and the text ends with the path of the file in question.
  EXPECT_TRUE(
      asked[0].startsWith("Not an empty directory (1/3)|Are you sure you want to delete the file of this "
                          "directory?\n\n\n/three/"));
  EXPECT_TRUE(asked[2].startsWith("Not an empty directory (3/3)|"));
  EXPECT_TRUE(asked[2].endsWith("|box"));
  EXPECT_FALSE(QFileInfo::exists(remoteRoot + "/three")) << "the empty folder went after the last file";
  // A deleted folder also leaves the pane's history, or going back would lead to a folder that is
  // gone.
  EXPECT_FALSE(remote->history().contains("/three"));

  asked.clear();
  answers = {{true, true}};
  select(*remote, {"all"});
  ASSERT_TRUE(settle(launch(remote->removeAction(remote->selectedItems()))));
  EXPECT_EQ(asked.size(), 1) << "one OK for all conflicts";
  EXPECT_FALSE(QFileInfo::exists(remoteRoot + "/all"));

  asked.clear();
  // Taken in the order of the selection: cancel with a tick for /keep, yes for hollow, cancel for
  // one.txt. The tick makes the cancel hold for keep/b as well, so that file brings no question,
  // but it doesn't reach the other two items.
  answers = {{false, true}, {true, false}, {false, false}};
  select(*remote, {"keep", "hollow", "one.txt"});
  ASSERT_TRUE(settle(launch(remote->removeAction(remote->selectedItems()))));
  // Only the files of a folder offer the box. A single file or an empty folder has nothing further
  // to which the answer could apply.
  EXPECT_EQ(asked, QStringList({"Not an empty directory (1/2)|Are you sure you want to delete the file of "
                                "this directory?\n\n\n/keep/a|box",
                                "Are you sure you want to delete this empty directory?|hollow",
                                "Are you sure you want to delete this file?|/one.txt"}));
  EXPECT_TRUE(QFileInfo::exists(remoteRoot + "/keep/a") && QFileInfo::exists(remoteRoot + "/keep/b"))
      << "Cancel with the box ticked deletes nothing more";
  EXPECT_FALSE(QFileInfo::exists(remoteRoot + "/hollow"));
  EXPECT_TRUE(QFileInfo::exists(remoteRoot + "/one.txt"));
  // Rows of the earlier removals are still in the table, so the three of this round are counted
  // from its end.
  const int n = jobs->jobTable().size();
  EXPECT_EQ(row(n - 3).state, JobState::done) << "the cancelled folder's row is done";
  // Both files of /keep count as dealt with, although neither was deleted.
  EXPECT_EQ(row(n - 3).fileNum, 2);
}

TEST_F(Operations, RenameAndNewFolderNamesAsATable) {
  ft_test::writeFile(localRoot + "/file.txt", "f");
  QDir().mkpath(localRoot + "/folder");
  open();
  // Gives a null entry for a name that isn't listed, so the table may use only names that exist at
  // that moment.
  const auto entry = [&](const QString& name) {
    for (const auto& e : local->directory().entries)
      if (e->name == name) return e;
    return EntryPtr();
  };
  struct Case {
    const char* entry;
    const char* name;
    std::optional<QString> error;
  };
  // No error doesn't mean that something was sent: an unchanged or empty name is quietly dropped.
  // The same bad name gives a different text for a file and for a folder. The real rename comes
  // last because the rows before it need file.txt in the listing.
  const std::vector<Case> cases = {
      {"file.txt", "file.txt", std::nullopt},    {"file.txt", "", std::nullopt},
      {"file.txt", "folder", "Already exists"},  {"file.txt", "a/b", "Invalid file name"},
      {"folder", "a/b", "Invalid folder name"},  {"folder", "..", "Invalid folder name"},
      {"file.txt", "renamed.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = launch(local->submitRename(entry(c.entry), c.name));
    ASSERT_TRUE(settle(out));
    // The outer optional says that the call returned, the inner one holds its error text, hence
    // the star.
    EXPECT_EQ(*out->value, c.error) << c.entry << " -> " << c.name;
  }
  EXPECT_EQ(ft_test::calls("session_rename_file").size(), 1u) << "only the valid name is sent";
  // The change on disk may come after submitRename has returned, so it is waited for.
  ASSERT_TRUE(runner_test::spinUntil([&] { return QFileInfo::exists(localRoot + "/renamed.txt"); }));

  const std::vector<std::pair<const char*, std::optional<QString>>> folders = {{"folder", "Already exists"},
                                                                               {"a/b", "Invalid folder name"},
                                                                               {"..", "Invalid folder name"},
                                                                               {"new", std::nullopt}};
  // This only checks a name and makes nothing, so "new" passes without a folder appearing.
  for (const auto& [name, error] : folders) EXPECT_EQ(local->checkNewFolderName(name), error) << name;
  remote->createDir("/made");
  ASSERT_TRUE(runner_test::spinUntil([&] { return QFileInfo(remoteRoot + "/made").isDir(); }));
}

}  // namespace operations_test
