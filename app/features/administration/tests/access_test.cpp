// The access model over a small document the stand-in serves: what a toggle
// leaves in the change list and in which order, what a save sends, and what a
// failed or running save refuses. And the grid's sizes.
#include <QJsonArray>
#include <nlohmann/json.hpp>

#include "admin_support.h"
#include "features/administration/model/access_model.h"

namespace admin_test {
namespace {

using app::administration::GlimmersteadManageUsersState;

// Bo is in both groups; the desk computer in both.
constexpr char kDocument[] = R"({"revision":"r7","groups":[
  {"id":"g1","name":"One","users":[
     {"id":"u-bo","name":"Bo","email":"bo@x","computerIds":["c-desk"],"locked":false,"lockedReason":null,"disabled":false},
     {"id":7,"name":"Lee","email":"lee@x","computerIds":[],"locked":true,"lockedReason":"Own access","disabled":false},
     {"id":"u-cy","name":"Cy","email":"cy@x","computerIds":[],"locked":false,"lockedReason":null,"disabled":true}],
   "computers":[{"id":"c-desk","name":"Desk","computerName":"DESK-1"},{"id":12,"name":"Lab","computerName":null}]},
  {"id":"g2","name":"Two","users":[
     {"id":"u-bo","name":"Bo","email":"bo@x","computerIds":["c-desk"],"locked":false,"lockedReason":null,"disabled":false}],
   "computers":[{"id":"c-desk","name":"Desk","computerName":"DESK-1"}]}]})";

class Access : public AdminWindows {
 protected:
  Access() {
    api = signedIn();
    // The GET answer has to be set before load() asks for it. The POST answer lets save() succeed
    // until a test puts another in its place.
    server.answer("GET", "/api/group-user-access", {200, kDocument});
    server.answer("POST", "/api/group-user-access", {200, R"({"revision":"r8"})"});
    // The flag is true when a save went through and false when the model closes without one.
    // requests() wraps api, so the sign-in has to come first.
    state = std::make_unique<GlimmersteadManageUsersState>(main(), requests(),
                                                           [this](bool saved) { finished << saved; });
    state->load();
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }, 10s));
    // A document the model could not read shows up here, before the helpers index into it without
    // a bounds check. It is EXPECT because ASSERT returns, which a constructor does not allow.
    EXPECT_EQ(state->groups().size(), 2u);
  }
  const app::administration::AccessGroup& group(int g) { return state->groups()[std::size_t(g)]; }
  void toggle(int g, int u, int c, bool on) {
    state->change(group(g), group(g).users[std::size_t(u)], group(g).computers[std::size_t(c)], on);
  }
  bool allowed(int g, int u, int c) {
    return state->allowed(group(g).users[std::size_t(u)], group(g).computers[std::size_t(c)]);
  }
  // Searches from the newest request back, and gives JSON null when nothing was posted.
  // ordered_json keeps the keys as they were sent, where plain nlohmann::json would sort them and
  // hide a changed order.
  nlohmann::ordered_json lastSave() {
    const std::vector<standin::AccountRequest> requests = server.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->method == "POST" && it->path == "/api/group-user-access")
        return nlohmann::ordered_json::parse(it->body);
    return {};
  }
  std::unique_ptr<GlimmersteadManageUsersState> state;
  QList<bool> finished;
};

TEST_F(Access, ToggleBackEmptiesTheChangesAndReAddedKeysGoLast) {
  EXPECT_TRUE(allowed(0, 0, 0));
  toggle(0, 0, 0, false);
  EXPECT_FALSE(allowed(0, 0, 0));
  EXPECT_EQ(state->changeCount(), 1);
  EXPECT_TRUE(state->canSave());
  toggle(0, 0, 0, true);
  EXPECT_EQ(state->changeCount(), 0);
  EXPECT_FALSE(state->canSave());

  // The list goes Lab, then Lab and Desk, then Desk alone, then Desk and Lab. A key that was
  // removed and comes back does not regain its old place.
  toggle(0, 0, 1, true);   // Bo to Lab
  toggle(0, 0, 0, false);  // Bo off Desk
  toggle(0, 0, 1, false);  // Lab back: gone
  toggle(0, 0, 1, true);   // and again: last
  const QJsonArray changes = state->changes();
  ASSERT_EQ(changes.size(), 2);
  EXPECT_EQ(changes[0].toObject().value("computerId"), "c-desk");
  // The computer's id was the number 12 in the document and has to go out as a number, not as
  // "12".
  EXPECT_EQ(changes[1].toObject().value("computerId"), 12);
}

