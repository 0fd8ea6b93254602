// One pane against the stand-in's computers: the last open started wins, the
// Windows drive list, history, the start folders with their retry on the
// window's clock, the technician start, and the settings kept on close.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QStandardPaths>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/file_controller.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/model/job_controller.h"
#include "features/file_transfer/tests/support.h"
#include "testing/event_loop.h"

namespace controller_test {

using namespace app::models;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ft_test::launch;
using ft_test::settle;

constexpr const char* kPeer = "400500601";
constexpr const char* kWindowsPeer = "400500602";
constexpr const char* kTechPeer = "400500603";

// An absent key stays distinct from an empty text, because the fetcher takes both event fields as
// optional.
std::optional<QString> text(const QJsonObject& e, const char* key) {
  return e.contains(key) ? std::optional(e.value(key).toString()) : std::nullopt;
}

// Both panes of a session, routed as the file model routes the core's events.
struct Panes {
  Panes(ft_test::Window& window, ft_test::Session& session) {
    const auto sid = [ffi = session.ffi] { return ffi->sessionId; };
    fetcher = std::make_unique<FileFetcher>(window.ctx.bind(), *window.clock, sid);
    jobs = std::make_unique<JobController>(
        window.ctx, sid, [ffi = session.ffi]() -> SessionUi* { return &ffi->dialogManager(); });
    // Each pane reaches the other through a lambda. `remote` does not exist yet at this point, so
    // the lambda must not run before it is built below.
    local = std::make_unique<FileController>(window.ctx, true, sid, *fetcher, *jobs, session.ffi,
                                             [this] { return remote->directoryData(); });
    remote = std::make_unique<FileController>(window.ctx, false, sid, *fetcher, *jobs, session.ffi,
                                              [this] { return local->directoryData(); });
    // The remote pane gets the listing before the fetcher does, so home is set by the time a
    // waiting open goes on.
    session.ffi->setEventRoute("file_dir", [this](const QJsonObject& e) -> QCoro::Task<void> {
      if (e.value("is_local").toString() == "false") remote->initDirAndHome(e);
      fetcher->tryCompleteTask(text(e, "value"), text(e, "is_local"));
      co_return;
    });
    // Id 0 marks the error of a plain directory read; errors of numbered jobs are left alone here.
    // Text that is not a number also becomes 0.
    session.ffi->setEventRoute("job_error", [this](const QJsonObject& e) -> QCoro::Task<void> {
      if (e.value("id").toString().toInt() == 0)
        fetcher->tryCompleteRemoteTaskWithError(e.value("err").toString());
      co_return;
    });
  }
  ~Panes() {
    local.reset();
    remote.reset();
  }
  std::unique_ptr<FileFetcher> fetcher;
  std::unique_ptr<JobController> jobs;
  std::unique_ptr<FileController> local;
  std::unique_ptr<FileController> remote;
};

QStringList names(const FileController& pane) {
  QStringList out;
  for (const auto& e : pane.directory().entries) out << e->name;
  return out;
}

QString listing(const char* path) {
  return QString::fromStdString(
      Json{{"id", 0},
           {"path", path},
           {"entries", Json::array({{{"entry_type", 4}, {"modified_time", 0}, {"name", "f"}, {"size", 1}}})}}
          .dump());
}

// Gives each test its own temporary folder, a window on a hand-driven clock and three computers:
// two serve the folders under "remote", the Windows one those under "win". The session and its
// panes are made in the test body, once the computers are set.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    ft_test::writeFile(dir.path() + "/remote/A/a.txt", "a");
    ft_test::writeFile(dir.path() + "/remote/B/b.txt", "b");
    ft_test::writeFile(dir.path() + "/remote/C/c.txt", "c");
    ft_test::writeFile(dir.path() + "/remote/Documents/doc.txt", "d");
    ft_test::writeFile(dir.path() + "/remote/Downloads/dl.txt", "d");
    ft_test::writeFile(dir.path() + "/win/C/Users/u/x.txt", "x");
    QDir(dir.path()).mkpath("win/D/data");
    ASSERT_TRUE(ft_test::useComputers(
        dir,
        Json::array({ft_test::computer(kPeer, {{"home", "/Documents"}}),
                     ft_test::computer(kWindowsPeer,
                                       {{"files", "win"}, {"platform", "Windows"}, {"home", "C:\\Users\\u"}}),
                     ft_test::computer(kTechPeer)})));
    ASSERT_TRUE(window.initialised);
  }

  // Lets the pane reach its next wait on the clock, then passes it.
  void passTimer(std::chrono::milliseconds by) {
    // Time passed before the pane has armed its timer would not count towards that timer, and the
    // pane would then go on waiting.
    ASSERT_TRUE(runner_test::spinUntil([&] { return window.clock->pending() > 0; }));
    window.clock->advance(by);
  }

  static void silence() { app::testing::configureCore({{"session_read_remote_dir", {{"value", nullptr}}}}); }

  QTemporaryDir dir;
  ft_test::Window window;
};

