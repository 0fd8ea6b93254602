// The Manage Modules state on a fake clock with exchanges of the test's own:
// the merge, the timers, the form, the save checks, refresh and sync.
#include "features/modules/model/modules_state.h"

#include <QJsonArray>
#include <deque>

#include "core/clock.h"
#include "features/modules/tests/modules_support.h"

namespace modules_test {
namespace {

using app::modules::ModulesExchanges;
using app::modules::ModulesState;
using app::modules::ProgressCallback;

// Runs `ModulesState` on a fake clock against a `World` that answers its exchanges from plain
// fields and records what was asked. A test fills those fields, calls `open` to build the state
// and start its first load, acts through `run` or `acceptObservation`, and then reads the state
// and the records. Exchanges without a delay finish inside the call, so results can be checked on
// the next line; timers and delayed answers move only with `advance`. Observations must be set
// before `open`, which loads at once.
QJsonObject observationOf(const QJsonObject& wrenfold) {
  return QJsonObject{{"modules", QJsonArray{wrenfold, QJsonObject{{"id", "dynlane"}, {"name", "DDNS"}}}}};
}

// `more` goes in last and `insert` replaces an existing key, so {"configured", false} there
// overrides the true set above.
QJsonObject wrenfold(const QJsonObject& site, const QJsonObject& status, const QJsonObject& more = {}) {
  QJsonObject m{{"id", "wrenfold"},   {"name", "Cloud backup"},       {"supported", true},
                {"configured", true}, {"interactiveSupported", true}, {"site", site},
                {"status", status}};
  for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
  return m;
}

// Enabled and with an id, so the state opens on the status view with its 15 s refresh running.
// Tests that need a quiet clock switch `enabled` off in a copy.
const QJsonObject kSite{{"id", "s1"}, {"epoch", 1}, {"revision", 4}, {"enabled", true}};

// Exchanges that answer at once, or after `loadDelay` on the clock.
struct World {
  app::models::FakeClock clock;
  // Must hold at least one entry before a load, as `front()` of an empty deque is undefined.
  std::deque<QJsonObject> observations;  // the last one stays
  int loads = 0;
  std::chrono::milliseconds loadDelay{0};
  bool loadFails = false;
  // Bodies as serialized text, so that key order can be compared as well as values.
  std::vector<std::string> saved;
  bool saveFails = false;
  std::vector<std::pair<QString, QString>> actions;
  QJsonObject discovery{{"phase", "complete"}, {"folder", "C:\\Found"}};
  // Kept from the latest sync so that a test can report progress itself, even after the state was
  // closed.
  ProgressCallback syncProgress;
  // The sync's answer comes after this long, with progress each 3 s.
  std::chrono::milliseconds syncTakes{6000};
  QJsonObject syncAnswer{{"phase", "complete"}, {"outcome", "uploaded"}};

  // The lambdas hold `this`, so the World must outlive each state built on them. `downloadBackup`
  // stays unset; a test that needs it adds its own.
  ModulesExchanges exchanges() {
    ModulesExchanges ex;
    ex.loadModules = [this]() -> QCoro::Task<QJsonObject> {
      // Counted on entry, so a load still waiting on the clock is already in the count.
      ++loads;
      const QJsonObject answer = observations.front();
      if (observations.size() > 1) observations.pop_front();
      // The answer was picked before this wait, so observations set meanwhile reach only the next
      // load. `loadFails`, by contrast, is read after the wait.
      if (loadDelay.count() > 0) co_await app::models::Sleep(clock, loadDelay);
      if (loadFails) throw std::runtime_error("down");
      co_return answer;
    };
    ex.saveSettings = [this](app::models::GlimmersteadBody body) -> QCoro::Task<void> {
      // Recorded before the possible failure, so refused saves show up too.
      saved.push_back(body.dump());
      if (saveFails) throw std::runtime_error("refused");
      co_return;
    };
    ex.runAction = [this](QString kind, QString path, ProgressCallback progress) -> QCoro::Task<QJsonObject> {
      actions.emplace_back(kind, path);
      if (kind == QLatin1String("discover")) co_return discovery;
      syncProgress = progress;
      // The default 6000 ms gives reports at 3 and 6 s, with the answer right after the second. An
      // exception from `progress` leaves the loop and ends the sync without an answer.
      for (auto waited = 0ms; waited < syncTakes; waited += 3000ms) {
        co_await app::models::Sleep(clock, 3000ms);
        progress(QJsonObject{{"phase", "uploading"}, {"pending", true}});
      }
      co_return syncAnswer;
    };
    return ex;
  }
};

class Modules : public ::testing::Test {
 protected:
  Modules() { app::testing::ensureApp(); }
  void open(bool settingsOnly = false) {
    // Calling `open` again replaces the state. The callbacks are set before `start`, because the
    // first load may finish inside it and would otherwise go unseen.
    state = std::make_unique<ModulesState>(world.clock, world.exchanges(), settingsOnly);
    state->setOnChanged([this] { ++redraws; });
    state->setOnClose([this](bool result) { closedWith = result; });
    state->start();
  }
  void advance(std::chrono::milliseconds by) { world.clock.advance(by); }
  QJsonObject status() const { return state->backupStatus(); }

