// Remote reads against the stand-in's computer: shared requests, waits for the
// other hidden flag, time-outs on the window's clock, the home read and a
// renewed connection.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "core/bridge/velmoran_impl.h"
#include "features/file_transfer/model/file_fetcher.h"
#include "features/file_transfer/tests/support.h"
#include "testing/event_loop.h"

namespace {

using namespace app::models;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using ft_test::launch;
using ft_test::settle;

constexpr const char* kPeer = "400500600";

// Sets up one computer with a visible and a hidden file, and a fetcher that is fed by the
// session's event routes. The fetcher is declared last, so it is destroyed before the session and
// the clock it works with.
class Fetcher : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    ft_test::writeFile(dir.path() + "/remote/Documents/a.txt", "a");
    ft_test::writeFile(dir.path() + "/remote/Documents/.hidden", "h");
    ASSERT_TRUE(
        ft_test::useComputers(dir, Json::array({ft_test::computer(kPeer, {{"home", "/Documents"}})})));
    ASSERT_TRUE(window.initialised);
    fetcher = std::make_unique<FileFetcher>(window.ctx.bind(), *window.clock,
                                            [ffi = session.ffi] { return ffi->sessionId; });
    // What the file model does with these events.
    session.ffi->setEventRoute("file_dir", [this](const QJsonObject& e) -> QCoro::Task<void> {
      fetcher->tryCompleteTask(text(e, "value"), text(e, "is_local"));
      co_return;
    });
    session.ffi->setEventRoute("empty_dirs", [this](const QJsonObject& e) -> QCoro::Task<void> {
      fetcher->tryCompleteEmptyDirsTask(text(e, "value"), text(e, "is_local"));
      co_return;
    });
    session.ffi->setEventRoute("job_error", [this](const QJsonObject& e) -> QCoro::Task<void> {
      const int id = e.value("id").toString().toInt();
      // Plain directory reads have no job id, so their errors carry 0; a recursive read is found
      // by its own id.
      if (id == 0)
        fetcher->tryCompleteRemoteTaskWithError(e.value("err").toString());
      else
        fetcher->tryCompleteRecursiveTaskWithError(id, e.value("err").toString());
      co_return;
    });
    // Started after the routes are set, so no event of the new session can miss them.
    ASSERT_TRUE(session.start());
  }

  static std::optional<QString> text(const QJsonObject& e, const char* key) {
    return e.contains(key) ? std::optional(e.value(key).toString()) : std::nullopt;
  }
  // The computer takes remote reads but never answers them.
  static void silence(const char* op) { app::testing::configureCore({{op, {{"value", nullptr}}}}); }
  static QString listing(const char* path, int64_t id = 0) {
    return QString::fromStdString(Json{{"id", id}, {"path", path}, {"entries", Json::array()}}.dump());
  }

  QTemporaryDir dir;
  ft_test::Window window;
  ft_test::Session session{window, kPeer};
  std::unique_ptr<FileFetcher> fetcher;
};

TEST_F(Fetcher, EqualReadsShareOneRequestAndLocalReadsAnswerDirectly) {
  auto first = launch(fetcher->fetchDirectory("/Documents", false, false));
  // Started while the first still waits; path and hidden flag are equal, so it joins that request
  // instead of sending its own.
  auto second = launch(fetcher->fetchDirectory("/Documents", false, false));
  ASSERT_TRUE(settle(first) && settle(second));
  ASSERT_TRUE(first->value && second->value) << first->error.value_or("").toStdString();
  EXPECT_EQ(ft_test::calls("session_read_remote_dir").size(), 1u);
  ASSERT_EQ(first->value->entries.size(), 1);
  // The pointers are compared, so both callers hold one listing and not two equal copies.
  EXPECT_EQ(first->value->entries[0], second->value->entries[0]) << "the same listing";
  EXPECT_FALSE(fetcher->hasPendingRemoteRead("/Documents"));

  // The hidden flag is on this time, so ".hidden" is counted beside "a.txt" and makes two.
  auto home = launch(fetcher->fetchDirectory("", false, true));
  ASSERT_TRUE(settle(home));
  ASSERT_TRUE(home->value);
  EXPECT_EQ(home->value->path, "/Documents") << "the home read is answered by its listing";
  EXPECT_EQ(home->value->entries.size(), 2);

  auto local = launch(fetcher->fetchDirectory(dir.path() + "/remote/Documents", true, false));
  ASSERT_TRUE(settle(local));
  ASSERT_TRUE(local->value);
  EXPECT_EQ(local->value->entries.size(), 1);
  // The failure comes back as a `job_error` event with id 0. It names no path, so it can fail this
  // read only because no other is waiting.
  auto missing = launch(fetcher->fetchDirectory("/nowhere", false, false));
  ASSERT_TRUE(settle(missing));
  EXPECT_TRUE(missing->error) << "the core's error event fails the one waiting read";
}