// Takes one pane through answers in the wrong order, a superseded failure, a lone failure and a
// step back. The first opens get real answers; after `silence` the test delivers the listings
// itself and lets unanswered reads run into the 30 s limit.
TEST_F(Controller, TheLastOpenStartedWinsAndHistoryRecordsEachFolderOnce) {
  ft_test::Session session(window, kPeer);
  ASSERT_TRUE(session.start());
  Panes panes(window, session);
  FileController& pane = *panes.remote;

  ASSERT_TRUE(settle(launch(pane.openDirectory("/A"))));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(settle(launch(pane.openDirectory("/A"))));
  // The empty entry is the path the pane had before its first open; reopening "/A" three times
  // adds "/A" once.
  EXPECT_EQ(pane.history(), QStringList({"", "/A"})) << "the current folder is recorded once";

  silence();
  auto a = launch(pane.openDirectory("/B"));
  auto b = launch(pane.openDirectory("/C"));
  // "/C" was started last and is answered first, so the later answer for "/B" must complete its
  // open without replacing the listing.
  panes.fetcher->tryCompleteTask(listing("/C"), "false");
  ASSERT_TRUE(settle(b));
  panes.fetcher->tryCompleteTask(listing("/B"), "false");
  ASSERT_TRUE(settle(a));
  EXPECT_EQ(a->value, true);
  EXPECT_EQ(pane.directory().path, "/C") << "the older open answered last and was dropped";

  auto failed = launch(pane.openDirectory("/nowhere"));
  auto newer = launch(pane.openDirectory("/B"));
  // Two reads are waiting and the error names no path, so the fetcher cannot tell which one failed
  // and returns false.
  ASSERT_TRUE(panes.fetcher->tryCompleteRemoteTaskWithError("gone") == false);
  panes.fetcher->tryCompleteTask(listing("/B"), "false");
  ASSERT_TRUE(settle(newer));
  EXPECT_EQ(pane.directory().path, "/B");
  window.clock->advance(30s);
  ASSERT_TRUE(settle(failed));
  EXPECT_EQ(failed->value, true) << "a failure superseded by a newer open is not reported";

  auto alone = launch(pane.openDirectory("/nowhere"));
  window.clock->advance(30s);
  ASSERT_TRUE(settle(alone));
  EXPECT_EQ(alone->value, false);
  EXPECT_EQ(pane.directory().path, "/B") << "a failed open leaves the listing";

  // The pane showed "/A", "/C" and now "/B", so one step back has to ask for "/C". Reads are still
  // silenced, so the request is checked and not a listing.
  pane.goBack();
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return ft_test::calls("session_read_remote_dir").back()["path"] == "/C"; }));
  EXPECT_EQ(pane.history().last(), "/A") << "back leaves the folders before it";
}

