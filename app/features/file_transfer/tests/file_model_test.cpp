// The file part of a session against the stand-in: the overwrite questions of
// a batch answered once or apart, and files dropped before the connection.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonObject>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/file_model.h"
#include "features/file_transfer/tests/support.h"
#include "session/dropped_entries.h"
#include "session/glimmerstead_api.h"
#include "testing/event_loop.h"

namespace model_test {

using namespace app::models;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ft_test::launch;
using ft_test::settle;

// The ids pick one of the three computers made in SetUp: the first has its Desktop at /Desktop,
// the second has desktop_marker off, and the third is given no Desktop at all.
constexpr const char* kPeer = "400500621";
constexpr const char* kOldHost = "400500622";
constexpr const char* kNoDesktop = "400500623";

// One scripted reply to the overwrite question. In `answer`, true overwrites, no value skips and
// false cancels the whole batch; `forAll` is the tick in the box. A default Answer therefore skips
// a single file.
struct Answer {
  std::optional<bool> answer;
  bool forAll = false;
};

class Model : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    remoteRoot = dir.path() + "/remote";
    localRoot = dir.path() + "/local";
    QDir().mkpath(remoteRoot + "/Desktop");
    ASSERT_TRUE(
        ft_test::useComputers(dir, Json::array({ft_test::computer(kPeer, {{"desktop", "/Desktop"}}),
                                                ft_test::computer(kOldHost, {{"desktop_marker", false}}),
                                                ft_test::computer(kNoDesktop)})));
    // The local pane starts in the home folder, so the core is made to report localRoot there.
    // Without it the wait in open() would not end and the tests would work in a real home folder.
    app::testing::configureCore({{"main_get_home_dir", {{"value", localRoot.toStdString()}}}});
    ASSERT_TRUE(window.initialised);
  }
  // The question callback writes to `asked` and `answers`, which are declared after the model and
  // so would be destroyed before it. Dropping the model here keeps it from outliving them.
  void TearDown() override { model.reset(); }

  // Starts the session with its file model and waits until both panes started.
  void open(const char* peer, std::optional<QStringList> dropped = std::nullopt) {
    session = std::make_unique<ft_test::Session>(window, peer);
    model = std::make_unique<FileModel>(window.ctx, session->ffi);
    model->attach(*session->ffi);
    // Set before the session starts, so the paths are already waiting when the connection comes
    // up.
    model->initialDroppedFiles = dropped;
    model->setOverwriteQuestion(
        [this](QString title, QString content, bool box, bool) -> QCoro::Task<std::optional<bool>> {
          // The box is noted only when the question offers it, so a test can tell the questions of
          // a batch from single ones.
          asked << title + "|" + content + (box ? "|box" : "");
          // With the list used up, an unexpected question is skipped instead of hanging the test,
          // and it still shows in `asked`.
          const Answer a = answers.isEmpty() ? Answer{} : answers.takeFirst();
          // The returned value carries only the choice. The tick goes through the model's own
          // field and must be set before co_return, because the model goes on from there.
          model->overwriteAllChecked = a.forAll;
          co_return a.answer;
        });
    ASSERT_TRUE(session->start());
    ASSERT_TRUE(pumpUntil([&] { return model->localController().directory().path == localRoot; }));
  }

  // Drives the event loop and the window's clock until `done`.
  bool pumpUntil(const std::function<bool()>& done) {
    // Some steps wait for real file work and others for the window's clock, so each round gives
    // the event loop up to 15 ms and then moves the clock by 100 ms. 400 rounds make at most about
    // 6 s of real time and 40 s on the window's clock.
    for (int i = 0; i < 400; ++i) {
      if (runner_test::spinUntil(done, 15ms)) return true;
      window.clock->advance(100ms);
    }
    return done();
  }
  // Entries are chosen in the order of `names`, not of the listing, and a name the pane doesn't
  // list is passed over silently. The folder must therefore be opened, after its files were
  // written, before anything is selected.
  void select(FileController& pane, const QStringList& names) {
    QList<EntryPtr> chosen;
    for (const QString& name : names)
      for (const auto& e : pane.directory().entries)
        if (e->name == name) chosen << e;
    pane.selectedItems().selectAll(chosen);
  }
  void download(const QStringList& names) {
    FileController& remote = model->remoteController();
    select(remote, names);
    // What settles here is the sending of the selection, not the transfers: those go on
    // afterwards, and callers wait for them with allEnded().
    ASSERT_TRUE(
        settle(launch(remote.sendFiles(remote.selectedItems(), model->localController().directoryData()))));
  }
  // A paused row still counts as running, while a failed one has ended. An empty table gives true
  // at once, so a test whose rows come later needs a second condition beside this one.
  bool allEnded() const {
    for (const auto& job : model->jobController().jobTable())
      if (job->state == JobState::inProgress || job->state == JobState::paused) return false;
    return true;
  }
  // The overwrite answers sent, from the `from`th on.
  QStringList confirms(size_t from = 0) const {
    QStringList out;
    const auto all = ft_test::calls("session_set_confirm_override_file");
    // Each recorded call becomes a short word: needOverride true with remember true reads
    // "overwrite+remember", and both false read "skip".
    for (size_t i = from; i < all.size(); ++i)
      out << QString("%1%2")
                 .arg(all[i]["needOverride"].get<bool>() ? "overwrite" : "skip")
                 .arg(all[i]["remember"].get<bool>() ? "+remember" : "");
    return out;
  }

  QTemporaryDir dir;
  QString remoteRoot, localRoot;
  ft_test::Window window;
  std::unique_ptr<ft_test::Session> session;
  std::unique_ptr<FileModel> model;
  QStringList asked;
  QList<Answer> answers;
};

