// The share dialog on the account stand-in: a computer shared with an
// existing user, a group's choice, warning and tick, a new user's invitation
// (sent and bounced), a group that changed since it was read, and the
// answers the dialog refuses.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <nlohmann/json.hpp>

#include "features/technician/model/share.h"
#include "features/technician/view/share_dialog.h"
#include "kit/widgets/dialog.h"
#include "sharing_support.h"

namespace technician_test {
namespace {

using app::technician::shareEmailValid;

// Tests the e-mail check by itself, then the share dialog from loading a computer's sharing
// options to the request posted to /api/shares. The fixture runs the dialog as a task, waits until
// its loading part is hidden, and later takes the task's value: true after something was shared,
// false after a cancel. Tests work on widgets found by name and compare their texts and the
// server's request log. They replace or hold server answers to produce refusals and late arrivals.
TEST(ShareRules, TheEmailTest) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"nia@example.test", true},   {"  nia@example.test ", true},    {"a@b.c", true},
               {"nia@example", false},       {"nia park@example.test", false}, {"@example.test", false},
               {"nia@@example.test", false}, {"nia@example.", false},          {"", false}};
  for (const auto& c : cases) EXPECT_EQ(shareEmailValid(c.text), c.valid) << c.text;
}

class Share : public SignedInDialogs {
 protected:
  QWidget* share(const char* id, bool group) {
    // This replaces the task of an earlier dialog, so a test that opens several ends each one
    // before it opens the next.
    shownTask.emplace(app::technician::showShareDialog(*ctx, model().client(), id, group));
    QWidget* d = dialogNamed("shareDialog");
    // If no dialog appeared, this wait runs out its ten seconds and null is returned; callers
    // check for that.
    waitUntil([&] { return d && !in<QWidget>(d, "shareLoading")->isVisibleTo(d); }, 10s);
    return d;
  }
  // The task is moved from, so the value can be taken once for each opened dialog. An empty result
  // means that the dialog was still open after ten seconds or ended without a value, which is why
  // tests compare with an optional that holds true or false.
  std::optional<QVariant> result() {
    if (!waitUntil([&] { return shownTask && shownTask->isReady(); }, 10s)) return std::nullopt;
    return runner_test::await(std::move(*shownTask)).value_or(std::nullopt);
  }
  QPushButton* save(QWidget* d) { return in<QPushButton>(d, "shareSave"); }
  void type(QWidget* d, const char* field, const QString& text) {
    // Replaces the whole text, so a second call corrects the earlier input instead of adding to
    // it.
    in<app::common::DialogTextField>(d, field)->field()->setText(text);
  }
  std::optional<QCoro::Task<std::optional<QVariant>>> shownTask;
};

TEST_F(Share, AComputerGoesToAnExistingUserChosenBySearch) {
  signedIn();
  QWidget* d = share("dev-front-desk", false);
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return in<QRadioButton>(d, "shareExisting")->isVisibleTo(d); }, 10s));
  EXPECT_EQ(in<QLabel>(d, "dialogTitle")->text(), "Share Computer");
  EXPECT_EQ(shown(d, "shareAbout"), "Share Front desk (FRONT-PC) with one user.");
  EXPECT_EQ(sent("GET", "/api/sharing/users").size(), 1u);
  EXPECT_EQ(save(d)->text(), "Share Computer");
  // The button's text names what a click will do, so it has to follow the choice in both
  // directions.
  in<QRadioButton>(d, "shareCreate")->click();
  EXPECT_EQ(save(d)->text(), "Send invitation");
  in<QRadioButton>(d, "shareExisting")->click();
  EXPECT_EQ(save(d)->text(), "Share Computer");
  // For a computer, Save is enabled even with no user chosen; the click then reports what is
  // missing instead of sending anything.
  ASSERT_TRUE(save(d)->isEnabled());
  save(d)->click();
  EXPECT_EQ(shown(d, "shareError"), "Select a user.");

  auto* users = in<QListWidget>(d, "shareUsers");
  EXPECT_EQ(users->count(), 3);
  in<QLineEdit>(d, "shareSearch")->setText("TEST ");
  EXPECT_EQ(users->count(), 0);  // lower-cased, not trimmed
  in<QLineEdit>(d, "shareSearch")->setText("cyd@");
  ASSERT_EQ(users->count(), 1);
  // The signal is emitted by hand because the test sends no mouse event, and it is the click that
  // chooses the user, not the search that narrows the list to one.
  emit users->itemClicked(users->item(0));
  EXPECT_TRUE(shown(d, "shareError").isEmpty());
  save(d)->click();
  EXPECT_EQ(result(), std::optional<QVariant>(true));
  // Sharing a computer carries no confirmation block; the group share further down does.
  EXPECT_EQ(sent("POST", "/api/shares").back().body,
            R"({"kind":"computer","targetId":"dev-front-desk","userId":"u-cyd"})");
}

