// The per-computer dialogs on the account stand-in's fixture: approving a
// Host update, waking a PC with packets that really go out, the WAN address,
// and choosing groups with a group created on the spot.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUdpSocket>

#include <nlohmann/json.hpp>

#include "features/technician/model/wake.h"
#include "features/technician/view/computer_list.h"
#include "features/technician/view/fleet_view.h"
#include "kit/widgets/overlay.h"
#include "technician_support.h"

namespace technician_test {
namespace {

using app::technician::ComputerCell;

// Drives the per-computer dialogs and checks three sides at once: what the dialog shows, what the
// account server received and what the computer list reads afterwards. A test signs in, opens a
// dialog through the row's menu or by running the action directly, waits for it by object name,
// then works on child widgets found the same way. Server answers can be held, scripted and
// released, which lets a test fix the order in which replies arrive. The page's clock and the
// server's clock are moved separately, so a test decides when a poll falls due and what the server
// then has to report.
class ComputerDialogs : public TechnicianPage {
 protected:
  // Waits for all eight rows, because the helpers below look computers up in the loaded list. A
  // failed ASSERT in a helper returns from the helper only; the test body goes on with the failure
  // recorded.
  void signedIn() {
    open();
    ASSERT_TRUE(signIn());
    ASSERT_TRUE(waitUntil([&] { return list()->model().rowCount() == 8; }, 10s));
  }
  app::technician::ComputerList* list() { return page->fleet()->list(); }
  // Goes the way a user does: clicks the centre of the row's "more" cell, then finds the action in
  // the opened menu by its object name. The cell needs a non-empty rectangle.
  void choose(const QString& id, const QString& action) {
    const QRect rect = list()->cellRect(id, ComputerCell::more);
    ASSERT_FALSE(rect.isEmpty());
    QTest::mouseClick(list()->view()->viewport(), Qt::LeftButton, {}, rect.center());
    QMenu* menu = page->fleet()->openMenu();
    ASSERT_TRUE(menu);
    QAction* a = menu->findChild<QAction*>("computer-action-" + action);
    ASSERT_TRUE(a) << action.toStdString();
    // The popup is closed before the action runs, so the dialog does not open while a menu still
    // holds the input.
    menu->close();
    a->trigger();
  }
  // GET requests of the path so far.
  std::size_t reads(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "GET" && r.path == path;
    return n;
  }
  // The action as the menu runs it, for rows scrolled out of view.
  void act(const QString& id, const QString& action) { model().deviceAction(action, record(id)); }
  // The last tag belongs to the dialog on top; null means that no dialog is open, which the tests
  // use to wait for closing.
  QWidget* dialog() {
    const QStringList tags = ctx->dialogManager().tags();
    return tags.isEmpty() ? nullptr : ctx->dialogManager().dialogOf(tags.last());
  }
  // The result of the wait is ignored on purpose: the dialog is fetched and compared again, so a
  // timeout or another dialog on top gives null for the caller to assert on.
  QWidget* dialogNamed(const char* name) {
    waitUntil([&] { return dialog() && dialog()->objectName() == QLatin1String(name); }, 10s);
    QWidget* d = dialog();
    return d && d->objectName() == QLatin1String(name) ? d : nullptr;
  }
  // Accepts a null dialog and passes null on. The search covers nested children and also gives
  // null when the name exists on a widget of another type.
  template <class W>
  W* in(QWidget* d, const QString& name) {
    return d ? d->findChild<W*>(name) : nullptr;
  }
  // A hidden label reads as empty, so one isEmpty() check covers both "no text" and "not shown".
  // Visibility is taken relative to the dialog, so it does not matter whether the dialog's own
  // window is on screen.
  QString text(QWidget* d, const QString& name) {
    auto* label = in<QLabel>(d, name);
    return label && label->isVisibleTo(d) ? label->text() : QString();
  }
  QPushButton* button(QWidget* d, const QString& label) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
      if (b->text() == label) return b;
    return nullptr;
  }
  // Searches from the newest request backwards, so after a retry the latest body is compared. The
  // request is returned by value because the list it comes from is local.
  std::optional<standin::AccountRequest> last(const std::string& method, const std::string& path) {
    const auto all = server.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->method == method && it->path == path) return *it;
    return std::nullopt;
  }
  // An unknown id gives an empty object, on which contains() is false and value() is undefined, so
  // lookups on the result need no extra check.
  QJsonObject record(const QString& id) {
    for (const QJsonValue& v : model().computers())
      if (v["id"] == id) return v.toObject();
    return {};
  }
  QString statusOf(const QString& id) {
    for (int i = 0; i < list()->model().rowCount(); ++i)
      if (list()->model().at(i).id == id) return list()->model().statusAt(i);
    return {};
  }
  // Waits for the next datagram on the socket.
  QByteArray datagram(QUdpSocket& socket) {
    // A timeout gives an empty array, which cannot equal a wake packet, so the comparison in the
    // test fails instead of blocking.
    if (!waitUntil([&] { return socket.hasPendingDatagrams(); }, 10s)) return {};
    return socket.receiveDatagram().data();
  }
  // Builds the standard wake packet: six 0xFF bytes, then the hardware address sixteen times. With
  // a six-byte address that is 6 + 6 × 16 = 102 bytes.
  static QByteArray magic(const QByteArray& mac) {
    return QByteArray(6, char(0xFF)) + QByteArray::fromHex(mac).repeated(16);
  }
};