  // Declared before `state`, so it is destroyed after it: the state refers to the World's clock
  // and exchanges.
  World world;
  std::unique_ptr<ModulesState> state;
  int redraws = 0;
  // Empty until the state asks to be closed, which tells "not closed" from "closed with false".
  std::optional<bool> closedWith;
};

// Each case loads `first`, feeds in a second observation and checks only the keys listed. The
// check fields and the activity are merged separately: a check is replaced only by one received
// later, an activity only by one that is not older. `observedAt` goes with the activity, not with
// the check, which is why the first case keeps 1000 though its `localSets` moves on to 4.
TEST_F(Modules, MergeNeverShowsAnOlderHostState) {
  struct Case {
    const char* name;
    QJsonObject site;    // of the second observation
    QJsonObject status;  // of the second observation
    QJsonObject expect;  // keys of the merged status
  };
  const QJsonObject first{{"observedAt", 1000},
                          {"lastCheckReceivedAt", 500},
                          {"lastCheckAt", 400},
                          {"nextCheckAt", 9000},
                          {"phase", "idle"},
                          {"detail", "x"},
                          {"awaitingFirstCheck", false},
                          {"localSets", 3},
                          {"activity", QJsonObject{{"cycleId", "c"},
                                                   {"generation", 2},
                                                   {"sequence", 5},
                                                   {"receivedAt", 900},
                                                   {"expiresAt", 999999}}}};
  // A changed epoch or revision makes the old status incomparable, so the incoming one is taken
  // whole, even with an equal check time and an older activity.
  QJsonObject otherSite = kSite;
  otherSite["epoch"] = 2;
  QJsonObject newRevision = kSite;
  newRevision["revision"] = 5;
  // Sequence 9 is higher than the 5 held, but generation 1 is below 2, and generation is compared
  // first, so this activity loses.
  const QJsonObject older{{"observedAt", 2000},
                          {"lastCheckReceivedAt", 500},
                          {"lastCheckAt", 1},
                          {"nextCheckAt", 1},
                          {"phase", "error"},
                          {"localSets", 4},
                          {"activity", QJsonObject{{"cycleId", "c"}, {"generation", 1}, {"sequence", 9}}}};
  const std::vector<Case> cases = {
      {"equal check time keeps the check fields",
       kSite,
       older,
       {{"lastCheckAt", 400},
        {"nextCheckAt", 9000},
        {"phase", "idle"},
        {"detail", "x"},
        {"localSets", 4},
        {"observedAt", 1000}}},
      {"new epoch takes the incoming",
       otherSite,
       older,
       {{"lastCheckAt", 1}, {"phase", "error"}, {"observedAt", 2000}}},
      {"new revision takes the incoming", newRevision, older, {{"lastCheckAt", 1}, {"observedAt", 2000}}},
      {"newer check takes the incoming",
       kSite,
       {{"observedAt", 3000}, {"lastCheckReceivedAt", 600}, {"lastCheckAt", 590}, {"phase", "ok"}},
       {{"lastCheckAt", 590}, {"phase", "ok"}, {"observedAt", 3000}}},
      {"lower sequence keeps the old activity",
       kSite,
       {{"observedAt", 3000},
        {"lastCheckReceivedAt", 600},
        {"activity", QJsonObject{{"cycleId", "c"}, {"generation", 2}, {"sequence", 4}, {"receivedAt", 950}}}},
       {{"observedAt", 1000}}},
      {"equal sequence takes the incoming activity",
       kSite,
       {{"observedAt", 3000},
        {"lastCheckReceivedAt", 600},
        {"activity", QJsonObject{{"cycleId", "d"}, {"generation", 2}, {"sequence", 5}, {"receivedAt", 950}}}},
       {{"observedAt", 3000}}},
      {"activity received before the old check is dropped",
       kSite,
       {{"observedAt", 3000},
        {"lastCheckReceivedAt", 500},
        {"activity", QJsonObject{{"cycleId", "e"}, {"generation", 3}, {"sequence", 1}, {"receivedAt", 100}}}},
       {{"observedAt", 3000}}},
  };
  for (const Case& c : cases) {
    world.observations = {observationOf(wrenfold(kSite, first))};
    // A new state for each case, so no merge builds on the one before.
    open();
    state->acceptObservation(observationOf(wrenfold(c.site, c.status)));
    const QJsonObject merged = status();
    for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
      EXPECT_EQ(merged.value(it.key()), it.value()) << c.name << ": " << it.key().toStdString();
    const QString cycle = merged.value("activity").toObject().value("cycleId").toString();
    // The case's name selects the activity check, so rewording a name can silently switch its
    // check off.
    if (QString(c.name).contains("old activity")) {
      EXPECT_EQ(cycle, "c") << c.name;
    }
    if (QString(c.name).contains("incoming activity")) {
      EXPECT_EQ(cycle, "d") << c.name;
    }
    if (QString(c.name).contains("dropped")) {
      EXPECT_FALSE(merged.contains("activity")) << c.name;
    }
  }
}

// Wrong types at each level, from the list down to single times, must neither throw nor leave the
// state busy.
TEST_F(Modules, ObservationsWithoutModulesOrWithMistypedKeysReadAsAbsent) {
  for (const char* json : {R"({})", R"({"modules":"x"})", R"({"modules":[5,"a"]})",
                           R"({"modules":[{"id":"wrenfold","status":"bad","site":[1]}]})",
                           R"({"modules":[{"id":"wrenfold","status":{"activity":"x","nextCheckAt":"soon",
                               "observedAt":"now","entrapassSerialNumbers":{}}}]})"}) {
    world.observations = {obj(json)};
    open();
    EXPECT_FALSE(state->busy()) << json;
    // The inputs fail at different depths, so one of three outcomes is enough: no modules, no
    // current module, or a check that counts as due because its time cannot be read.
    EXPECT_TRUE(state->checkDue() || state->modules().isEmpty() || !state->current()) << json;
    EXPECT_FALSE(state->automaticActivity()) << json;
  }
}

