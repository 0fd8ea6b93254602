// Host update rollouts on the account stand-in: the 500 cap, choices that the
// next read drops, a rollout that stops, the singular "Host", and a start
// that runs one Host at a time on the server's clock, then a stop.
#include <QCheckBox>
#include <QListWidget>

#include "features/technician/model/host_rollouts.h"
#include "features/technician/view/host_rollouts_dialog.h"
#include "sharing_support.h"

namespace technician_test {
namespace {

// The server's answer for n devices, d0 to d(n-1), without a rollout. Odd ones belong to g-b, even
// ones to the given group. Multiples of ineligibleEvery are not eligible, d0 among them:
// devices(4, 3) rules out d0 and d3. Zero leaves them all eligible.
std::string devices(int n, int ineligibleEvery = 0, const char* group = "g-a") {
  std::string out = R"({"devices":[)";
  for (int i = 0; i < n; ++i) {
    // The test for zero comes first and keeps the remainder from dividing by it.
    const bool eligible = ineligibleEvery == 0 || i % ineligibleEvery != 0;
    // The second piece is made a std::string because two character pointers cannot be joined with
    // +.
    out += (i ? "," : "") + std::string(R"({"id":"d)") + std::to_string(i) + R"(","name":"Host )" +
           std::to_string(i) + R"(","computerName":"pc-)" + std::to_string(i) + R"(","groups":[{"id":")" +
           (i % 2 ? "g-b" : group) + R"(","name":")" + (i % 2 ? "Beta" : "Alpha") + R"("}],"eligible":)" +
           (eligible ? "true" : "false") +
           R"(,"installedVersion":"1.0","available":{"version":"1.1"},"reason":"ok"})";
  }
  return out + R"(],"rollout":null})";
}

class Rollouts : public SignedInDialogs {
 protected:
  // Returns once the first read has been applied: the loading line is hidden and the model idle.
  // The null check on d comes first, since rollouts() needs a dialog to search.
  QWidget* openRollouts() {
    shownTask.emplace(app::technician::showHostRollouts(*ctx, model().client()));
    QWidget* d = dialogNamed("rolloutsDialog");
    waitUntil([&] { return d && !in<QWidget>(d, "rolloutsLoading")->isVisibleTo(d) && !rollouts(d).busy(); },
              10s);
    return d;
  }
  // The model is found among the dialog's children and dereferenced unchecked, so call this on an
  // open dialog and do not keep the reference after it closes.
  app::technician::HostRolloutsModel& rollouts(QWidget* d) {
    return *d->findChild<app::technician::HostRolloutsModel*>();
  }
  QListWidget* list(QWidget* d) { return in<QListWidget>(d, "rolloutsList"); }
  // The row counts within the filtered list, not among the devices. Setting the item's state takes
  // the way of a user's tick through the dialog, whereas setTicked() speaks to the model directly.
  void tickRow(QWidget* d, int row) { list(d)->item(row)->setCheckState(Qt::Checked); }
  // The next 5-second read, answered.
  void nextRead(QWidget* d) {
    // Counted before the clock moves, so that an earlier read cannot pass for the new one.
    const std::size_t before = sent("GET", "/api/admin/host-updates").size();
    clock->advance(std::chrono::seconds(5));
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on to its
    // own checks.
    ASSERT_TRUE(waitUntil(
        [&] { return sent("GET", "/api/admin/host-updates").size() > before && !rollouts(d).busy(); }, 10s));
  }
  QPushButton* start(QWidget* d) { return in<QPushButton>(d, "rolloutsStart"); }
  QPushButton* stop(QWidget* d) { return in<QPushButton>(d, "rolloutsStop"); }
  // Answers the question with its button.
  QString answer(const char* button) {
    QWidget* q = dialogNamed("rolloutQuestionDialog");
    if (!q) return {};
    // Read before the click, which may close the question. Callers compare the title to see how
    // many Hosts it names.
    const QString title = in<QLabel>(q, "dialogTitle")->text();
    in<QPushButton>(q, button)->click();
    return title;
  }
  std::optional<QCoro::Task<std::optional<QVariant>>> shownTask;
};

TEST_F(Rollouts, TheSelectionStopsAt500AndSelectAllIgnoresTheFilter) {
  signedIn();
  server.answer("GET", "/api/admin/host-updates", {200, devices(1001)});
  QWidget* d = openRollouts();
  ASSERT_TRUE(d);
  EXPECT_EQ(shown(d, "rolloutsCount"), "0 selected · 1001 eligible · up to 500 per rollout");
  choose(in<QComboBox>(d, "rolloutsFilter"), "g-b");
  // Of d0 to d1000 the odd ones are in g-b, which makes 500; row r of this list is d(2r+1).
  EXPECT_EQ(list(d)->count(), 500);
  in<QPushButton>(d, "rolloutsSelectAll")->click();
  // The first 500 of the whole list, even ones included, although the filter shows only the odd
  // ones.
  const QStringList all = rollouts(d).selection();
  ASSERT_EQ(all.size(), 500);
  EXPECT_EQ(all.first(), "d0");
  EXPECT_EQ(all.last(), "d499");
  tickRow(d, 499);  // d999 of the filtered list: past the cap
  EXPECT_EQ(rollouts(d).selection().size(), 500);
  // A refused tick has to be taken back in the row as well, or the list would show a choice the
  // model does not hold.
  EXPECT_EQ(list(d)->item(499)->checkState(), Qt::Unchecked);
  in<QPushButton>(d, "rolloutsSelectGroup")->click();
  // Selecting the group replaces the choice. Had it been added to, d0 would still come first.
  EXPECT_EQ(rollouts(d).selection().first(), "d1");
  EXPECT_EQ(start(d)->text(), "Update 500 Hosts");
  in<QPushButton>(d, "rolloutsClear")->click();
  tickRow(d, 0);
  // Row 0 of the filtered list is d1, now the one choice left.
  EXPECT_EQ(start(d)->text(), "Update 1 Host");
  start(d)->click();
  EXPECT_EQ(answer("rolloutQuestionCancel"), "Update 1 Host?");
  EXPECT_TRUE(sent("POST", "/api/admin/host-updates").empty());

  // The server refuses more than 500 ids, and a second start.
  app::models::GlimmersteadBody ids = app::models::GlimmersteadBody::array();
  // One entry above the cap, posted directly because the dialog cannot select that many.
  for (int i = 0; i < 501; ++i) ids.push_back("dev-front-desk");
  server.unanswer("GET", "/api/admin/host-updates");
  EXPECT_EQ(call("/api/admin/host-updates", app::models::GlimmersteadBody{{"deviceIds", ids}}).first, 400);
}

TEST_F(Rollouts, TheNextReadDropsChoicesThatNoLongerHoldAndAStoppingRolloutBlocksBoth) {
  signedIn();
  server.answer("GET", "/api/admin/host-updates", {200, devices(6)});
  QWidget* d = openRollouts();
  ASSERT_TRUE(d);
  in<QPushButton>(d, "rolloutsSelectAll")->click();
  choose(in<QComboBox>(d, "rolloutsFilter"), "g-b");
  // The filter changes what is listed, not what is chosen: d0, d2 and d4 stay chosen while hidden.
  EXPECT_EQ(rollouts(d).selection(), QStringList({"d0", "d1", "d2", "d3", "d4", "d5"}));
  // d0, d3 turn ineligible, d4 and d5 leave, and so does the group Beta.
  std::string fewer = devices(4, 3);
  // Both ids have three characters, and each pass removes one "g-b", so the loop ends. Only the
  // ids change: the name Beta stays in the answer, so the fallback to "All groups" below shows
  // that the filter goes by id.
  for (std::string::size_type at; (at = fewer.find("g-b")) != std::string::npos;) fewer.replace(at, 3, "g-a");
  server.answer("GET", "/api/admin/host-updates", {200, fewer});
  nextRead(d);
  EXPECT_EQ(rollouts(d).selection(), QStringList({"d1", "d2"}));
  EXPECT_EQ(in<QComboBox>(d, "rolloutsFilter")->currentText(), "All groups");
  EXPECT_EQ(list(d)->count(), 4);
  // An ineligible device keeps its row and is disabled, which is why the list still counts four.
  EXPECT_FALSE(list(d)->item(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(list(d)->item(1)->text(), "Host 1 · pc-1\n1.0 → 1.1 · ok");

  // A failed read blocks choosing until the next good one.
  server.answer("GET", "/api/admin/host-updates", {409, R"({"error":"Updates are paused."})"});
  nextRead(d);
  EXPECT_EQ(shown(d, "rolloutsError"), "Updates are paused.");
  EXPECT_FALSE(start(d)->isEnabled());
  EXPECT_FALSE(in<QPushButton>(d, "rolloutsSelectAll")->isEnabled());

  server.answer(
      "GET", "/api/admin/host-updates",
      {200, R"({"devices":[],"rollout":{"id":"ro-9","status":"stopping","message":"Stopping.","items":[)"
            R"({"name":"A","status":"completed","fromVersion":"1.0","version":"1.1","message":"ok"},)"
            R"({"name":"B","status":"updating","fromVersion":"1.0","message":"now"}]}})"});
  nextRead(d);
  EXPECT_TRUE(shown(d, "rolloutsError").isEmpty());
  EXPECT_TRUE(stop(d)->isVisibleTo(d));
  // A stopping rollout is still under way, so Stop keeps the place of Start, but it has been asked
  // for already and cannot be pressed again.
  EXPECT_FALSE(stop(d)->isEnabled());
  EXPECT_FALSE(start(d)->isVisibleTo(d));
  EXPECT_EQ(shown(d, "rolloutsRunningNote"),
            "A rollout is running. Open Latest results to follow it or stop remaining updates.");
  // A rollout that arrives with a read does not switch the view; the results have to be opened.
  in<QPushButton>(d, "rolloutsResults")->click();
  EXPECT_EQ(shown(d, "rolloutsStatus"), "Rollout: stopping");
  // Finished items are counted. B is still updating and appears in none of the three numbers.
  EXPECT_EQ(shown(d, "rolloutsCounts"), "1 updated · 0 skipped · 0 failed");
  auto* items = in<QListWidget>(d, "rolloutsItems");
  ASSERT_EQ(items->count(), 2);
  // B's item carries no new version, so a dash stands in for it.
  EXPECT_EQ(items->item(1)->text(), "B · updating\n1.0 → — · now");
  EXPECT_EQ(items->item(0)->data(Qt::AccessibleTextRole).toString(), "Update succeeded");
}

TEST_F(Rollouts, AStartRunsOneHostAtATimeToTheEndAndAStopLetsTheCurrentOneFinish) {
  signedIn();
  QWidget* d = openRollouts();
  ASSERT_TRUE(d);
  ASSERT_GT(list(d)->count(), 3);
  // Eligible: the computers online now.
  QStringList chosen;
  for (const char* id : {"dev-front-desk", "dev-kiosk", "dev-studio"}) {
    rollouts(d).setTicked(id, true);
    chosen << id;
  }
  // setTicked() passes over an ineligible device without an error, so this comparison also proves
  // that the three are eligible.
  ASSERT_EQ(rollouts(d).selection(), chosen);
  start(d)->click();
  EXPECT_EQ(answer("rolloutQuestionStart"), "Update 3 Hosts?");
  // A successful start leads to the results by itself, and the choice is emptied with it.
  ASSERT_TRUE(waitUntil([&] { return rollouts(d).resultsShown() && !rollouts(d).busy(); }, 10s));
  EXPECT_EQ(sent("POST", "/api/admin/host-updates").back().body,
            R"({"deviceIds":["dev-front-desk","dev-kiosk","dev-studio"]})");
  EXPECT_TRUE(rollouts(d).selection().isEmpty());
  EXPECT_EQ(shown(d, "rolloutsStatus"), "Rollout: running");
  // A second start during a rollout is refused by the server too, whatever the dialog offers.
  EXPECT_EQ(
      call("/api/admin/host-updates",
           app::models::GlimmersteadBody{{"deviceIds", app::models::GlimmersteadBody::array({"dev-studio"})}})
          .first,
      409);
  auto items = [&] { return in<QListWidget>(d, "rolloutsItems"); };
  EXPECT_TRUE(items()->item(0)->text().startsWith("Front desk · updating"));
  EXPECT_TRUE(items()->item(1)->text().startsWith("Lobby kiosk · queued"));
  // The server's time is set from kStart, one Host's duration further in each pass, while
  // nextRead() moves the client's separate clock by five seconds to fetch the outcome. After three
  // passes the three Hosts are done.
  for (int host = 1; host <= 3; ++host) {
    server.setTime(kStart + host * standin::kRolloutHostMs);
    nextRead(d);
  }
  EXPECT_EQ(shown(d, "rolloutsStatus"), "Rollout: completed");
  // The kiosk's failure does not end the rollout: the studio after it is still updated.
  EXPECT_EQ(shown(d, "rolloutsCounts"), "2 updated · 0 skipped · 1 failed");
  EXPECT_EQ(items()->item(1)->text(),
            "Lobby kiosk · failed\n1.4.0 → — · The Host did not report the new version.");
  EXPECT_EQ(items()->item(2)->text(), "Studio Mac · completed\n1.4.0 → 1.4.2 · Updated.");
  EXPECT_FALSE(stop(d)->isVisibleTo(d));

  // Updated Hosts are no longer eligible; a second rollout is stopped at once.
  in<QPushButton>(d, "rolloutsChoose")->click();
  rollouts(d).setTicked("dev-front-desk", true);
  EXPECT_TRUE(rollouts(d).selection().isEmpty());
  // The kiosk failed and therefore stays eligible, unlike the front desk.
  rollouts(d).setTicked("dev-kiosk", true);
  rollouts(d).setTicked("dev-this-mac", true);
  start(d)->click();
  answer("rolloutQuestionStart");
  // Idle alone could hold before the start has been sent; running() shows that its answer has
  // arrived.
  ASSERT_TRUE(waitUntil([&] { return rollouts(d).running() && !rollouts(d).busy(); }, 10s));
  ASSERT_TRUE(stop(d)->isEnabled());
  stop(d)->click();
  ASSERT_TRUE(waitUntil([&] { return !rollouts(d).busy(); }, 10s));
  // The start refused with 409 used up no number, so this rollout is the second.
  EXPECT_EQ(sent("POST", "/api/admin/host-updates/ro-2/stop").back().body, "{}");
  EXPECT_EQ(shown(d, "rolloutsStatus"), "Rollout: stopping");
  EXPECT_FALSE(stop(d)->isEnabled());
  // The second rollout began at three durations, so one more finishes the Host under way, here
  // with a failure. The queued one is skipped.
  server.setTime(kStart + 4 * standin::kRolloutHostMs);
  nextRead(d);
  EXPECT_EQ(shown(d, "rolloutsStatus"), "Rollout: stopped");
  EXPECT_EQ(shown(d, "rolloutsCounts"), "0 updated · 1 skipped · 1 failed");
  in<QPushButton>(d, "rolloutsClose")->click();
  EXPECT_TRUE(waitUntil([&] { return top() == nullptr; }));
}

TEST_F(Rollouts, AStartAnswerWithoutItsRolloutFails) {
  signedIn();
  server.answer("GET", "/api/admin/host-updates", {200, devices(2)});
  // A success status without a rollout in the body leaves nothing to follow, so it is treated as a
  // failed start.
  server.answer("POST", "/api/admin/host-updates", {200, R"({"started":true})"});
  QWidget* d = openRollouts();
  ASSERT_TRUE(d);
  tickRow(d, 0);
  start(d)->click();
  answer("rolloutQuestionStart");
  ASSERT_TRUE(waitUntil([&] { return !shown(d, "rolloutsError").isEmpty(); }, 10s));
  EXPECT_EQ(shown(d, "rolloutsError"), "Could not start the Host updates.");
  // The view stays on the choice, where the error is shown.
  EXPECT_FALSE(rollouts(d).resultsShown());
}

}  // namespace
}  // namespace technician_test