TEST_F(ComputerDialogs, ApprovingAHostUpdateClosesWithTrueAndTheRowReadsUpdating) {
  signedIn();
  choose("dev-front-desk", "update");
  QWidget* d = dialogNamed("hostUpdateDialog");
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return text(d, "hostUpdateStatus") == "A Host update is available."; }, 10s));
  EXPECT_EQ(text(d, "hostUpdateInstalled"), "Installed version: 0.3.18");
  EXPECT_EQ(text(d, "hostUpdateLatest"), "Latest version: 0.3.20");

  // A read whose answer comes while the approval is out is not applied.
  server.hold("GET", "/api/devices/dev-front-desk/update");
  // Opening the dialog has already caused reads, so the test counts from here and expects exactly
  // one more.
  const std::size_t before = reads("/api/devices/dev-front-desk/update");
  clock->advance(5s);
  // The held read has to reach the server before the approval is clicked; otherwise there would be
  // no older answer to arrive late.
  ASSERT_TRUE(waitUntil([&] { return reads("/api/devices/dev-front-desk/update") == before + 1; }, 10s));
  // This answer says the Host is current. If the dialog applied it, the status line checked below
  // would change.
  server.answer("GET", "/api/devices/dev-front-desk/update", {200, R"({"isCurrent":true})"});
  // Holding the approval keeps the dialog in its "Starting…" state while the late read and the
  // next tick are tried.
  server.hold("POST", "/api/devices/dev-front-desk/update");
  auto* approve = in<QPushButton>(d, "hostUpdateApprove");
  approve->click();
  EXPECT_EQ(approve->text(), "Starting…");
  EXPECT_FALSE(approve->isEnabled());
  server.release("GET", "/api/devices/dev-front-desk/update");
  ASSERT_TRUE(waitUntil([&] { return !dialog() || !in<QPushButton>(d, "hostUpdateApprove")->isEnabled(); }));
  clock->advance(5s);  // skipped: the approval is out
  // The page's own refresh of that tick ends first: its answer would replace the row.
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  // Still one read more than before, which shows that the second five-second tick sent none for
  // this dialog.
  EXPECT_EQ(reads("/api/devices/dev-front-desk/update"), before + 1);
  EXPECT_EQ(text(d, "hostUpdateStatus"), "A Host update is available.");
  server.release("POST", "/api/devices/dev-front-desk/update");

  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }, 10s));
  // The approval names the build that was on offer, so the server can tell whether the offer still
  // stands.
  EXPECT_EQ(last("POST", "/api/devices/dev-front-desk/update")->body, R"({"action":"install","build":320})");
  ASSERT_TRUE(waitUntil([&] { return statusOf("dev-front-desk") == "Updating"; }, 10s));
  EXPECT_EQ(record("dev-front-desk").value("hostUpdate").toObject().value("phase"), "queued");
}

