// Host invitations on the account stand-in: the group preselected, the days
// the dialog takes, the link made and copied, and the history's rows as the
// server's clock and its installs change them, with a revoke that reloads.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include "features/technician/model/host_invites.h"
#include "features/technician/view/host_invites_view.h"
#include "features/technician/view/technician_settings_dialog.h"
#include "sharing_support.h"

namespace technician_test {
namespace {

using app::technician::inviteDate;
using app::technician::inviteDays;

TEST(InviteRules, DaysAndDates) {
  // Spaces round the number are trimmed and the rest must be a whole number from 1 to 30; an empty
  // optional means refused. So "07" and " 7 " both give 7, while "7d" and "1.5" are refused
  // outright and not cut down to 7 or 1. The pairs 30 and 31, 1 and 0 fix both ends of the range.
  const struct {
    QString text;
    std::optional<int> days;
  } days[] = {{"7", 7},   {"07", 7}, {" 7 ", 7}, {"30", 30}, {"1", 1},    {"0", {}},
              {"31", {}}, {"", {}},  {" ", {}},  {"7d", {}}, {"1.5", {}}, {"-3", {}}};
  for (const auto& c : days) EXPECT_EQ(inviteDays(c.text), c.days) << c.text.toStdString();

  // Built in local time, like the text expected from inviteDate, so the check does not depend on
  // the zone of the machine that runs it.
  const qint64 at = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
  // JSON numbers arrive as doubles; a fraction of a millisecond must neither spoil the value nor
  // change the minute shown.
  EXPECT_EQ(inviteDate(QJsonValue(double(at) + 0.9)), "2026-03-07 09:05");
  // Digits inside a string do not count as a time, even though they would parse as one; like null,
  // they give the dash.
  for (const QJsonValue& v : {QJsonValue(), QJsonValue("1767268800000"), QJsonValue(QJsonValue::Null)})
    EXPECT_EQ(inviteDate(v), "—");
}

class Invites : public SignedInDialogs {
 protected:
  // Opens the settings, picks the invitation tab and waits for the first list. Idle alone would
  // not do as a condition, because the model may also be idle before its request has gone out; a
  // recorded GET shows that the read took place. Null means that the settings dialog did not open.
  QWidget* history() {
    settingsTask.emplace(app::technician::showTechnicianSettings(*ctx, model().client(), false));
    QWidget* d = dialogNamed("settingsDialog");
    if (!d) return nullptr;
    in<QPushButton>(d, "settingsTab-Invite Links")->click();
    auto* h = in<app::technician::InviteHistory>(d, "inviteHistory");
    waitUntil([&] { return h && !h->model().busy() && sent("GET", "/api/host-invites").size() > 0; }, 10s);
    return d;
  }
  app::technician::InviteHistory* list(QWidget* d) {
    return in<app::technician::InviteHistory>(d, "inviteHistory");
  }
  // Null while the list has no row for this id, which is what the tests poll for after a reload.
  QWidget* row(QWidget* d, const QString& id) { return in<QWidget>(d, "invite-" + id); }
  QWidget* createDialog(QWidget* historyDialog) {
    in<QPushButton>(historyDialog, "inviteHistoryCreate")->click();
    QWidget* d = dialogNamed("inviteDialog");
    // Loading the groups ends either in an error text or in a filled group box. The sum is above
    // zero as soon as one of them holds, so a refusal ends the wait as well.
    waitUntil(
        [&] { return d && shown(d, "inviteError").size() + in<QComboBox>(d, "inviteGroups")->count() > 0; });
    return d;
  }
  // Optional because the dialog's coroutine starts when history() is called, not when the fixture
  // is built.
  std::optional<QCoro::Task<std::optional<QVariant>>> settingsTask;
};

TEST_F(Invites, TheGroupNamedTavrelIsPreselectedElseTheFirst) {
  signedIn();
  // An empty "selected" stands for an account without groups. In the first case Tavrel comes
  // second in the answer and is still chosen, so the name outranks the order; without it the first
  // entry wins.
  const struct {
    const char* groups;
    QString selected;
    QString line;  // the one group's line
  } cases[] = {
      {R"({"groups":[{"id":"g-a","name":"Alpha"},{"id":"g-t","name":"Tavrel"}]})", "g-t", {}},
      {R"({"groups":[{"id":"g-a","name":"Alpha"},{"id":"g-b","name":"Beta"}]})", "g-a", {}},
      {R"({"groups":[{"id":"g-b","name":"Beta"}]})", "g-b", "Group: Beta"},
      {R"({"groups":[]})", {}, {}},
  };
  for (const auto& c : cases) {
    server.answer("GET", "/api/groups", {200, c.groups});
    auto* add = find<QPushButton>("addComputerButton");
    ASSERT_TRUE(add && add->isVisibleTo(page) && add->isEnabled());
    add->click();
    QWidget* d = dialogNamed("inviteDialog");
    ASSERT_TRUE(d);
    auto* create = in<QPushButton>(d, "inviteCreate");
    // The groups arrive after the dialog opens. Until the loading line is hidden, the box, the
    // button and the error do not yet reflect this case's answer.
    ASSERT_TRUE(waitUntil([&] { return !in<QWidget>(d, "inviteLoading")->isVisibleTo(d); }));
    auto* groups = in<QComboBox>(d, "inviteGroups");
    // The box appears when there is something to choose between. A single group is shown as a
    // plain line in its place, and with no group neither is shown and Create stays disabled.
    EXPECT_EQ(groups->isVisibleTo(d), c.line.isEmpty() && !c.selected.isEmpty()) << c.groups;
    if (groups->isVisibleTo(d)) {
      EXPECT_EQ(groups->currentData().toString(), c.selected);
    }
    EXPECT_EQ(shown(d, "inviteGroupName"), c.line);
    EXPECT_EQ(create->isEnabled(), !c.selected.isEmpty());
    EXPECT_EQ(shown(d, "inviteError"),
              c.selected.isEmpty() ? "Your account needs access to a group before creating an invitation."
                                   : QString());
    in<QPushButton>(d, "inviteCancel")->click();
    // The next case opens a dialog of the same name, so this one must be gone before it is looked
    // up.
    ASSERT_TRUE(waitUntil([&] { return top() == nullptr; }));
  }
}

TEST_F(Invites, DaysOutOfRangeSendNothingAndALinkIsMadeAndCopied) {
  signedIn();
  QWidget* h = history();
  ASSERT_TRUE(h);
  EXPECT_EQ(shown(h, "inviteHistoryEmpty"), "No invitation links yet.");
  QWidget* d = createDialog(h);
  ASSERT_TRUE(d);
  auto* days = in<QLineEdit>(d, "inviteDays");
  EXPECT_EQ(days->text(), "7");
  // One value below the range, one above it and an empty field, each stopped in the dialog itself.
  for (const char* refused : {"0", "31", ""}) {
    days->setText(refused);
    in<QPushButton>(d, "inviteCreate")->click();
    EXPECT_EQ(shown(d, "inviteError"), "Enter a whole number from 1 to 30 days.") << refused;
  }
  // The error text alone would not prove that the three presses sent nothing.
  EXPECT_TRUE(sent("POST", "/api/host-invites").empty());

  // A failed create keeps the choices; the next press sends again.
  server.answer("POST", "/api/host-invites", {409, R"({"error":"<b>Busy</b>, try later."})"});
  // Left in the field through both failures below. The validDays of 7 in the last request then
  // shows that the text was kept and that it is sent as a number, without its zero.
  days->setText("07");
  in<QPushButton>(d, "inviteCreate")->click();
  ASSERT_TRUE(waitUntil(
      [&] { return !shown(d, "inviteError").isEmpty() && in<QPushButton>(d, "inviteCreate")->isEnabled(); }));
  EXPECT_EQ(shown(d, "inviteError"), "<b>Busy</b>, try later.");
  // The server's words are shown literally: a label that detected rich text would turn the tags
  // into bold type.
  EXPECT_EQ(in<QLabel>(d, "inviteError")->textFormat(), Qt::PlainText);
  // A success status whose body has no link counts as a failure too, with a message of its own:
  // the server may have made the invitation, so the user is sent to the list before making a
  // second one.
  server.answer("POST", "/api/host-invites", {200, R"({"id":"inv-x","groupName":"Office"})"});
  in<QPushButton>(d, "inviteCreate")->click();
  // Counting the requests ties the wait to this press, since the button was already enabled after
  // the first failure.
  ASSERT_TRUE(waitUntil([&] {
    return sent("POST", "/api/host-invites").size() == 2 && in<QPushButton>(d, "inviteCreate")->isEnabled();
  }));
  EXPECT_EQ(shown(d, "inviteError"),
            "Could not create the invitation. Check Invite Links before trying again.");
  server.unanswer("POST", "/api/host-invites");

  in<QPushButton>(d, "inviteCreate")->click();
  ASSERT_TRUE(waitUntil([&] { return in<QPushButton>(d, "inviteOk")->isVisibleTo(d); }, 10s));
  const auto posts = sent("POST", "/api/host-invites");
  // The 409, the incomplete answer and the real one; the refused day counts added none.
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts.back().body, R"({"groupId":"g-office","validDays":7})");
  EXPECT_EQ(shown(d, "inviteResultGroup"), "Group: Office");
  // 86400000 ms is one day. The server's clock has not moved from kStart, so the expiry can be
  // computed exactly.
  EXPECT_EQ(shown(d, "inviteExpires"),
            "One installation · Expires " + inviteDate(double(kStart + 7 * 86400000LL)));
  const QString url = shown(d, "inviteUrl");
  // The beginning is compared, with the server's own origin in it; what follows the # is left
  // open.
  EXPECT_TRUE(url.startsWith(QString::fromStdString(server.origin()) + "/host-invite#")) << url.toStdString();
  in<QPushButton>(d, "inviteCopy")->click();
  EXPECT_EQ(in<QPushButton>(d, "inviteCopy")->text(), "Copied");
  EXPECT_EQ(QApplication::clipboard()->text(), url);
  in<QPushButton>(d, "inviteOk")->click();

