// The page's ways into administration: "Activity and access" for accounts that
// may manage users, and the fleet's Manage Users button, which opens the one
// window that a sign-out closes again.
#include <standin_account/administration_fixture.h>

#include <QPushButton>

#include "session/glimmerstead_manage_users_window.h"
#include "technician_support.h"

namespace technician_test {
namespace {

using app::models::GlimmersteadManageUsersWindow;

// Checks which accounts are offered the two administration buttons and what a click on each does.
// The fixture builds the page with a recording callback in place of the activity window, so a test
// reads the activity list after a click, while the manage-users window is real and is seen through
// the host's window ids. Each test opens the page before signing in, and waits for the model to be
// idle so that late answers are already applied when it asserts.
class ManageUsersOpeners : public TechnicianPage {
 protected:
  void openWithOpener() {
    app::technician::TechnicianOptions o;
    o.origin = QString::fromStdString(server.origin());
    o.extraCaFile = QString::fromStdString(server.caFile());
    o.hostRoot = hostRoot;
    o.openActivityAndAccess = [this](app::WindowContext&,
                                     std::shared_ptr<app::models::GlimmersteadApi> client, bool admin) {
      activity << QPair<bool, bool>(client == model().client(), admin);
    };
    page = new app::technician::GlimmersteadTechnicianPage(*ctx, o, content);
    page->resize(1000, 700);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  }
  QList<int> subWindows() {
    QList<int> ids = host->windowIds();
    // Id 0 is left out, so an empty list means that no further window is open.
    ids.removeAll(0);
    return ids;
  }
  QList<QPair<bool, bool>> activity;
};

TEST_F(ManageUsersOpeners, AdministratorsOpenTheWindowAndASignOutClosesIt) {
  openWithOpener();
  auto* activityButton = find<QPushButton>("activityAndAccessButton");
  auto* manage = find<QPushButton>("manageUsersButton");
  EXPECT_FALSE(activityButton->isVisibleTo(page));
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(activityButton->isVisibleTo(page));
  activityButton->click();
  EXPECT_EQ(activity, (QList<QPair<bool, bool>>{{true, true}}));
  ASSERT_TRUE(manage->isVisibleTo(page));
  manage->click();
  ASSERT_TRUE(waitUntil([&] { return subWindows().size() == 1 && model().idle(); }, 10s));
  // A second click must reuse the open window; waiting for idle gives a wrongly opened second one
  // time to appear.
  manage->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  EXPECT_EQ(subWindows().size(), 1);
  EXPECT_EQ(GlimmersteadManageUsersWindow::of(*ctx).windowId(), subWindows().value(0));
  model().signOut();
  ASSERT_TRUE(waitUntil([&] { return subWindows().isEmpty() && model().idle(); }, 10s));
  EXPECT_FALSE(GlimmersteadManageUsersWindow::of(*ctx).windowId());
}

TEST_F(ManageUsersOpeners, AGroupManagerGetsGroupActivityAndATechnicianNeither) {
  openWithOpener();
  ASSERT_TRUE(signIn(standin::kFixtureManagerEmail));
  find<QPushButton>("activityAndAccessButton")->click();
  EXPECT_EQ(activity, (QList<QPair<bool, bool>>{{true, false}}));
  model().signOut();
  // Wait until the manager's account is gone, or the next sign-in would start on a page that still
  // has one.
  ASSERT_TRUE(waitUntil([&] { return model().idle() && !model().account(); }, 10s));
  ASSERT_TRUE(signIn(standin::kFixturePausedEmail));
  EXPECT_FALSE(find<QPushButton>("activityAndAccessButton")->isVisibleTo(page));
  EXPECT_FALSE(find<QPushButton>("manageUsersButton")->isVisibleTo(page));
}

}  // namespace
}  // namespace technician_test