// Covers two failures in one dialog: an approval the server refuses, which leaves the button
// usable, and a later failed read, which takes the offer away.
TEST_F(ComputerDialogs, AWrongBuildIsRefusedAndAFailedReadEmptiesTheDialog) {
  signedIn();
  server.answer("GET", "/api/devices/dev-laptop/update",
                {200, R"({"online":false,"available":{"version":"0.3.20","build":319}})"});
  choose("dev-laptop", "update");
  QWidget* d = dialogNamed("hostUpdateDialog");
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return in<QPushButton>(d, "hostUpdateApprove")->isVisibleTo(d); }, 10s));
  EXPECT_TRUE(text(d, "hostUpdateInstalled").startsWith("Last known installed version: "));
  EXPECT_TRUE(text(d, "hostUpdateNote").startsWith("This computer is offline."));
  // Only the dialog still holds build 319 now. With the scripted read gone, the approval is judged
  // against the server's own data, and that build is refused.
  server.unanswer("GET", "/api/devices/dev-laptop/update");
  in<QPushButton>(d, "hostUpdateApprove")->click();
  ASSERT_TRUE(waitUntil([&] { return !text(d, "hostUpdateError").isEmpty(); }, 10s));
  EXPECT_EQ(text(d, "hostUpdateError"), "This update is no longer available. Refresh and try again.");
  EXPECT_TRUE(in<QPushButton>(d, "hostUpdateApprove")->isEnabled());

  server.answer("GET", "/api/devices/dev-laptop/update", {500, R"({"error":"x"})"});
  clock->advance(5s);
  ASSERT_TRUE(waitUntil([&] { return text(d, "hostUpdateStatus") == "Could not check for updates."; }, 10s));
  EXPECT_EQ(text(d, "hostUpdateError"), "The request could not be completed. Refresh and try again.");
  EXPECT_FALSE(in<QPushButton>(d, "hostUpdateApprove")->isVisibleTo(d));
  in<QPushButton>(d, "hostUpdateClose")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  // A missing entry and a null one both pass: neither the refusal nor the failed read may leave
  // update state on the row.
  EXPECT_FALSE(record("dev-laptop").contains("hostUpdate") &&
               !record("dev-laptop").value("hostUpdate").isNull());
}

TEST_F(ComputerDialogs, WakeSendsRealPacketsAndTheSleepingPcChecksIn) {
  // Port 0 lets the system pick free ports, so they are known only after binding. One socket plays
  // the router, its port typed into the dialog; the other receives the helper's broadcast, its
  // port given to the server.
  QUdpSocket router, broadcast;
  ASSERT_TRUE(router.bind(QHostAddress::AnyIPv4, 0));
  ASSERT_TRUE(broadcast.bind(QHostAddress::AnyIPv4, 0));
  server.setWakeHelperPort(broadcast.localPort());
  signedIn();
  choose("dev-laptop", "wake");
  QWidget* d = dialogNamed("wakeDialog");
  ASSERT_TRUE(d);
  auto* port = in<QLineEdit>(d, "wake-router-port");
  auto* viaRouter = in<QPushButton>(d, "wake-attempt-router");
  auto* viaHelper = in<QPushButton>(d, "wake-attempt-helper");
  ASSERT_TRUE(waitUntil([&] { return viaRouter->isEnabled(); }, 10s));
  EXPECT_EQ(port->text(), "9");
  EXPECT_TRUE(viaHelper->isEnabled()) << "the front desk shares the WAN address";

  // An options read that returns after an attempt started is dropped.
  server.hold("GET", "/api/devices/dev-laptop/wake/options");
  clock->advance(3s);
  ASSERT_TRUE(waitUntil([&] { return server.count("/api/devices/dev-laptop/wake/options") == 2; }, 10s));
  // The held read would report the PC online. It is released only after the attempt has started,
  // so applying it would show the online label.
  server.answer("GET", "/api/devices/dev-laptop/wake/options", {200, R"({"online":true})"});
  // The field starts with 9, so typing without clearing it would append: port 50000 would become
  // 950000, which is out of range.
  port->clear();
  QTest::keyClicks(port, QString::number(router.localPort()));
  viaRouter->click();
  EXPECT_EQ(viaRouter->text(), "Sending…");
  server.release("GET", "/api/devices/dev-laptop/wake/options");
  auto* wake = d->findChild<app::technician::WakeModel*>("wakeModel");
  // Both conditions matter: the late read must have ended and the attempt must be answered before
  // the labels say anything about the dropped answer.
  ASSERT_TRUE(waitUntil([&] { return !wake->loading() && !wake->inFlight(); }, 10s));
  EXPECT_EQ(viaRouter->text(), "Waiting for PC…");
  EXPECT_FALSE(in<QLabel>(d, "wakeOnline")->isVisibleTo(d)) << "the late answer was dropped";
  server.unanswer("GET", "/api/devices/dev-laptop/wake/options");
  EXPECT_EQ(last("POST", "/api/devices/dev-laptop/wake/attempts")->body,
            R"({"method":"router","port":)" + std::to_string(router.localPort()) + "}");

  // Two seconds on the server's clock the packet goes out to the site's address.
  server.setTime(kStart + 2000);
  // The server's time makes the packet due; the page's own clock has to move as well, by the
  // three-second poll interval, for the dialog to read the new state.
  clock->advance(3s);
  EXPECT_EQ(datagram(router), magic("5254006c6170"));
  ASSERT_TRUE(
      waitUntil([&] { return text(d, "wake-status-router").startsWith("Wake packets were sent."); }, 10s));
  EXPECT_TRUE(text(d, "wakeDelivery-router").contains("52:54:00:6c:61:70: sent"));
  EXPECT_EQ(viaRouter->text(), "Waiting for PC…");
  EXPECT_FALSE(viaRouter->isEnabled());

  // The helper broadcasts on the target's network.
  viaHelper->click();
  ASSERT_TRUE(waitUntil([&] { return !wake->inFlight(); }, 10s));
  // The helper attempt was made at server time +2000, so +4000 is again two seconds after the
  // click.
  server.setTime(kStart + 4000);
  clock->advance(3s);
  EXPECT_EQ(datagram(broadcast), magic("5254006c6170"));
  ASSERT_TRUE(
      waitUntil([&] { return text(d, "wakeDelivery-helper").contains("Front desk — Packets sent"); }, 10s));
  EXPECT_TRUE(text(d, "wakeDelivery-helper").contains("127.0.0.1/8 → 52:54:00:6c:61:70: sent"));

  // The woken PC checks in: the dialog says so, and closing it refreshes the list.
  server.setTime(kStart + 6500);
  clock->advance(3s);
  ASSERT_TRUE(waitUntil([&] { return in<QLabel>(d, "wakeOnline")->isVisibleTo(d); }, 10s));
  EXPECT_FALSE(in<QPushButton>(d, "wake-attempt-helper")->isEnabled());
  in<QAbstractButton>(d, "wake-close")->click();
  // Closing starts a list refresh, so the test waits for the model to be idle before it reads the
  // record.
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && model().idle(); }, 10s));
  EXPECT_TRUE(model().online(record("dev-laptop")));
}

