// The fleet view on the account stand-in's fixture: searching and filtering,
// connecting, this computer refused, renaming and removing a computer.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "features/technician/view/computer_list.h"
#include "features/technician/view/fleet_view.h"
#include "kit/widgets/overlay.h"
#include "session/launch_url.h"
#include "technician_support.h"

namespace technician_test {
namespace {

using app::technician::ComputerCell;

class FleetPage : public TechnicianPage {
 protected:
  void signedIn(const char* email = standin::kFixtureEmail) {
    open();
    ASSERT_TRUE(signIn(email));
    ASSERT_TRUE(waitUntil([&] { return list()->model().rowCount() == 8; }, 10s));
  }
  app::technician::ComputerList* list() { return page->fleet()->list(); }
  // Reads the list's own model, so the IDs are those left after filtering and in the order shown,
  // unlike model().computers().
  QStringList ids() {
    QStringList out;
    for (int i = 0; i < list()->model().rowCount(); ++i) out << list()->model().at(i).id;
    return out;
  }
  void click(const QString& id, ComputerCell cell) {
    const QRect rect = list()->cellRect(id, cell);
    ASSERT_FALSE(rect.isEmpty()) << id.toStdString();
    // Item views take mouse events on their viewport, so the click goes there and not to the view
    // itself. An empty rectangle has no point to click, hence the check above.
    QTest::mouseClick(list()->view()->viewport(), Qt::LeftButton, {}, rect.center());
  }
  QMenu* menuOf(const QString& id) {
    click(id, ComputerCell::more);
    return page->fleet()->openMenu();
  }
  // A missing menu and a missing entry both give null. A test that expects an entry to be absent
  // must therefore first make sure that the menu opened.
  QAction* entry(QMenu* menu, const QString& action) {
    return menu ? menu->findChild<QAction*>("computer-action-" + action) : nullptr;
  }
  // Chooses the entry of the computer's menu, as a click on it does.
  void choose(const QString& id, const QString& action) {
    QMenu* menu = menuOf(id);
    QAction* a = entry(menu, action);
    ASSERT_TRUE(a) << action.toStdString();
    // The entry is looked up while the menu is open and triggered once it has closed, so a dialog
    // it brings up does not meet a popup still on screen.
    menu->close();
    a->trigger();
  }
  // The dialog on top and one of its buttons.
  QWidget* dialog() {
    const QStringList tags = ctx->dialogManager().tags();
    return tags.isEmpty() ? nullptr : ctx->dialogManager().dialogOf(tags.last());
  }
  QPushButton* button(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // A stand-in Host on this Mac whose agent names the peer ID.
  void installHost(const QString& velmoranId) {
    const QString macos = hostRoot + "/Applications/GlimmersteadHost.app/Contents/MacOS";
    QDir().mkpath(macos);
    QFile agent(macos + "/ostlerwick-agent");
    ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
    agent.write("#!/bin/sh\necho '{\"enrolled\":true,\"velmoranId\":\"" + velmoranId.toUtf8() + "\"}'\n");
    // The script must be flushed to disk and made executable before anything can start it. It
    // prints the same JSON whatever arguments it gets.
    agent.close();
    agent.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Searches from the newest request backwards and gives null if the path was not asked for. The
  // result points into lastRequest, so the next successful call overwrites what an earlier pointer
  // shows.
  const standin::AccountRequest* last(const std::string& path) {
    const auto all = server.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->path == path) {
        lastRequest = *it;
        return &lastRequest;
      }
    return nullptr;
  }
  standin::AccountRequest lastRequest;
};

TEST_F(FleetPage, SearchGroupsAndOnlineOnlyFilterTheListLive) {
  signedIn();
  auto* search = find<QLineEdit>("fleetSearch");
  auto* summary = find<QLabel>("fleetSummary");
  EXPECT_TRUE(summary->text().endsWith(QStringLiteral(" online \u00b7 8 enrolled")))
      << summary->text().toStdString();
  // The rows are checked right after the keys without waiting, so the filter has to act within the
  // key event itself.
  QTest::keyClicks(search, "studio");
  EXPECT_EQ(ids(), QStringList{"dev-studio"});
  EXPECT_EQ(summary->text(), QStringLiteral("Showing 1 results for \u201cstudio\u201d"));
  search->clear();
  EXPECT_EQ(ids().size(), 8);

  auto* groups = find<QToolButton>("groupFilterButton");
  EXPECT_EQ(groups->text(), "Groups (2/2)");
  groups->click();
  QMenu* menu = page->fleet()->groupMenu();
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
  QAction* office = menu->findChild<QAction*>("group-filter-g-office");
  ASSERT_TRUE(office);
  // A real click at the entry's place, because a QMenu normally closes on one. Calling trigger()
  // would not show whether this menu stays open.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(office).center());
  EXPECT_TRUE(menu->isVisible()) << "the menu stays open while groups are ticked";
  EXPECT_EQ(groups->text(), "Groups (1/2)");
  for (const QString& id : ids()) EXPECT_NE(id, "dev-front-desk");
  menu->findChild<QAction*>("group-filter-deselect-all")->trigger();
  EXPECT_EQ(groups->text(), "Groups (0/2)");
  // With both groups unticked nothing is left, not even a computer that belongs to neither.
  EXPECT_TRUE(ids().isEmpty());
  EXPECT_EQ(find<QLabel>("computer-list-empty")->text(), "No computers match your filters.");
  menu->findChild<QAction*>("group-filter-select-all")->trigger();
  EXPECT_EQ(ids().size(), 8);
  menu->close();

  find<QCheckBox>("showOnlineOnly")->click();
  EXPECT_FALSE(ids().contains("dev-laptop")) << "never checked in";
  EXPECT_TRUE(ids().contains("dev-front-desk"));
}

TEST_F(FleetPage, ConnectAsksForALaunchUrlAndHandsItToTheLinkHandler) {
  signedIn();
  click("dev-front-desk", ComputerCell::connect);
  ASSERT_TRUE(waitUntil([&] { return model().idle() && launched.size() == 1; }, 10s));
  const auto* request = last("/api/devices/dev-front-desk/connect");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, R"({"mode":"desktop"})");
  // The last argument is false for this desktop launch and true for the file transfer launch
  // further down.
  EXPECT_TRUE(app::models::launchUrlFits(launched[0], "418203557", false)) << launched[0].toStdString();