// A listing does not say which hidden flag it was read with, so two reads of one path with
// different flags cannot wait side by side. The second holds its request back until the first has
// left.
TEST_F(Fetcher, TheOtherHiddenFlagWaitsForTheFirstRead) {
  silence("session_read_remote_dir");
  auto plain = launch(fetcher->fetchDirectory("/Documents", false, false));
  auto hidden = launch(fetcher->fetchDirectory("/Documents", false, true));
  app::testing::drainCore();
  ASSERT_EQ(ft_test::calls("session_read_remote_dir").size(), 1u);

  fetcher->tryCompleteTask(listing("/Documents"), "false");
  ASSERT_TRUE(settle(plain));
  EXPECT_TRUE(plain->value);
  app::testing::drainCore();
  const auto reads = ft_test::calls("session_read_remote_dir");
  ASSERT_EQ(reads.size(), 2u) << "the second read goes out once the first has left";
  EXPECT_EQ(reads[1]["includeHidden"], true);
  EXPECT_FALSE(hidden->done());

  // And it times out on its own after 30 s; a listing after that completes nothing.
  window.clock->advance(29s);
  // One second short of the limit, so the read must still wait; the next step reaches 30 s.
  EXPECT_FALSE(hidden->done());
  window.clock->advance(1s);
  ASSERT_TRUE(settle(hidden));
  EXPECT_EQ(hidden->error, "Failed to read dir, timeout");
  EXPECT_FALSE(fetcher->hasPendingRemoteRead("/Documents"));
  // "/Other" waits alone, yet being alone is not enough: it is no home read, so a listing of
  // another path must not complete it.
  auto next = launch(fetcher->fetchDirectory("/Other", false, false));
  fetcher->tryCompleteTask(listing("/Documents"), "false");
  EXPECT_FALSE(next->done()) << "a late listing completes no other read";
}

// The caller of a home read does not know which path will come back, so the fetcher can match it
// only by elimination. The test goes from two waiting reads down to one to show when that is
// allowed.
TEST_F(Fetcher, TheHomeReadTakesAListingOfAnotherPathOnlyWhenItWaitsAlone) {
  silence("session_read_remote_dir");
  auto home = launch(fetcher->fetchDirectory("", false, false));
  auto other = launch(fetcher->fetchDirectory("/x", false, false));
  fetcher->tryCompleteTask(listing("/home/u"), "false");
  EXPECT_FALSE(home->done() || other->done()) << "two reads wait: it answers neither";
  EXPECT_FALSE(fetcher->tryCompleteRemoteTaskWithError("boom")) << "an error with id 0 fails neither";
  // "/x" matches its listing by path, which leaves the home read alone.
  fetcher->tryCompleteTask(listing("/x"), "false");
  ASSERT_TRUE(settle(other));

  fetcher->tryCompleteTask(listing("/home/u"), "true");
  EXPECT_FALSE(home->done()) << "a local listing completes no remote read";
  fetcher->tryCompleteTask(listing("/home/u"), "false");
  ASSERT_TRUE(settle(home));
  ASSERT_TRUE(home->value);
  EXPECT_EQ(home->value->path, "/home/u");

  auto desktop = launch(fetcher->fetchDirectory("__glimmerstead_desktop_v1__", false, false));
  fetcher->tryCompleteTask(listing("", -58), "false");
  ASSERT_TRUE(settle(desktop));
  EXPECT_TRUE(desktop->value);
}

// Two requests are out, for "/a" and "/b", while the follower waits for "/a" to leave before
// sending its own. When the session changes the follower must fail too; taking the failure of "/a"
// as its turn would send a third request into the new session.
TEST_F(Fetcher, ARenewedConnectionFailsWaitingReadsAndTheirFollowers) {
  silence("session_read_remote_dir");
  auto a = launch(fetcher->fetchDirectory("/a", false, false));
  auto follower = launch(fetcher->fetchDirectory("/a", false, true));
  auto b = launch(fetcher->fetchDirectory("/b", false, false));
  fetcher->beginRemoteSession();
  const QString changed = "Remote directory read cancelled because the session changed";
  for (auto* read : {&a, &follower, &b}) {
    ASSERT_TRUE(settle(*read));
    EXPECT_EQ((*read)->error, changed);
  }
  app::testing::drainCore();
  EXPECT_EQ(ft_test::calls("session_read_remote_dir").size(), 2u) << "the follower did not retry";
  EXPECT_EQ(window.clock->pending(), 0) << "their timers went with them";
}