TEST_F(Controller, AWindowsPaneListsDrivesAboveARootAndOpensSlashDriveAsTheDrive) {
  ft_test::Session session(window, kWindowsPeer);
  ASSERT_TRUE(session.start());
  Panes panes(window, session);
  FileController& pane = *panes.remote;
  auto ready = launch(pane.onReady());
  // `onReady` waits on the clock twice, 100 ms before its first try and then 1 s; it settles only
  // after both.
  passTimer(100ms);
  passTimer(1s);
  ASSERT_TRUE(settle(ready));
  EXPECT_TRUE(pane.options().isWindows);

  ASSERT_TRUE(settle(launch(pane.openDirectory("C:\\"))));
  // There is no folder above "C:\", so the drive list takes its place; its names come from the
  // folders "win/C" and "win/D".
  pane.goToParentDirectory();
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return names(pane) == QStringList({"C:", "D:"});
  })) << names(pane).join(",").toStdString();
  EXPECT_TRUE(pane.directory().entries[0]->isDrive());

  ASSERT_TRUE(settle(launch(pane.openDirectory("/D:"))));
  EXPECT_EQ(pane.directory().path, "D:\\");
  EXPECT_EQ(names(pane), QStringList({"data"}));
}

// The saved folder is missing during the first try and is created before the second, which tells
// the two tries apart. A second pair of panes then checks the way from a missing saved folder to
// the home folder.
TEST_F(Controller, StartCandidatesFallBackAndTheWholeTryRepeatsOnceAfterASecond) {
  ft_test::Session session(window, kPeer);
  ASSERT_TRUE(session.start());
  (void)runner_test::finished(window.ctx.bind().mainSetPeerOption(kPeer, "remote_dir", "/Later"));
  (void)runner_test::finished(window.ctx.bind().mainSetPeerOption(kPeer, "remote_show_hidden", "Y"));
  Panes panes(window, session);
  FileController& pane = *panes.remote;

  auto ready = launch(pane.onReady());
  passTimer(100ms);
  // Both conditions are needed: a waiting read has a timer of its own, and before the read goes
  // out none is waiting. Together they mean that the first try is over.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return window.clock->pending() > 0 && !panes.fetcher->hasPendingRemoteRead("/Later"); }));
  EXPECT_TRUE(pane.options().showHidden);
  EXPECT_TRUE(pane.directory().path.isEmpty()) << "the saved folder is missing and no home is known yet";
  QDir(dir.path()).mkpath("remote/Later");
  ft_test::writeFile(dir.path() + "/remote/Later/.h", "h");
  window.clock->advance(1s);
  ASSERT_TRUE(settle(ready));
  EXPECT_EQ(pane.directory().path, "/Later") << "the second try found it";
  // ".h" shows up only because the saved "remote_show_hidden" was applied before the read.
  EXPECT_EQ(names(pane), QStringList({".h"}));
  const auto reads = ft_test::calls("session_read_remote_dir");
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const Json& r) { return r["path"] == "/Later"; }),
            2);

  // The remote home, read through the empty path, is learned on the way.
  ASSERT_TRUE(settle(launch(pane.goToHomeDirectory())));
  EXPECT_EQ(pane.directory().path, "/Documents");
  EXPECT_EQ(pane.homePath(), "/Documents");

  // A saved folder that is gone falls back to home on the next ready.
  (void)runner_test::finished(window.ctx.bind().mainSetPeerOption(kPeer, "remote_dir", "/gone"));
  // New panes start without a folder or a home, so nothing learned above can help the fallback.
  Panes fresh(window, session);
  fresh.remote->setHomePath("/Downloads");
  auto again = launch(fresh.remote->onReady());
  passTimer(100ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return fresh.remote->directory().path == "/Downloads"; }));
  window.clock->advance(1s);
  ASSERT_TRUE(settle(again));
  EXPECT_EQ(fresh.remote->directory().path, "/Downloads");
}