TEST_F(ComputerDialogs, WakeRefusalsAndTheHelperChooser) {
  signedIn();
  choose("dev-laptop", "wake");
  QWidget* d = dialogNamed("wakeDialog");
  ASSERT_TRUE(d);
  auto* viaRouter = in<QPushButton>(d, "wake-attempt-router");
  ASSERT_TRUE(waitUntil([&] { return viaRouter->isEnabled(); }, 10s));
  auto* port = in<QLineEdit>(d, "wake-router-port");
  // Each value breaks the rule differently: 8 lies between the two allowed low ports, 65536 is one
  // above the top of the range and 9x is not a number.
  for (const char* bad : {"8", "65536", "9x"}) {
    port->clear();
    QTest::keyClicks(port, bad);
    EXPECT_FALSE(viaRouter->isEnabled()) << bad;
    EXPECT_EQ(text(d, "wakePortError"), "Use 7, 9, or 1024–65535") << bad;
  }
  // A later answer leaves an edited port alone.
  clock->advance(3s);
  ASSERT_TRUE(
      waitUntil([&] { return server.count("/api/devices/dev-laptop/wake/options") >= 2 && model().idle(); }));
  EXPECT_EQ(port->text(), "9x");

  // A refused attempt says no packet was confirmed.
  server.answer("POST", "/api/devices/dev-laptop/wake/attempts", {429, R"({"error":"x"})"});
  // The port field still holds 9x: a bad router port does not block the helper method.
  in<QPushButton>(d, "wake-attempt-helper")->click();
  ASSERT_TRUE(waitUntil([&] { return !text(d, "wakeError").isEmpty(); }, 10s));
  EXPECT_EQ(text(d, "wakeError"),
            "No wake packet was confirmed sent. Too many attempts. Please wait a minute and try again.");
  server.unanswer("POST", "/api/devices/dev-laptop/wake/attempts");

  // The chooser: only eligible candidates tick; the choice lists them instead.
  in<QPushButton>(d, "wake-manual")->click();
  QWidget* chooser = dialogNamed("wakeChooserDialog");
  ASSERT_TRUE(chooser);
  auto* till = in<QCheckBox>(chooser, "wake-helper-dev-till");
  auto* warehouse = in<QCheckBox>(chooser, "wake-helper-dev-warehouse");
  ASSERT_TRUE(till && warehouse);
  EXPECT_FALSE(till->isEnabled());
  auto* save = in<QPushButton>(chooser, "wake-helper-save");
  EXPECT_FALSE(save->isEnabled());
  warehouse->click();
  // Looked up again after the tick, so the check reads the button the chooser holds now.
  save = in<QPushButton>(chooser, "wake-helper-save");
  EXPECT_EQ(save->text(), "Use selected PCs (1)");
  QTest::keyClicks(in<QLineEdit>(chooser, "wake-helper-search"), "office");
  // The search removes rows that do not match, yet the choice survives: the attempt below still
  // names dev-warehouse.
  EXPECT_FALSE(in<QCheckBox>(chooser, "wake-helper-dev-warehouse"));
  save->click();
  ASSERT_TRUE(waitUntil([&] { return text(d, "wakeHelpersHeading") == "Manually selected PCs:"; }, 10s));
  auto* viaHelper = in<QPushButton>(d, "wake-attempt-helper");
  ASSERT_TRUE(viaHelper->isEnabled());
  // The refused attempt above is already counted, so the new one is measured from here.
  const std::size_t attempts = server.count("/api/devices/dev-laptop/wake/attempts");
  viaHelper->click();
  ASSERT_TRUE(
      waitUntil([&] { return server.count("/api/devices/dev-laptop/wake/attempts") == attempts + 1; }, 10s));
  EXPECT_EQ(last("POST", "/api/devices/dev-laptop/wake/attempts")->body,
            R"({"method":"helper","helperIds":["dev-warehouse"]})");
}