  // Transfer File asks for a file-transfer grant.
  QAction* files = entry(menuOf("dev-front-desk"), "files");
  ASSERT_TRUE(files && files->isEnabled());
  page->fleet()->openMenu()->close();
  files->trigger();
  ASSERT_TRUE(waitUntil([&] { return model().idle() && launched.size() == 2; }, 10s));
  EXPECT_EQ(last("/api/devices/dev-front-desk/connect")->body, R"({"mode":"files"})");
  EXPECT_TRUE(app::models::launchUrlFits(launched[1], "418203557", true));

  // A link handler that takes nothing is an error on the page.
  launchWorks = false;
  click("dev-front-desk", ComputerCell::connect);
  // The handler still records the URL when it reports failure, so the third launch is counted
  // although no viewer opened.
  ASSERT_TRUE(waitUntil([&] { return model().idle() && launched.size() == 3; }, 10s));
  EXPECT_EQ(model().errorLine(), "The remote viewer could not be opened. Please try again.");

  // A paused Host offers no connection.
  const std::size_t asked = count("/api/devices/dev-build/connect");
  click("dev-build", ComputerCell::connect);
  // The model may be idle from the start, so this wait proves little; the unchanged request count
  // is the real check.
  EXPECT_TRUE(waitUntil([&] { return model().idle(); }));
  EXPECT_EQ(count("/api/devices/dev-build/connect"), asked);
}

TEST_F(FleetPage, ThisComputerShowsAsSuchAndIsRefused) {
  installHost("284615937");
  signedIn();
  // The agent is asked in the background. Until its ID has arrived, the page cannot tell that
  // dev-this-mac is the computer it runs on.
  ASSERT_TRUE(waitUntil([&] { return !model().localIdentity().isEmpty(); }, 10s));
  QMenu* menu = menuOf("dev-this-mac");
  ASSERT_TRUE(entry(menu, "files"));
  EXPECT_FALSE(entry(menu, "files")->isEnabled());
  menu->close();
  click("dev-this-mac", ComputerCell::connect);
  EXPECT_TRUE(waitUntil([&] { return model().idle(); }));
  QJsonObject mine;
  for (const QJsonValue& v : model().computers())
    if (v["id"] == "dev-this-mac") mine = v.toObject();
  // Goes past the view, where the click had no effect, to the model, which has to refuse with an
  // error line. The request count below covers both attempts.
  model().connectComputer(mine);
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().errorLine(); }, 10s));
  EXPECT_EQ(model().errorLine(), "This is your computer. Connect from a different computer.");
  EXPECT_EQ(count("/api/devices/dev-this-mac/connect"), 0u);
  EXPECT_TRUE(launched.isEmpty());
  // The window manager's guard refuses it too.
  std::optional<std::optional<QString>> refusal;
  // The outer optional tells whether the coroutine has finished, the inner one whether it refused.
  // A finished check without a refusal would be a set outer value holding an empty inner one. The
  // lambda is named because the coroutine uses its captures until it ends.
  auto guard = [&]() -> QCoro::Task<void> {
    refusal =
        co_await model().localHost().requireOtherComputer("284615937/r@" + app::kServiceHost + ":21216");
  };
  auto running = guard();
  ASSERT_TRUE(waitUntil([&] { return refusal.has_value(); }, 10s));
  EXPECT_EQ(*refusal, "This is your computer. Use a Viewer on another computer to control it.");
}