TEST_F(Modules, ActivityExpiresAfterItsTimeToLiveAtMostNinetySeconds) {
  // Cycle and generation stay fixed, so only the sequence, 1 unless given, makes one activity
  // newer than another.
  const auto withActivity = [](QJsonObject activity, double observedAt = 1000) {
    activity.insert("cycleId", "c");
    activity.insert("generation", 1);
    activity.insert("sequence", activity.value("sequence").toInt(1));
    return observationOf(wrenfold(kSite, {{"observedAt", observedAt}, {"activity", activity}}));
  };
  // The lifetime is `expiresAt` less `observedAt`, here 300000 ms, cut to 90000. Hence it is still
  // alive after 89999 ms and expired one millisecond later.
  world.observations = {withActivity({{"expiresAt", 1000 + 300000}})};
  open();
  EXPECT_TRUE(state->activityActive());
  advance(89999ms);
  EXPECT_FALSE(state->activityExpired());
  advance(1ms);
  EXPECT_TRUE(state->activityExpired());
  EXPECT_TRUE(state->activityStale());
  // An expired activity is still the progress on display; it just no longer counts as a sync being
  // shown.
  EXPECT_EQ(state->displayedProgress(), state->automaticActivity());
  EXPECT_FALSE(state->showSyncProgress());

  // A newer key starts again; the same key marked stale expires at once.
  state->acceptObservation(withActivity({{"expiresAt", 1000 + 5000}, {"sequence", 2}}));
  // The earlier expiry belonged to sequence 1; sequence 2 gets its own 5000 ms.
  EXPECT_FALSE(state->activityExpired());
  state->acceptObservation(withActivity({{"expiresAt", 1000 + 5000}, {"sequence", 2}, {"stale", true}}));
  EXPECT_TRUE(state->activityExpired());

  // Lifetimes of 0 and -100 ms, then one with 98999 ms left but marked stale: all expire on
  // arrival. The rising sequences keep the merge from holding on to the activity before.
  for (const QJsonObject& at :
       {QJsonObject{{"expiresAt", 1000}, {"sequence", 3}}, QJsonObject{{"expiresAt", 900}, {"sequence", 4}},
        QJsonObject{{"expiresAt", 99999}, {"sequence", 5}, {"stale", true}}}) {
    state->acceptObservation(withActivity(at));
    EXPECT_TRUE(state->activityExpired());
  }
  // A terminal activity is not watched.
  state->acceptObservation(withActivity({{"terminal", true}, {"sequence", 6}}));
  EXPECT_FALSE(state->activityKey());
  EXPECT_FALSE(state->automaticActivity());
}