TEST_F(Share, AGroupIsChosenWarnedOfAndTickedAndAnOldAnswerIsDropped) {
  signedIn();
  // One group: chosen at once, its recipients read.
  QWidget* d = share("dev-front-desk", true);
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return in<QRadioButton>(d, "shareExisting")->isVisibleTo(d); }, 10s));
  // With a single group the dialog selects it itself, and that selection already asks for the
  // recipients.
  EXPECT_EQ(sent("GET", "/api/sharing/users").size(), 1u);
  EXPECT_EQ(in<QComboBox>(d, "shareGroups")->currentData().toString(), "g-office");
  EXPECT_EQ(
      shown(d, "shareWarning"),
      "WARNING: You are about to share the ENTIRE GROUP \"Office\" containing 4 computers. The recipient "
      "will "
      "be able to remotely control every computer in this group, including computers added later. Be very "
      "careful: review the group and recipient before continuing.");
  EXPECT_EQ(in<QCheckBox>(d, "shareAcknowledge")->text(),
            "I understand this shares all 4 computers in \"Office\" and future additions.");
  // The group is chosen and its recipients are read, yet without the tick Save stays disabled.
  EXPECT_FALSE(save(d)->isEnabled());
  in<QPushButton>(d, "shareCancel")->click();
  EXPECT_EQ(result(), std::optional<QVariant>(false));

  // Several: nothing is chosen and nobody is asked until one is.
  server.answer("GET", "/api/sharing/computers/dev-front-desk",
                {200, R"({"computer":{"name":"Front desk","pcName":"FRONT-PC"},"groups":[)"
                      R"({"id":"g-office","name":"Office","count":4,"revision":"r1"},)"
                      R"({"id":"g-site","name":"Warehouse","count":4,"revision":"r2"}]})"});
  d = share("dev-front-desk", true);
  ASSERT_TRUE(d);
  // The one request in the log is still that of the first dialog; this one has sent none.
  EXPECT_EQ(sent("GET", "/api/sharing/users").size(), 1u);
  EXPECT_EQ(in<QComboBox>(d, "shareGroups")->currentIndex(), -1);
  EXPECT_TRUE(shown(d, "shareWarning").isEmpty());
  EXPECT_FALSE(save(d)->isEnabled());
  choose(in<QComboBox>(d, "shareGroups"), "g-office");
  ASSERT_TRUE(waitUntil([&] { return in<QRadioButton>(d, "shareExisting")->isVisibleTo(d); }, 10s));
  in<QCheckBox>(d, "shareAcknowledge")->click();
  in<QRadioButton>(d, "shareExisting")->click();
  // The recipients are read and the box is ticked; with this user chosen, Save can be used.
  emit in<QListWidget>(d, "shareUsers")->itemClicked(in<QListWidget>(d, "shareUsers")->item(1));
  EXPECT_TRUE(save(d)->isEnabled());

  // Another group clears the tick and the user; only the newest answer counts
  // (Warehouse takes new users only, Office offers existing ones).
  server.hold("GET", "/api/sharing/users");
  choose(in<QComboBox>(d, "shareGroups"), "g-site");
  EXPECT_FALSE(in<QCheckBox>(d, "shareAcknowledge")->isChecked());
  EXPECT_FALSE(save(d)->isEnabled());
  choose(in<QComboBox>(d, "shareGroups"), "g-office");
  choose(in<QComboBox>(d, "shareGroups"), "g-site");
  // One request came from the first dialog, one from choosing Office above, and three from the
  // switches just made, all three now held: 1 + 1 + 3 = 5.
  ASSERT_TRUE(waitUntil([&] { return sent("GET", "/api/sharing/users").size() == 5; }, 10s));
  // The three held answers are let go together. The middle one belongs to Office and must be
  // dropped, whatever the order of arrival.
  server.release("GET", "/api/sharing/users");
  in<QCheckBox>(d, "shareAcknowledge")->click();
  // The tick alone is not enough: Save also waits for the recipients of the group now chosen.
  ASSERT_TRUE(waitUntil([&] { return save(d)->isEnabled(); }, 10s));
  // An applied Office answer would show this choice, so its absence proves that the Warehouse
  // answer won.
  EXPECT_FALSE(in<QRadioButton>(d, "shareExisting")->isVisibleTo(d));
  EXPECT_EQ(shown(d, "shareCreateOnly"), "Create a new user");
  EXPECT_EQ(save(d)->text(), "Send invitation");
}