TEST_F(Model, OneAnswerForAllConflictsOfABatch) {
  struct Case {
    Answer first;
    QStringList confirms;
    QByteArray content;
    QString err;
  };
  // An answer for all is sent to the core once per file, so three conflicts give three confirms
  // after one question. Cancel gives none: the jobs are ended instead, and the local files keep
  // their old content.
  const std::vector<Case> cases = {
      {{true, true}, {"overwrite+remember", "overwrite+remember", "overwrite+remember"}, "new", ""},
      {{std::nullopt, true}, {"skip+remember", "skip+remember", "skip+remember"}, "old", "skipped"},
      {{false, false}, {}, "old", "cancel"},
  };
  open(kPeer);
  for (const char* f : {"a", "b", "c"}) ft_test::writeFile(remoteRoot + "/" + f, "new");
  ASSERT_TRUE(settle(launch(model->remoteController().openDirectory("/"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirms.join(",").toStdString());
    // The first case overwrote the local files, so they are put back to "old" or the next case
    // could not tell a skipped file from a replaced one.
    for (const char* f : {"a", "b", "c"}) ft_test::writeFile(localRoot + "/" + f, "old");
    asked.clear();
    answers = {c.first};
    // Recorded calls add up over the cases, so only those made after this point belong to the
    // current one.
    const size_t before = ft_test::calls("session_set_confirm_override_file").size();
    download({"a", "b", "c"});
    ASSERT_TRUE(pumpUntil([&] { return allEnded(); }));
    EXPECT_EQ(asked.size(), 1) << asked.join("\n").toStdString();
    EXPECT_TRUE(asked.value(0).startsWith("Overwrite|")) << asked.value(0).toStdString();
    EXPECT_EQ(confirms(before), c.confirms);
    for (const char* f : {"a", "b", "c"}) EXPECT_EQ(ft_test::readFile(localRoot + "/" + f), c.content) << f;
    const auto& table = model->jobController().jobTable();
    // Rows of earlier cases stay in the table, so the last three are read: in the second case it
    // holds six rows and these are 3, 4 and 5.
    for (int i = table.size() - 3; i < table.size(); ++i) {
      EXPECT_EQ(table[i]->state, JobState::done);
      EXPECT_EQ(table[i]->err, c.err) << "Cancel ends every job of the batch";
    }
  }
}

TEST_F(Model, ASecondBatchIsAskedApart) {
  open(kPeer);
  for (const char* f : {"a", "b", "c"}) {
    ft_test::writeFile(remoteRoot + "/" + f, "new");
    ft_test::writeFile(localRoot + "/" + f, "old");
  }
  ASSERT_TRUE(settle(launch(model->remoteController().openDirectory("/"))));
  // The first answer is for all of its batch, the second for a single file. If the first one
  // leaked into the later batch, only one question would be asked and c would come out as "new".
  answers = {{true, true}, {std::nullopt, false}};
  download({"a", "b"});
  download({"c"});
  ASSERT_TRUE(pumpUntil([&] { return allEnded(); }));
  EXPECT_EQ(asked.size(), 2) << asked.join("\n").toStdString();
  // The order shows who was answered by what: a and b share the remembered overwrite, then c gets
  // a plain skip.
  EXPECT_EQ(confirms(), QStringList({"overwrite+remember", "overwrite+remember", "skip"}));
  EXPECT_EQ(ft_test::readFile(localRoot + "/b"), "new");
  EXPECT_EQ(ft_test::readFile(localRoot + "/c"), "old");
}

TEST_F(Model, FilesDroppedBeforeConnectingReachTheRemoteDesktop) {
  ft_test::writeFile(localRoot + "/drop.txt", "dropped");
  open(kPeer, QStringList{localRoot + "/drop.txt"});
  // Both conditions are needed. The file can exist while its job is still running, and allEnded()
  // alone is true before the drop has made a row.
  ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(remoteRoot + "/Desktop/drop.txt") && allEnded(); }));
  EXPECT_EQ(ft_test::readFile(remoteRoot + "/Desktop/drop.txt"), "dropped");
  EXPECT_EQ(model->remoteController().directory().path, "/Desktop")
      << "the remote pane shows where they went";
  // The list is used up by the send, so the same files are not sent again later.
  EXPECT_FALSE(model->initialDroppedFiles);
  EXPECT_TRUE(session->boxes->isEmpty());
}