// 40 days are 3456000000 ms, more than the 2147483647 a 32-bit timer delay can hold, so the wait
// has to be split. No single pending delay may exceed that limit, and the check must still fall
// due on the exact millisecond.
TEST_F(Modules, NextCheckTimerFiresEvenFarBeyondATimersRange) {
  const double observedAt = double(world.clock.now().toMSecsSinceEpoch());
  const qint64 farMs = 40LL * 24 * 3600 * 1000;
  // Switched off, so that the 15 s refresh stays out of the way.
  QJsonObject off = kSite;
  off["enabled"] = false;
  world.observations = {
      observationOf(wrenfold(off, {{"observedAt", observedAt}, {"nextCheckAt", observedAt + farMs}}))};
  open();
  EXPECT_FALSE(state->checkDue());
  for (auto d : world.clock.pendingDelays()) EXPECT_LE(d.count(), 2147483647);
  advance(std::chrono::milliseconds(farMs - 1));
  EXPECT_FALSE(state->checkDue());
  advance(1ms);
  EXPECT_TRUE(state->checkDue());

  state->acceptObservation(
      observationOf(wrenfold(off, {{"observedAt", observedAt}, {"nextCheckAt", "later"}})));
  // A time that is not a number counts as due rather than as never.
  EXPECT_TRUE(state->checkDue());
  state->acceptObservation(
      observationOf(wrenfold(off, {{"observedAt", observedAt}, {"nextCheckAt", observedAt + 1000}})));
  // The clock is 40 days past `observedAt` by now, yet the check is not due: the wait is
  // `nextCheckAt` less `observedAt`, 1000 ms from arrival, and does not compare the Host's times
  // with the local clock.
  EXPECT_FALSE(state->checkDue());
}

// An empty folder setting means automatic mode, with the field showing the folder from the status.
// The flags are numbers on purpose: 1 reads as enabled, while 0 for `autoStartEntraPass` still
// reads as on.
TEST_F(Modules, FormDefaultsAndTheHostsFolderInAutomaticMode) {
  world.observations = {
      observationOf(wrenfold(QJsonObject{{"id", "s1"}, {"enabled", 1}}, {{"folder", "C:\\HostFolder"}},
                             {{"settings", QJsonObject{{"folder", ""}, {"autoStartEntraPass", 0}}}}))};
  open();
  EXPECT_TRUE(state->enabled());
  EXPECT_FALSE(state->editing());
  EXPECT_TRUE(state->autoDetectFolder());
  EXPECT_EQ(state->folderField, "C:\\HostFolder");
  EXPECT_EQ(state->overdueField, "48");
  EXPECT_EQ(state->localKeepField, "10");
  EXPECT_EQ(state->processCheckField, "120");
  EXPECT_TRUE(state->autoStartEntraPass());
  QStringList counts;
  for (const QString& key : app::modules::retentionKeys()) counts << state->retentionField(key);
  // Local daily, weekly and monthly come first, then the same three for the remote policy.
  EXPECT_EQ(counts, (QStringList{"3", "1", "6", "3", "1", "1"}));

  // No site: the form opens by itself; the nested dialog always shows it.
  world.observations = {observationOf(QJsonObject{
      {"id", "wrenfold"}, {"configured", false}, {"settings", QJsonObject{{"folder", "D:\\B"}}}})};
  open();
  EXPECT_TRUE(state->editing());
  // A folder in the settings turns automatic mode off.
  EXPECT_FALSE(state->autoDetectFolder());
  EXPECT_EQ(state->folderField, "D:\\B");
  world.observations = {observationOf(wrenfold(kSite, {}))};
  // This site is configured and would open on its status; only `settingsOnly` brings up the form.
  open(true);
  EXPECT_TRUE(state->editing());
}