TEST_F(Share, ANewUserGetsTheInvitationViewAndABounceSaysSo) {
  signedIn();
  const struct {
    const char* email;
    QString text;
  } cases[] = {
      {"  nia@example.test ", "The password invitation was emailed to nia@example.test."},
      {"nia@bounce.glimmerstead.test",
       "The email could not be sent. Copy this private link, or ask an administrator to resend it from "
       "Users on the website."}};
  for (const auto& c : cases) {
    QWidget* d = share("dev-studio", true);
    ASSERT_TRUE(d);
    ASSERT_TRUE(waitUntil([&] { return in<QCheckBox>(d, "shareAcknowledge")->isVisibleTo(d); }, 10s));
    EXPECT_FALSE(save(d)->isEnabled());  // not ticked yet
    in<QCheckBox>(d, "shareAcknowledge")->click();
    ASSERT_TRUE(waitUntil([&] { return save(d)->isEnabled(); }, 10s));
    in<QRadioButton>(d, "shareCreate")->click();
    // A name of blanks only counts as no name.
    type(d, "shareName", "  ");
    type(d, "shareEmail", "nia@example");
    // One click must report both fields, not stop at the first faulty one.
    save(d)->click();
    EXPECT_EQ(in<app::common::DialogTextField>(d, "shareName")->errorText(),
              std::optional<QString>("Enter a name."));
    EXPECT_EQ(in<app::common::DialogTextField>(d, "shareEmail")->errorText(),
              std::optional<QString>("Enter a valid email address."));
    type(d, "shareName", " Nia Park ");
    type(d, "shareEmail", c.email);
    save(d)->click();
    // The same dialog changes its content, so d stays valid and no new dialog has to be looked up.
    ASSERT_TRUE(waitUntil([&] { return in<QLabel>(d, "dialogTitle")->text() == "Invitation created"; }, 10s));
    EXPECT_EQ(shown(d, "shareInvitationText"), c.text);
    EXPECT_TRUE(in<QPlainTextEdit>(d, "shareLink")->toPlainText().contains("/setup-password#"));
    EXPECT_EQ(in<QPushButton>(d, "shareCancel")->text(), "Done");
    EXPECT_FALSE(save(d)->isVisibleTo(d));
    in<QPushButton>(d, "shareCancel")->click();
    // The button that cancelled before now only closes: the share exists, so the result is true,
    // also when the e-mail bounced.
    EXPECT_EQ(result(), std::optional<QVariant>(true));
  }
  // The ordered type keeps the keys as they were sent, which lets the body be compared as one
  // string. The revision is not known beforehand, so it is taken from the body itself; the blanks
  // around the typed name must be gone.
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(sent("POST", "/api/shares").back().body);
  EXPECT_EQ(
      body.dump(),
      std::string(
          R"({"kind":"group","targetId":"g-office","confirmation":{"name":"Office","count":4,"revision":)") +
          body["confirmation"]["revision"].dump() +
          R"(},"newUser":{"name":"Nia Park","email":"nia@bounce.glimmerstead.test"}})");
}