// The app name selects this start, and the option holds the folder. The blanks around " Documents
// " must be dropped for the path to become "/Documents".
TEST_F(Controller, TheTechnicianStartsInItsConfiguredFolders) {
  app::testing::configureCore({{"main_get_app_name_sync", {{"value", "GlimmersteadTechnician"}}},
                               {"main_get_local_option", {{"value", " Documents "}}}});
  ft_test::Session session(window, kTechPeer);
  ASSERT_TRUE(session.start());
  Panes panes(window, session);
  auto remote = launch(panes.remote->onReady());
  ASSERT_TRUE(settle(remote));
  EXPECT_EQ(panes.remote->homePath(), "/");
  EXPECT_EQ(panes.remote->directory().path, "/Documents") << "Documents below the remote home";
  EXPECT_EQ(window.clock->pending(), 0) << "no start delay in the technician face";

  ft_test::writeFile(dir.path() + "/local/Documents/l.txt", "l");
  app::testing::configureCore({{"main_get_home_dir", {{"value", (dir.path() + "/local").toStdString()}}},
                               {"main_get_local_option", {{"value", "Nowhere"}}}});
  auto local = launch(panes.local->onReady());
  ASSERT_TRUE(settle(local));
  const QString shown = panes.local->directory().path;
  // "Nowhere" does not exist below the local home, so the pane has to fall back. Which of the two
  // folders it reaches can differ between machines, so both are accepted.
  EXPECT_TRUE(shown == dir.path() + "/local" ||
              shown == QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
      << "a missing folder falls back: " << shown.toStdString();
}

// Closes the same pane twice, with hidden files off and then on, to show that each close writes
// the state of that moment and that a closed pane can be opened again.
TEST_F(Controller, CloseSavesTheFolderAndHiddenFlagAndClearsThePane) {
  ft_test::Session session(window, kPeer);
  ASSERT_TRUE(session.start());
  Panes panes(window, session);
  ASSERT_TRUE(settle(launch(panes.remote->openDirectory("/A"))));
  ASSERT_TRUE(settle(launch(panes.remote->close())));
  ASSERT_TRUE(settle(launch(panes.remote->openDirectory("/B"))));
  ASSERT_TRUE(settle(launch(panes.remote->toggleShowHidden())));
  ASSERT_TRUE(settle(launch(panes.remote->close())));
  EXPECT_TRUE(panes.remote->directory().path.isEmpty());
  EXPECT_FALSE(panes.remote->options().showHidden);
  QStringList saved;
  for (const auto& c : ft_test::calls("session_peer_option"))
    saved << QString::fromStdString(c["name"].get<std::string>() + "=" + c["value"].get<std::string>());
  // The folder is written before the flag, and a flag that is off is saved as an empty text.
  EXPECT_EQ(saved,
            QStringList({"remote_dir=/A", "remote_show_hidden=", "remote_dir=/B", "remote_show_hidden=Y"}));
}

TEST_F(Controller, TheFirstRemoteListingSetsHomeAndShowsOnlyBeforeAnyOpen) {
  ft_test::Session session(window, kPeer);
  ASSERT_TRUE(session.start());
  Panes panes(window, session);
  // This folder is not among the computer's files, so it can only have come from the event.
  QJsonObject evt{{"value", listing("/home/u")}, {"is_local", "false"}};
  panes.remote->initDirAndHome(evt);
  EXPECT_EQ(panes.remote->homePath(), "/home/u");
  EXPECT_EQ(panes.remote->directory().path, "/home/u");

  Panes other(window, session);
  ASSERT_TRUE(settle(launch(other.remote->openDirectory("/A"))));
  // Home is taken from the event in either case, but the listing must not replace a folder that
  // was opened on purpose.
  other.remote->initDirAndHome(evt);
  EXPECT_EQ(other.remote->homePath(), "/home/u");
  EXPECT_EQ(other.remote->directory().path, "/A");
}

}  // namespace controller_test