// The edits add up from case to case, so each row starts with the values the rows before it left.
// Rows with several bad values fix the order of the checks: retention counts, process interval,
// folder, warning interval.
TEST_F(Modules, SaveChecksInOrderAndSendsTheBodyInItsKeyOrder) {
  QJsonObject site = kSite;
  // Off at first, so that switching it on below counts as newly enabled, which is what starts a
  // sync after the save.
  site["enabled"] = false;
  site["localPolicy"] = QJsonObject{{"timeZone", "Europe/Paris"}, {"daily", 2}};
  world.observations = {observationOf(wrenfold(site, {}, {{"configured", false}}))};
  open();
  state->setEnabled(true);
  state->setAutoDetectFolder(false);
  struct Case {
    std::function<void()> edit;
    QString error;
  };
  // A reference into the form, so assigning to it stands for typing in the field.
  auto field = [this](const char* key) -> QString& { return state->retentionField(key); };
  const std::vector<Case> cases = {
      {[&] { field("localPolicy.daily") = "0"; },
       "Enter valid retention counts (0–365; at least one daily)."},
      {[&] {
         field("localPolicy.daily") = "1";
         // 366 and 14 are both out of range; the retention message must win.
         field("remotePolicy.monthly") = "366";
         state->processCheckField = "14";
       },
       "Enter valid retention counts (0–365; at least one daily)."},
      {[&] { field("remotePolicy.monthly") = "0"; }, "Check EntraPass every 15–1440 minutes."},
      {[&] { state->processCheckField = "1441"; }, "Check EntraPass every 15–1440 minutes."},
      {[&] { state->processCheckField = ""; }, "Check EntraPass every 15–1440 minutes."},
      {[&] {
         state->processCheckField = "15";
         // Only spaces, which count as no folder, and this is reported ahead of the bad warning
         // interval set next.
         state->setFolderText("   ");
         state->overdueField = "0";
       },
       "Choose the backup folder on this computer."},
      {[&] { state->setFolderText(" D:\\Backups "); }, "Enter a warning interval between 1 and 8760 hours."},
      {[&] { state->overdueField = "8761"; }, "Enter a warning interval between 1 and 8760 hours."},
  };
  for (const Case& c : cases) {
    c.edit();
    state->run([this] { return state->save(); }, "saving");
    EXPECT_EQ(state->error(), c.error);
  }
  // No refused save got as far as the exchange.
  EXPECT_TRUE(world.saved.empty());

  state->overdueField = "8760";
  world.observations = {observationOf(wrenfold(kSite, {{"lastCheckReceivedAt", 77}}))};
  state->run([this] { return state->save(); }, "saving");
  ASSERT_EQ(world.saved.size(), 1u);
  // Typed text goes out as numbers and the folder without its spaces. Europe/Paris is carried over
  // from the site's local policy, while the remote policy, which had none, gets the default zone.
  // A monthly count of 0 is allowed, as only daily needs at least one.
  EXPECT_EQ(
      world.saved[0],
      R"({"revision":4,"enabled":true,"folder":"D:\\Backups","overdueHours":8760,"processCheckMinutes":15,)"
      R"("autoStartEntraPass":true,"localPolicy":{"timeZone":"Europe/Paris","daily":1,"weekly":1,"monthly":6},)"
      R"("remotePolicy":{"timeZone":"America/Vancouver","daily":3,"weekly":1,"monthly":0}})");
  // Newly enabled: reloaded, then synced.
  EXPECT_EQ(world.actions.back().first, "sync");
  // The sync's first wait is 3 s and the clock has not moved, so it is still running.
  EXPECT_TRUE(state->syncing());
}