  // The history reloads once the dialog has closed.
  ASSERT_TRUE(waitUntil([&] { return row(h, "inv-1") != nullptr; }, 10s));
  EXPECT_EQ(shown(row(h, "inv-1"), "inviteTitle"), "Office · Not yet installed");
}

TEST_F(Invites, RowsFollowTheServerAndARevokeReloadsTheList) {
  signedIn();
  // Made straight through the API, in an order that gives inv-1 one day, inv-2 two and inv-3
  // three.
  for (int days : {1, 2, 3})
    ASSERT_EQ(
        call("/api/host-invites", app::models::GlimmersteadBody{{"groupId", "g-site"}, {"validDays", days}})
            .first,
        200);
  // The server holds the upper limit by itself, without relying on the dialog's check.
  EXPECT_EQ(call("/api/host-invites", app::models::GlimmersteadBody{{"groupId", "g-site"}, {"validDays", 31}})
                .first,
            400);
  ASSERT_TRUE(server.installHostInvite("inv-2", "WAREHOUSE-02"));
  // A link serves one installation. The second attempt is refused and the first computer's name
  // stays, as the row shows below.
  EXPECT_FALSE(server.installHostInvite("inv-2", "again"));
  // Moved to the very instant of expiry: a link already counts as expired then, not a moment
  // later. The installation of inv-2 happened before the move and so keeps the time kStart.
  server.setTime(kStart + 86400000LL);  // the one-day link runs out
  QWidget* h = history();
  ASSERT_TRUE(h);
  EXPECT_TRUE(shown(h, "inviteHistoryError").isEmpty()) << shown(h, "inviteHistoryError").toStdString();
  auto buttons = [&](const QString& id) {
    return in<QPushButton>(row(h, id), "inviteRowCopy") != nullptr &&
           in<QPushButton>(row(h, id), "inviteRowRevoke");
  };
  EXPECT_EQ(shown(row(h, "inv-1"), "inviteTitle"), "Warehouse · Expired");
  EXPECT_FALSE(buttons("inv-1"));
  EXPECT_EQ(shown(row(h, "inv-2"), "inviteTitle"), "Warehouse · Installed");
  EXPECT_EQ(shown(row(h, "inv-2"), "inviteInstalled"), "WAREHOUSE-02 · " + inviteDate(double(kStart)));
  EXPECT_FALSE(buttons("inv-2"));
  EXPECT_EQ(shown(row(h, "inv-3"), "inviteTitle"), "Warehouse · Not yet installed");
  EXPECT_EQ(shown(row(h, "inv-3"), "inviteDates"), "Created " + inviteDate(double(kStart)) + "\nExpires " +
                                                       inviteDate(double(kStart + 3 * 86400000LL)));
  ASSERT_TRUE(buttons("inv-3"));

  in<QPushButton>(row(h, "inv-3"), "inviteRowCopy")->click();
  EXPECT_EQ(in<QPushButton>(row(h, "inv-3"), "inviteRowCopy")->toolTip(), "Copied");
  // Opening the history has already read the list, so the reload is recognised as one read more
  // than this count.
  const std::size_t reads = sent("GET", "/api/host-invites").size();
  in<QPushButton>(row(h, "inv-3"), "inviteRowRevoke")->click();
  ASSERT_TRUE(waitUntil(
      [&] { return sent("GET", "/api/host-invites").size() == reads + 1 && !list(h)->model().busy(); }, 10s));
  EXPECT_EQ(sent("POST", "/api/host-invites/inv-3/revoke").back().body, "{}");
  // The row is looked up by its id again, because a reload may replace the widgets found earlier.
  EXPECT_EQ(shown(row(h, "inv-3"), "inviteTitle"), "Warehouse · Revoked");
  EXPECT_FALSE(buttons("inv-3"));

  // An unknown status reads as not installed, without buttons; no name reads "Computer".
  server.answer(
      "GET", "/api/host-invites",
      {200, R"({"invites":[{"id":"a","status":"queued","groupName":"G"},)"
            R"({"id":"b","status":"installed","groupName":"G","computerName":null,"installedAt":"soon"}]})"});
  in<QPushButton>(h, "inviteHistoryRefresh")->click();
  ASSERT_TRUE(waitUntil([&] { return row(h, "a") != nullptr && !list(h)->model().busy(); }, 10s));
  EXPECT_EQ(shown(row(h, "a"), "inviteTitle"), "G · Not yet installed");
  // Both times are absent from the answer, and each becomes a dash while its label stays.
  EXPECT_EQ(shown(row(h, "a"), "inviteDates"), "Created —\nExpires —");
  EXPECT_FALSE(buttons("a"));
  // A null name falls back to the general word, and "soon" is no number, so the time is a dash.
  EXPECT_EQ(shown(row(h, "b"), "inviteInstalled"), "Computer · —");
}

}  // namespace
}  // namespace technician_test