// A change is keyed by user and computer, not by group. Setting the same value from the second
// group keeps one entry in its place and only rewrites its groupId from g1 to g2, so it is still
// sent ahead of the later Lab change.
TEST_F(Access, AChangeShowsInTheOtherGroupAndSavesWithTheLastGroup) {
  toggle(0, 0, 0, false);
  EXPECT_FALSE(allowed(1, 0, 0));
  toggle(1, 0, 0, false);
  ASSERT_EQ(state->changeCount(), 1);
  EXPECT_EQ(state->changes()[0].toObject().value("groupId"), "g2");
  toggle(0, 0, 1, true);
  state->save();
  ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 10s));
  EXPECT_EQ(finished, QList<bool>{true});
  EXPECT_EQ(
      lastSave().dump(),
      R"({"revision":"r7","changes":[{"groupId":"g2","userId":"u-bo","computerId":"c-desk","allowed":false},)"
      R"({"groupId":"g1","userId":"u-bo","computerId":12,"allowed":true}]})");
}

TEST_F(Access, LockedAndDisabledUsersCannotBeEdited) {
  EXPECT_TRUE(state->editable(group(0).users[0]));
  EXPECT_FALSE(state->editable(group(0).users[1]));
  EXPECT_FALSE(state->editable(group(0).users[2]));
  EXPECT_EQ(group(0).users[1].lockedReason, "Own access");
  // Lee's id is the number 7 in the document, and idText holds its text form.
  EXPECT_EQ(group(0).users[1].idText, "7");
}

TEST_F(Access, AFailedSaveBlocksEditsAndAClosingDuringASaveWaits) {
  server.answer("POST", "/api/group-user-access",
                {409, R"({"error":"Access changed since it was loaded."})"});
  // With the answer held, the model stays in its saving state until the release. The count of 2
  // below is the constructor's GET plus this POST, as both use one path.
  server.hold("POST", "/api/group-user-access");
  toggle(0, 0, 1, true);
  state->save();
  ASSERT_TRUE(waitUntil([&] { return count("/api/group-user-access") == 2; }, 10s));
  EXPECT_TRUE(state->saving());
  EXPECT_FALSE(state->editable(group(0).users[0]));
  state->requestClose();
  EXPECT_TRUE(finished.isEmpty());
  server.release("POST", "/api/group-user-access");
  ASSERT_TRUE(waitUntil([&] { return !state->saving(); }, 10s));
  EXPECT_EQ(state->error(), "Access changed since it was loaded.");
  EXPECT_TRUE(state->saveUncertain());
  EXPECT_FALSE(state->canSave());
  EXPECT_FALSE(state->editable(group(0).users[0]));
  EXPECT_TRUE(finished.isEmpty());
  // The close asked for during the save was not kept for later: finished is still empty after the
  // failure, and it takes this second request to report false.
  state->requestClose();
  EXPECT_EQ(finished, QList<bool>{false});
}

TEST(AccessSizes, GridsKeepToTheirRoomAndTablesWidenPerUser) {
  using namespace app::administration;
  // Three rows need 64 + 3 × 52 + 16 = 236, which fits. Fifty would need 2680 and are cut to the
  // 574 available.
  EXPECT_EQ(gridHeight(availableGridHeight(2000), 3), 236);
  EXPECT_EQ(gridHeight(availableGridHeight(700), 50), 574);
  EXPECT_EQ(availableGridHeight(200), 156);
  EXPECT_EQ(tableWidth(900, 10), 1858);
  // Two users need less than the room, so the table keeps the full 900.
  EXPECT_EQ(tableWidth(900, 2), 900);
}

}  // namespace
}  // namespace admin_test