TEST_F(Modules, AutomaticModeWithSeveralFoundFoldersAsksForOneBeforeSaving) {
  world.discovery = obj(R"({"phase":"complete","outcome":"multiple-folders","folders":["C:\\A","C:\\B",3]})");
  world.observations = {observationOf(wrenfold(kSite, {}, {{"configured", false}}))};
  open(true);
  // The number 3 in the answer is no folder name and is left out.
  EXPECT_EQ(state->detectedFolders(), (QStringList{"C:\\A", "C:\\B"}));
  state->run([this] { return state->save(); }, "saving");
  EXPECT_EQ(state->error(), "Choose one of the detected backup folders before saving.");
  world.discovery = obj(R"({"phase":"complete","folder":"C:\\B"})");
  // Choosing a folder runs a discovery on that path and leaves automatic mode, so the next save
  // has one definite folder to send.
  state->run([this] { return state->chooseDetectedFolder("C:\\B"); }, "choosing");
  EXPECT_EQ(world.actions.back(), std::make_pair(QString("discover"), QString("C:\\B")));
  EXPECT_FALSE(state->autoDetectFolder());
  state->run([this] { return state->save(); }, "saving");
  ASSERT_EQ(world.saved.size(), 1u);
  // In the settings-only form a successful save also closes it, with true.
  EXPECT_EQ(closedWith, true);
}

// Counting from `open`, the load started at 30 s takes 20 s, so the tick at 45 s finds it in
// flight and is skipped. It ends at 50 s and the next load comes at 60 s, so the ticks keep their
// own rhythm and do not restart from the end of a load.
TEST_F(Modules, RefreshRunsEveryFifteenSecondsOnlyWhenEnabledAndIdle) {
  world.observations = {observationOf(wrenfold(kSite, {}))};
  open();
  ASSERT_EQ(world.loads, 1);
  advance(15s);
  EXPECT_EQ(world.loads, 2);
  // A refresh in flight is not joined by the next tick.
  world.loadDelay = 20s;
  advance(15s);
  advance(15s);
  EXPECT_EQ(world.loads, 3);
  advance(5s);
  world.loadDelay = 0ms;
  advance(10s);
  EXPECT_EQ(world.loads, 4);

  // Switched off, or showing the form: no refresh.
  state->setEnabled(false);
  advance(15s);
  EXPECT_EQ(world.loads, 4);
  open(true);
  EXPECT_TRUE(state->editing());
  EXPECT_TRUE(state->enabled());
  const int loads = world.loads;
  advance(30s);
  EXPECT_EQ(world.loads, loads);
}

TEST_F(Modules, SyncProgressRefreshesAtMostOncePerTenSecondsAndReloadsAfterCompletion) {
  world.observations = {observationOf(wrenfold(kSite, {{"lastCheckReceivedAt", 42}}))};
  world.syncTakes = 24s;
  open();
  state->run([this] { return state->syncNow(); }, "syncing");
  // Shown at once, before the sync has reported anything.
  EXPECT_EQ(state->syncProgress(), (QJsonObject{{"phase", "queued"}}));
  const int before = world.loads;
  // Steps of 3 s put each report at its own clock time, and the eighth reaches the 24 s at which
  // the answer comes. After the refresh at 3 s the next is allowed from 13 s, so the report at 15
  // s makes it; after that the limit is 25 s, which no report reaches.
  for (int i = 0; i < 8; ++i) advance(3s);
  // Progress at 3, 6, ..., 24 s: refreshes at 3 and 15 s (the 15 s ticks stay off while syncing).
  EXPECT_EQ(world.loads - before, 2);
  // The `lastCheckReceivedAt` known when the sync began, kept through the reports and the final
  // answer.
  EXPECT_EQ(state->syncProgress()->value("checkBaseline"), 42);
  EXPECT_EQ(state->syncProgress()->value("outcome"), "uploaded");
  // Complete: reloaded 5 s later, and only then done.
  const int done = world.loads;
  advance(4999ms);
  EXPECT_EQ(world.loads, done);
  EXPECT_TRUE(state->syncing());
  advance(1ms);
  EXPECT_EQ(world.loads, done + 1);
  EXPECT_FALSE(state->syncing());
}