TEST_F(Model, ADropOnTheRemotePaneSendsFilesAndFoldersIntoItsFolder) {
  ft_test::writeFile(localRoot + "/f.txt", "file");
  ft_test::writeFile(localRoot + "/folder/in.txt", "in");
  QDir().mkpath(localRoot + "/folder/empty");
  QDir().mkpath(remoteRoot + "/target");
  open(kPeer);
  ASSERT_TRUE(settle(launch(model->remoteController().openDirectory("/target"))));

  // The first path is good and the second doesn't exist. The good one must not go alone, which is
  // why the table is checked for being empty.
  auto unreadable = launch(sendDroppedToRemotePane(*model, {localRoot + "/f.txt", localRoot + "/gone.txt"}));
  ASSERT_TRUE(settle(unreadable));
  EXPECT_EQ(unreadable->value, false);
  EXPECT_TRUE(model->jobController().jobTable().isEmpty()) << "the whole drop is abandoned";

  auto sent = launch(sendDroppedToRemotePane(*model, {localRoot + "/f.txt", localRoot + "/folder"}));
  ASSERT_TRUE(settle(sent));
  EXPECT_EQ(sent->value, true);
  // Ended rows don't show that the empty folder was made, so it is waited for by its path.
  ASSERT_TRUE(
      pumpUntil([&] { return allEnded() && QFileInfo(remoteRoot + "/target/folder/empty").isDir(); }));
  EXPECT_EQ(ft_test::readFile(remoteRoot + "/target/f.txt"), "file");
  EXPECT_EQ(ft_test::readFile(remoteRoot + "/target/folder/in.txt"), "in");
  const auto calls = ft_test::calls("session_send_files");
  // One call per dropped item, not per file: f.txt is the first and the folder, with in.txt inside
  // it, the second.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["isDir"], true) << "a dropped folder goes as a folder";
}

TEST_F(Model, AHostWithoutTheDesktopFolderSaysSo) {
  ft_test::writeFile(localRoot + "/drop.txt", "dropped");
  // Both computers lack a usable Desktop but for different reasons, and the user is told which:
  // one can be helped by an update, the other can't.
  const std::vector<std::pair<const char*, QString>> cases = {
      {kOldHost, "Update the remote Host to use desktop drag-and-drop. Your files have not been copied."},
      {kNoDesktop, "The remote Desktop folder could not be found. Your files have not been copied."},
  };
  for (const auto& [peer, text] : cases) {
    open(peer, QStringList{localRoot + "/drop.txt"});
    ASSERT_TRUE(pumpUntil([&] { return !session->boxes->isEmpty(); })) << peer;
    // Comparing the whole list also proves that no second box was shown. Each round opens a new
    // session, so the list starts empty.
    EXPECT_EQ(*session->boxes, QStringList({"msgbox:custom-nocancel|File transfer|" + text + "|"}));
    EXPECT_TRUE(model->jobController().jobTable().isEmpty());
    // open() replaces the session before the model, so the old model has to go first or it would
    // outlive the session it is attached to.
    model.reset();
  }
}

TEST_F(Model, DroppedPathsAreCheckedBeforeAnythingIsSent) {
  // The two names differ only in case and lie in separate folders, so both can exist on a file
  // system that ignores case.
  ft_test::writeFile(localRoot + "/one/Same.txt", "1");
  ft_test::writeFile(localRoot + "/two/same.TXT", "2");
  ft_test::writeFile(localRoot + "/a.txt", "a");
  QDir().mkpath(localRoot + "/folder");
  // Names are compared without regard to case, because all files land in one folder. "a.txt" is
  // refused for being relative, although a file of that name exists in localRoot, and a missing
  // path gets the same text as a folder.
  const std::vector<std::pair<QStringList, QString>> cases = {
      {{}, "No files were dropped."},
      {{localRoot + "/one/Same.txt", localRoot + "/two/same.TXT"},
       "Some files have the same name. Rename them or copy them separately."},
      {{"a.txt"}, "Drop files from your computer."},
      {{localRoot + "/folder"}, "Drop individual files. Use File Transfer to copy folders."},
      {{localRoot + "/missing.txt"}, "Drop individual files. Use File Transfer to copy folders."},
  };
  for (const auto& [paths, text] : cases) {
    try {
      glimmersteadDroppedEntries(paths);
      ADD_FAILURE() << "accepted " << paths.join(",").toStdString();
    } catch (const GlimmersteadError& e) {
      EXPECT_EQ(e.message, text);
    }
  }
  // A path given twice must be merged before names are compared, or the second one would count as
  // another file of the same name and the drop would be refused.
  const auto entries = glimmersteadDroppedEntries({localRoot + "/a.txt", localRoot + "/a.txt"});
  ASSERT_EQ(entries.size(), 1) << "the same file twice counts once";
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].size, 1);
}

}  // namespace model_test