TEST_F(ComputerDialogs, WanIpShowsTheAddressCopiesItAndSaysWhenNoneIsRecorded) {
  signedIn();
  choose("dev-front-desk", "wan-ip");
  QWidget* d = dialogNamed("wanIpDialog");
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return !text(d, "wan-ip-address").isEmpty(); }, 10s));
  EXPECT_EQ(text(d, "wan-ip-address"), "203.0.113.24");
  EXPECT_TRUE(text(d, "wanIpOffline").isEmpty()) << "online now";
  EXPECT_TRUE(text(d, "wanIpReported").startsWith("Last reported: "));
  in<QAbstractButton>(d, "wanIpCopy")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "203.0.113.24");
  button(d, "OK")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));

  act("dev-scanner", "wan-ip");
  d = dialogNamed("wanIpDialog");
  // The dialog pointer needs no assert of its own: text() gives an empty string for null, and this
  // wait would then fail.
  ASSERT_TRUE(waitUntil([&] { return text(d, "wanIpText").startsWith("No WAN IP is recorded yet."); }, 10s));
  EXPECT_TRUE(text(d, "wanIpReported").isEmpty());
  EXPECT_EQ(server.count("/api/devices/dev-scanner/wan-ip"), 1u);
}

TEST_F(ComputerDialogs, GroupsSaveInTickOrderWithACreatedGroupAppendedTicked) {
  signedIn();
  act("dev-scanner", "groups");
  QWidget* d = dialogNamed("deviceGroupsDialog");
  ASSERT_TRUE(d);
  auto* confirm = in<QPushButton>(d, "deviceGroupsConfirm");
  EXPECT_EQ(text(d, "deviceGroupsEmpty"), "Select at least one group.");
  EXPECT_FALSE(confirm->isEnabled());
  // Site is ticked before office, and the saved ids at the end must keep that order.
  in<QCheckBox>(d, "group-g-site")->click();
  in<QCheckBox>(d, "group-g-office")->click();
  EXPECT_TRUE(confirm->isEnabled());

  // Add Group: users go out in the order they were ticked.
  in<QPushButton>(d, "deviceGroupsAdd")->click();
  QWidget* create = dialogNamed("createGroupDialog");
  ASSERT_TRUE(create);
  auto* users = in<QListWidget>(create, "createGroupUsers");
  ASSERT_TRUE(waitUntil([&] { return users->count() == 4; }, 10s));
  auto* save = in<QPushButton>(create, "createGroupSave");
  save->click();
  EXPECT_EQ(text(create, "createGroupError"), "Enter a group name and choose its users or a group to copy.");
  auto tick = [&](const QString& name) {
    for (int i = 0; i < users->count(); ++i)
      if (users->item(i)->text().startsWith(name)) users->item(i)->setCheckState(Qt::Checked);
  };
  tick("Cyd");
  tick("Ada");
  // The outer blanks are there to be trimmed: the request must carry "Night shift".
  in<QLineEdit>(create, "createGroupName")->setText("  Night shift ");
  save->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == d; }, 10s));
  const auto made = last("POST", "/api/admin/groups");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->body, R"({"name":"Night shift","deviceIds":["dev-scanner"],"userIds":["u-cyd","u-ada"]})");
  QCheckBox* created = nullptr;
  // The new group's id comes from the server, so its checkbox is found by label instead of object
  // name.
  ASSERT_TRUE(waitUntil([&] {
    for (QCheckBox* b : d->findChildren<QCheckBox*>())
      if (b->text() == "Night shift") created = b;
    return created != nullptr;
  }));
  EXPECT_TRUE(created->isChecked());

  in<QPushButton>(d, "deviceGroupsConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr && model().idle(); }, 10s));
  const nlohmann::json saved = nlohmann::json::parse(last("POST", "/api/devices/dev-scanner/groups")->body);
  ASSERT_EQ(saved["groupIds"].size(), 3u);
  EXPECT_EQ(saved["groupIds"][0], "g-site");
  EXPECT_EQ(saved["groupIds"][1], "g-office");
  // Object names have the form "group-" plus the id, so dropping six characters turns
  // "group-g-site" into "g-site".
  EXPECT_EQ(saved["groupIds"][2], created->objectName().mid(6).toStdString());
}