TEST_F(Share, AGroupThatChangedIsRefusedAndTheInputsStay) {
  signedIn();
  QWidget* d = share("dev-studio", true);
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return in<QRadioButton>(d, "shareExisting")->isVisibleTo(d); }, 10s));
  in<QCheckBox>(d, "shareAcknowledge")->click();
  in<QRadioButton>(d, "shareCreate")->click();
  type(d, "shareName", "Nia Park");
  type(d, "shareEmail", "nia@example.test");
  // Another computer joins the group after the dialog read it.
  ASSERT_EQ(call("/api/devices/dev-scanner/groups",
                 app::models::GlimmersteadBody{
                     {"groupIds", app::models::GlimmersteadBody::array({"g-site", "g-office"})}})
                .first,
            200);
  // The confirmation still describes the group as it was read on opening, while the server now
  // counts one computer more, so the two no longer agree.
  save(d)->click();
  // Waits for Save as well as for the text, since the user must be able to try again.
  ASSERT_TRUE(waitUntil([&] { return !shown(d, "shareError").isEmpty() && save(d)->isEnabled(); }, 10s));
  EXPECT_EQ(shown(d, "shareError"), "This group changed. Review it and try again.");
  EXPECT_EQ(in<app::common::DialogTextField>(d, "shareName")->field()->text(), "Nia Park");
  EXPECT_EQ(in<app::common::DialogTextField>(d, "shareEmail")->field()->text(), "nia@example.test");
  EXPECT_TRUE(in<QCheckBox>(d, "shareAcknowledge")->isChecked());
  // The title shows that the dialog did not move on to the invitation view.
  EXPECT_EQ(in<QLabel>(d, "dialogTitle")->text(), "Share Group");
}

TEST_F(Share, AnAnswerWithoutTheComputerFailsAndServerTextsStayPlain) {
  signedIn();
  // The status is 200 and the JSON is well formed; only the computer entry is absent, and that
  // alone must count as a failed load.
  server.answer("GET", "/api/sharing/computers/dev-studio", {200, R"({"groups":[]})"});
  QWidget* d = share("dev-studio", false);
  ASSERT_TRUE(d);
  EXPECT_EQ(shown(d, "shareError"), "Could not load sharing options. Close and try again.");
  EXPECT_FALSE(save(d)->isEnabled());
  in<QPushButton>(d, "shareCancel")->click();
  EXPECT_EQ(result(), std::optional<QVariant>(false));

  server.answer("GET", "/api/sharing/computers/dev-studio", {403, R"({"error":"<i>No</i> sharing here."})"});
  d = share("dev-studio", false);
  EXPECT_EQ(shown(d, "shareError"), "<i>No</i> sharing here.");
  // A label left to detect its format could take these tags for rich text and render them.
  EXPECT_EQ(in<QLabel>(d, "shareError")->textFormat(), Qt::PlainText);
  in<QPushButton>(d, "shareCancel")->click();
  // Taken only to let this dialog finish before the next one replaces its task.
  result();

  // An id that cannot be one path segment is never sent.
  d = share("..", false);
  EXPECT_EQ(shown(d, "shareError"), "Could not load sharing options. Close and try again.");
  // As a path segment ".." means the parent, so a resolved address would no longer name a
  // computer.
  for (const auto& r : server.requests())
    EXPECT_EQ(r.path.find("/api/sharing/computers/.."), std::string::npos);
}

}  // namespace
}  // namespace technician_test