TEST_F(FleetPage, RenameKeepsTheDialogForBlanksAndReachesTheServer) {
  signedIn();
  choose("dev-front-desk", "rename");
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  QWidget* d = dialog();
  auto* field = d->findChild<QLineEdit*>();
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "Front desk");
  EXPECT_EQ(field->maxLength(), 100);
  field->setText("   ");
  button(d, "Save")->click();
  // Comparing pointers shows that the same dialog stayed open and was not closed and replaced.
  EXPECT_EQ(dialog(), d) << "a blank name keeps the dialog open";
  field->setText("  Reception  ");
  button(d, "Save")->click();
  // One request in all: the blank name sent none, and the second went out with its outer blanks
  // trimmed.
  ASSERT_TRUE(
      waitUntil([&] { return model().idle() && count("/api/devices/dev-front-desk/rename") == 1; }, 10s));
  EXPECT_EQ(last("/api/devices/dev-front-desk/rename")->body, R"({"name":"Reception"})");
  EXPECT_EQ(dialog(), nullptr);
  // The new name is sent as "name" and comes back as siteName in the fleet, which may be read
  // again after the rename request itself.
  ASSERT_TRUE(waitUntil([&] {
    for (const QJsonValue& v : model().computers())
      if (v["id"] == "dev-front-desk") return v["siteName"] == "Reception";
    return false;
  }));
}

TEST_F(FleetPage, DeleteIsForAdministratorsAndRevokesAfterTheQuestion) {
  signedIn();
  choose("dev-laptop", "delete");
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  auto* question = dialog()->findChild<QLabel*>("deleteQuestion");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->text(),
            "Remove    and revoke its access? The Host must be enrolled again to reconnect. "
            "Activity records are retained.");
  button(dialog(), "Cancel")->click();
  EXPECT_TRUE(waitUntil([&] { return model().idle() && dialog() == nullptr; }));
  // Cancel must end the action without a request; the model going idle is not enough to show that.
  EXPECT_EQ(count("/api/devices/dev-laptop/revoke"), 0u);

  choose("dev-laptop", "delete");
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  button(dialog(), "Delete")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().computers().size() == 7; }, 10s));
  EXPECT_EQ(last("/api/devices/dev-laptop/revoke")->body, "{}");
  EXPECT_FALSE(ids().contains("dev-laptop"));
}

TEST_F(FleetPage, WithoutTheAdministratorRoleNothingIsRemoved) {
  open();
  // The first sign-in is expected to stop short, as this account still needs its code. That is why
  // signedIn(), which asserts success at once, cannot be used here.
  ASSERT_FALSE(signIn(standin::kFixtureTwoStepEmail));
  model().setCode(QString::fromLatin1(standin::kFixtureTwoStepCode));
  model().signIn();
  ASSERT_TRUE(waitUntil([&] { return model().idle() && list()->model().rowCount() == 8; }, 10s));
  QMenu* menu = menuOf("dev-laptop");
  ASSERT_TRUE(menu);
  // The two-step account holds no capabilities in the fixture.
  EXPECT_FALSE(entry(menu, "delete"));
  EXPECT_FALSE(entry(menu, "rename"));
  menu->close();
  QJsonObject laptop;
  for (const QJsonValue& v : model().computers())
    if (v["id"] == "dev-laptop") laptop = v.toObject();
  // The menu lacks the entry, so the action is put to the model directly; it must end without even
  // asking the question.
  model().deviceAction("delete", laptop);
  EXPECT_TRUE(waitUntil([&] { return model().idle(); }));
  EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace technician_test