TEST_F(Fetcher, RecursiveAndEmptyFolderReadsAndTheirTwoSecondLimit) {
  ft_test::writeFile(dir.path() + "/remote/Documents/sub/b.txt", "b");
  QDir(dir.path()).mkpath("remote/Documents/empty/inner");
  auto recursive = launch(fetcher->fetchDirectoryRecursiveToRemove(7, "/Documents", false));
  auto empty = launch(fetcher->readEmptyDirs("/Documents", false, false));
  ASSERT_TRUE(settle(recursive) && settle(empty));
  ASSERT_TRUE(recursive->value);
  EXPECT_EQ(recursive->value->id, 7);
  // The three are "a.txt", ".hidden" and "sub/b.txt"; the folders without files add nothing.
  EXPECT_EQ(recursive->value->entries.size(), 3) << "hidden files are always included";
  ASSERT_TRUE(empty->value);
  // "empty" holds "inner", so only "inner" counts as an empty folder.
  ASSERT_EQ(empty->value->size(), 1);
  EXPECT_EQ((*empty->value)[0].path, "/Documents/empty/inner");

  silence("session_read_dir_to_remove_recursive");
  silence("session_read_remote_empty_dirs_recursive_sync");
  auto late = launch(fetcher->fetchDirectoryRecursiveToRemove(8, "/Documents", false));
  auto lateEmpty = launch(fetcher->readEmptyDirs("/Documents", false, false));
  // Unlike equal directory reads, equal reads for empty folders are not shared: the second fails
  // at once and the first goes on.
  auto twice = launch(fetcher->readEmptyDirs("/Documents", false, false));
  ASSERT_TRUE(settle(twice));
  EXPECT_EQ(twice->error, "Failed to registerReadEmptyDirsTask, already have same read job");
  window.clock->advance(2s);
  ASSERT_TRUE(settle(late) && settle(lateEmpty));
  EXPECT_EQ(late->error, "Failed to read dir, timeout");
  EXPECT_EQ(lateEmpty->error, "Failed to read empty dirs, timeout");
}

// The answer is handed over right after the start, with no chance for the request's reply to be
// handled in between. It is kept only if the wait is registered before the request is awaited;
// otherwise read 9 would run into its time-out.
TEST_F(Fetcher, AnAnswerWhileTheRequestIsStillAwaitedIsKept) {
  silence("session_read_dir_to_remove_recursive");
  auto read = launch(fetcher->fetchDirectoryRecursiveToRemove(9, "/Documents", false));
  // The core's answer comes before the request's own reply has been handled.
  fetcher->tryCompleteTask(listing("/Documents", 9), "true");
  ASSERT_TRUE(settle(read));
  ASSERT_TRUE(read->value) << read->error.value_or("").toStdString();
  EXPECT_EQ(read->value->id, 9);
  EXPECT_EQ(window.clock->pending(), 0);
}

// Feeds the fetcher events it cannot use, then checks that the waiting read has survived them and
// still takes a proper listing.
TEST_F(Fetcher, BadListingsChangeNothing) {
  silence("session_read_remote_dir");
  auto waiting = launch(fetcher->fetchDirectory("/a", false, false));
  app::testing::LogCapture log;
  // In turn: an entry without its other fields, text that is not JSON and has a "%1" placeholder
  // in it, and no value at all.
  const std::optional<QString> bad[] = {QString(R"({"id":0,"path":"/a","entries":[{"name":"x"}]})"),
                                        QString("not json %1 {}"), std::nullopt};
  for (const auto& value : bad) fetcher->tryCompleteTask(value, "false");
  fetcher->tryCompleteTask(listing("/a"), std::nullopt);
  fetcher->tryCompleteEmptyDirsTask(QString(R"({"path":"/a"})"), "false");
  EXPECT_FALSE(waiting->done());
  EXPECT_TRUE(fetcher->hasPendingRemoteRead("/a"));
  EXPECT_EQ(log.matching("tryCompleteJob err: ").size(), 3);
  EXPECT_EQ(log.matching("not json").size(), 0) << "the text of the event is not logged as the message";
  fetcher->tryCompleteTask(listing("/a"), "false");
  ASSERT_TRUE(settle(waiting));
  EXPECT_TRUE(waiting->value);
}

// Destroying the fetcher has to end each kind of wait: an open read, a follower that has sent
// nothing yet and a recursive read. Left waiting, their callers would never resume.
TEST_F(Fetcher, WaitsAndTimeOutsEndWithTheFetcher) {
  silence("session_read_remote_dir");
  silence("session_read_dir_to_remove_recursive");
  auto read = launch(fetcher->fetchDirectory("/a", false, false));
  auto follower = launch(fetcher->fetchDirectory("/a", false, true));
  auto recursive = launch(fetcher->fetchDirectoryRecursiveToRemove(3, "/a", false));
  // Gives the zero at the end its meaning: timers exist now, and they have to go with the fetcher.
  ASSERT_GT(window.clock->pending(), 0);
  fetcher.reset();
  for (auto* r : {&read, &follower}) {
    ASSERT_TRUE(settle(*r));
    EXPECT_EQ((*r)->error, "cancelled");
  }
  ASSERT_TRUE(settle(recursive));
  EXPECT_EQ(recursive->error, "cancelled");
  EXPECT_EQ(window.clock->pending(), 0);
}

}  // namespace