TEST_F(ComputerDialogs, CreateGroupInheritsAndRefusesDuplicatesAndAnswersWithoutAnId) {
  signedIn();
  server.answer("GET", "/api/devices/dev-front-desk/groups",
                {200, R"({"groups":[{"id":"g-office","name":"Office","selected":true}]})"});
  choose("dev-front-desk", "groups");
  QWidget* d = dialogNamed("deviceGroupsDialog");
  ASSERT_TRUE(d);
  EXPECT_FALSE(in<QCheckBox>(d, "group-g-office")->isEnabled()) << "a single group stays as it was read";
  in<QPushButton>(d, "deviceGroupsAdd")->click();
  QWidget* create = dialogNamed("createGroupDialog");
  ASSERT_TRUE(create);
  auto* choice = in<QComboBox>(create, "createGroupCopyFrom");
  ASSERT_TRUE(waitUntil([&] { return choice->count() == 2; }, 10s));
  in<QRadioButton>(create, "createGroupInherit")->click();
  // Differs from the existing "Office" only in case, and the server must still call it a
  // duplicate.
  in<QLineEdit>(create, "createGroupName")->setText("office");
  auto* save = in<QPushButton>(create, "createGroupSave");
  save->click();
  EXPECT_EQ(text(create, "createGroupError"), "Enter a group name and choose its users or a group to copy.");
  choice->setCurrentIndex(1);
  // Setting the index in code does not emit activated(), which Qt keeps for a user's choice, so
  // the signal is sent by hand.
  emit choice->activated(1);
  save->click();
  ASSERT_TRUE(waitUntil(
      [&] { return text(create, "createGroupError") == "A group with that name already exists."; }, 10s));
  EXPECT_EQ(last("POST", "/api/admin/groups")->body,
            R"({"name":"office","deviceIds":["dev-front-desk"],"inheritGroupId":"g-site"})");

  // The request succeeds but the id is a number, not a string. The dialog must not treat the group
  // as made, and it stays open.
  server.answer("POST", "/api/admin/groups", {200, R"({"id":7})"});
  save->click();
  ASSERT_TRUE(waitUntil(
      [&] {
        return text(create, "createGroupError") ==
               "Could not confirm the new group. Refresh groups before retrying.";
      },
      10s));
  EXPECT_TRUE(save->isEnabled());
  button(create, "Cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return dialog() == d; }));
  // Still the one group that was read: neither failed attempt added a checkbox.
  EXPECT_EQ(d->findChildren<QCheckBox*>().size(), 1);
}

}  // namespace
}  // namespace technician_test