// Closing does not cancel the exchange directly: the progress callback throws, and that unwinds
// the sync from inside.
TEST_F(Modules, ClosingDuringASyncFailsItsNextProgressReport) {
  world.observations = {observationOf(wrenfold(kSite, {}))};
  world.syncTakes = 60s;
  open();
  state->run([this] { return state->syncNow(); }, "syncing");
  advance(3s);
  ASSERT_TRUE(world.syncProgress);
  state->close();
  const auto shown = state->syncProgress();
  // The sync's next report fails and ends it; the closed state keeps what it had.
  advance(3s);
  EXPECT_EQ(state->syncProgress(), shown);
  // Nothing updates a closed state, so the flag stays as it was at the close.
  EXPECT_TRUE(state->syncing());
  try {
    world.syncProgress(QJsonObject{{"phase", "uploading"}});
    ADD_FAILURE() << "the callback took a report after the close";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Panel closed");
  }
  // Neither the refresh timer nor the sync's sleep may be left on the clock.
  EXPECT_EQ(world.clock.pending(), 0);
}

TEST_F(Modules, FailuresShowTheirLines) {
  world.observations = {observationOf(wrenfold(kSite, {}))};
  world.loadFails = true;
  open();
  EXPECT_EQ(state->error(), "Could not load module settings. Please refresh.");
  EXPECT_FALSE(state->busy());
  world.loadFails = false;
  // Starting another operation that succeeds clears the earlier error.
  state->run([this] { return state->reload(); }, "reloading");
  EXPECT_FALSE(state->error());

  auto ex = world.exchanges();
  // The `co_return` after the throw is never reached, but it makes the lambda a coroutine, so the
  // error arrives when the task is awaited and not at the call.
  ex.runAction = [](QString, QString, ProgressCallback) -> QCoro::Task<QJsonObject> {
    throw app::models::GlimmersteadError("Sign in again.");
    co_return QJsonObject();
  };
  ex.downloadBackup = [](QJsonObject) -> QCoro::Task<void> {
    throw std::runtime_error("cut");
    co_return;
  };
  // Built by hand because `open` uses the World's own exchanges.
  state = std::make_unique<ModulesState>(world.clock, ex, false);
  state->start();
  state->run([this] { return state->syncNow(); }, "syncing");
  // A failed sync reports through its progress record, with a `GlimmersteadError`'s text shown as
  // it is. The plain exception from the download gives a fixed line instead, so "cut" is not
  // shown.
  EXPECT_EQ(state->syncProgress()->value("message"), "Sign in again.");
  EXPECT_EQ(state->syncProgress()->value("phase"), "status-unavailable");
  state->run([this] { return state->download(QJsonObject{{"id", "x"}}); }, "downloading");
  EXPECT_EQ(state->error(), "Download did not finish. Refresh and try again.");
  EXPECT_FALSE(state->busy());
}

}  // namespace
}  // namespace modules_test

namespace modules_test {
namespace {

// The outcome names several folders, but a string is no list, so there is nothing to choose from.
// Saving in automatic mode is held back only by folders actually found, and so it goes through.
TEST_F(Modules, FoundFoldersThatAreNoListReadAsNone) {
  world.discovery = obj(R"({"phase":"complete","outcome":"multiple-folders","folders":"C:\\A"})");
  world.observations = {observationOf(wrenfold(kSite, {}, {{"configured", false}}))};
  open(true);
  ASSERT_TRUE(state->detection());
  EXPECT_TRUE(state->detectedFolders().isEmpty());
  state->run([this] { return state->save(); }, "saving");
  EXPECT_FALSE(state->error());
  EXPECT_EQ(world.saved.size(), 1u);
}

}  // namespace
}  // namespace modules_test
