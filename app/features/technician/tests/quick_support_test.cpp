// The QuickSupport dialog against the account stand-in's fixture on a fake
// clock: the number form, a customer who allows after a few polls, every
// failure text, cancelling on the server whenever the dialog closes before the
// hand-over, and Copy link.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <standin_account/quick_support_fixture.h>

#include "core/consts.h"
#include "features/technician/model/quick_support.h"
#include "features/technician/tests/technician_support.h"
#include "features/technician/view/quick_support_dialog.h"
#include "session/glimmerstead_api.h"
#include "testing/bridge_support.h"

namespace technician_test {
namespace {

using app::technician::GlimmersteadQuickSupport;

// Exercises the QuickSupport number filter on its own, then the dialog from a typed number to the
// hand-over of a connection link. The fixture signs in, starts the dialog as a coroutine whose end
// sets closed, and records in handed the links given to the opener. Tests advance the fake clock
// by two seconds to bring about a poll, and count polls and cancellations in the server's request
// log. The last tests go through the page's own button instead of calling the dialog directly.
TEST(QuickSupportNumber, FormAndFilter) {
  struct Case {
    const char* typed;
    const char* kept;
    bool matches;
  };
  // The filter keeps ASCII digits and hyphens and cuts the result at nine characters: "1234--5678"
  // has ten and loses its 8. It does not judge the form; that is the matcher's part, which wants
  // eight digits with at most one hyphen, after the fourth. Nine plain digits therefore survive
  // the filter and still do not match.
  const std::vector<Case> cases = {
      {"12345678", "12345678", true},     {"1234-5678", "1234-5678", true},
      {"1234--5678", "1234--567", false}, {"123-45678", "123-45678", false},
      {"1234567", "1234567", false},      {"12ab34cd5678", "12345678", true},
      {" 1234 5678 ", "12345678", true},  {"123456789", "123456789", false},
      {"1234-56789", "1234-5678", true},  {"١٢٣٤٥٦٧٨", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString kept = app::technician::quickSupportNumberFilter(QString::fromUtf8(c.typed));
    EXPECT_EQ(kept, QString::fromUtf8(c.kept));
    EXPECT_EQ(app::technician::quickSupportNumberMatches(kept), c.matches);
  }
}

class QuickSupportDialog : public TechnicianPage {
 protected:
  void SetUp() override {
    open();
    ASSERT_TRUE(signIn());
    api = ctx->glimmersteadCurrentApi();
    ASSERT_TRUE(api);
    closed = false;
    showing.emplace(show());
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  }
  QCoro::Task<void> show() {
    // The returned flag tells the dialog whether the link was taken; false plays a viewer that
    // could not be opened.
    co_await app::technician::showQuickSupport(*ctx, api, [this](const QString& url) {
      handed << url;
      return openWorks;
    });
    closed = true;
  }
  QWidget* dialog() { return content->findChild<QWidget*>(QStringLiteral("quickSupportDialog")); }
  template <class W>
  W* part(const char* name) {
    // Gives null once the dialog is gone. The helpers below dereference the result, so they may be
    // called only while the dialog is open.
    QWidget* d = dialog();
    return d ? d->findChild<W*>(QString::fromLatin1(name)) : nullptr;
  }
  GlimmersteadQuickSupport& qs() {
    return part<app::technician::QuickSupportContent>("quickSupportContent")->model();
  }
  void type(const QString& number) {
    QLineEdit* field = part<QLineEdit>("quickSupportNumber");
    // Key clicks insert into what is already there, so the field has to be emptied before a second
    // number is typed.
    field->clear();
    QTest::keyClicks(field, number);
  }
  void connect(const QString& number) {
    type(number);
    part<QPushButton>("quickSupportConnect")->click();
  }
  QString status() { return part<QLabel>("quickSupportStatus")->text(); }
  QString error() { return part<QLabel>("quickSupportError")->text(); }
  // Runs the clock to the next poll and waits for its answer.
  void nextPoll() {
    // The count is read before the clock moves, so that the answer to this very poll is the one
    // that raises it.
    const int polls = qs().answeredPolls();
    clock->advance(2s);
    // closed is tested first: after a hand-over the dialog no longer exists and qs() would go
    // through a null pointer.
    EXPECT_TRUE(waitUntil([&] { return closed || qs().answeredPolls() > polls; }));
  }
  std::size_t pollCount() {
    std::size_t n = 0;
    for (const standin::AccountRequest& r : server.requests())
      n += r.method == "GET" && r.path.rfind("/api/quick-support/requests/", 0) == 0;
    return n;
  }
  std::size_t cancels() {
    std::size_t n = 0;
    // The length test has to come first, because size() - 7 is unsigned and would wrap on a
    // shorter path, which makes compare throw. The suffix "/cancel" is seven characters long.
    for (const standin::AccountRequest& r : server.requests())
      n += r.path.size() > 7 && r.path.compare(r.path.size() - 7, 7, "/cancel") == 0;
    return n;
  }

  std::shared_ptr<app::models::GlimmersteadApi> api;
  std::optional<QCoro::Task<void>> showing;
  QStringList handed;
  bool openWorks = true;
  bool closed = false;
};

TEST_F(QuickSupportDialog, ACustomerWhoAllowsIsHandedOverAndTheDialogCloses) {
  EXPECT_FALSE(part<QPushButton>("quickSupportConnect")->isEnabled());
  // Six digits are not a whole number yet, even with the hyphen in its right place.
  type("1234-56");
  EXPECT_FALSE(part<QPushButton>("quickSupportConnect")->isEnabled());
  connect("1234-5678");
  EXPECT_FALSE(part<QLineEdit>("quickSupportNumber")->isEnabled());
  EXPECT_EQ(status(), "Asking the customer for permission…");
  ASSERT_TRUE(waitUntil([&] { return qs().requestId().has_value(); }));
  EXPECT_EQ(status(), "Waiting for the customer to click Allow in QuickSupport.");
  // The hyphen is only a way of typing: "1234-5678" is sent as the bare digits 12345678.
  EXPECT_EQ(server.requests().back().body, R"({"code":"12345678"})");
  // The fixture needs three polls: the first still waits, the second reports the approval, and the
  // third leads to the hand-over.
  nextPoll();
  EXPECT_EQ(status(), "Waiting for the customer to click Allow in QuickSupport.");
  nextPoll();
  EXPECT_EQ(status(), "Approved. Preparing the customer’s screen…");
  nextPoll();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  ASSERT_EQ(handed.size(), 1);
  // Only the beginning is compared, since the rest of the password is not known to the test.
  EXPECT_TRUE(handed[0].startsWith("glimmersteadtechnician://123456789/r@" + app::kServiceHost +
                                   ":21216?password=gsc_"));
  // The client must know the connection under the same number that stands in the link, even after
  // the dialog has closed.
  EXPECT_TRUE(api->quickSupportConnection("123456789").has_value());
  EXPECT_EQ(cancels(), 0u);
}

TEST_F(QuickSupportDialog, EachFailureShowsItsTextAndEndsTheRequest) {
  connect("1111-2222");
  ASSERT_TRUE(waitUntil([&] { return !qs().busy(); }));
  EXPECT_EQ(error(), "This QuickSupport number is not available. Ask the customer to check it.");
  EXPECT_TRUE(status().isEmpty());
  EXPECT_TRUE(part<QLineEdit>("quickSupportNumber")->isEnabled());

  connect("99990000");
  ASSERT_TRUE(waitUntil([&] { return !qs().busy(); }));
  EXPECT_EQ(error(), "Too many QuickSupport attempts. Wait a minute.");

  connect("2222-3333");
  ASSERT_TRUE(waitUntil([&] { return !qs().busy(); }));
  EXPECT_EQ(error(), "The support request could not be started.");
  // The clock has not moved, so all three attempts failed before any poll, and none of them left a
  // request to cancel.
  EXPECT_EQ(cancels(), 0u);

  // The link handler does not take the grant: the request is cancelled.
  openWorks = false;
  connect("12345678");
  ASSERT_TRUE(waitUntil([&] { return qs().requestId().has_value(); }));
  // A new attempt clears the error text of the one before.
  EXPECT_TRUE(error().isEmpty());
  for (int i = 0; i < 3; ++i) nextPoll();
  EXPECT_FALSE(qs().busy());
  EXPECT_EQ(error(), "The remote viewer could not be opened.");
  ASSERT_TRUE(waitUntil([&] { return cancels() == 1; }));
  // A failure leaves the dialog open, which is what lets the next attempt below run in it.
  EXPECT_FALSE(closed);

  // A malformed grant.
  openWorks = true;
  connect("12345678");
  ASSERT_TRUE(waitUntil([&] { return qs().requestId().has_value(); }));
  const std::string connectPath =
      "/api/quick-support/requests/" + qs().requestId()->toStdString() + "/connect";
  // The path contains the request id, so this answer can be set only after the request exists, and
  // it must be in place before the third poll leads to the connect call.
  server.answer("POST", connectPath, {200, R"({"connectionId":"ABC","target":"123456789","launchUrl":""})"});
  for (int i = 0; i < 3; ++i) nextPoll();
  EXPECT_FALSE(qs().busy());
  EXPECT_EQ(error(), "The QuickSupport authorization is invalid. Please try again.");
  // The count runs over the whole test: one cancel from the refused link and one from this grant.
  ASSERT_TRUE(waitUntil([&] { return cancels() == 2; }));
  EXPECT_EQ(handed.size(), 1) << "only the grant the handler refused";
}

TEST_F(QuickSupportDialog, ClosingWhileTheRequestIsCreatedStillCancelsIt) {
  // Held before connecting, so the server has the request while the dialog does not yet know its
  // id.
  server.hold("POST", "/api/quick-support/request");
  connect("1234-5678");
  ASSERT_TRUE(waitUntil([&] { return server.count("/api/quick-support/request") == 1; }));
  part<QPushButton>("quickSupportCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // The id comes with the held answer, so there is nothing to cancel by yet. The cancel must
  // follow when the answer arrives, although the dialog is already gone.
  EXPECT_EQ(cancels(), 0u);
  server.release("POST", "/api/quick-support/request");
  EXPECT_TRUE(waitUntil([&] { return cancels() == 1; }));
}

TEST_F(QuickSupportDialog, ClosingWhileWaitingCancelsTheRequest) {
  connect("12345678");
  ASSERT_TRUE(waitUntil([&] { return qs().requestId().has_value(); }));
  // Copied while the dialog is open, because qs() reaches the model through the dialog's widgets.
  const std::string id = qs().requestId()->toStdString();
  part<QToolButton>("quickSupportClose")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  ASSERT_TRUE(waitUntil([&] { return cancels() == 1; }));
  EXPECT_EQ(server.count("/api/quick-support/requests/" + id + "/cancel"), 1u);
  // No poll is left behind.
  const std::size_t polls = pollCount();
  // Four seconds cover two poll intervals, so a leftover timer would fire, and draining afterwards
  // lets its request reach the log before the count is compared.
  clock->advance(4s);
  app::testing::drainCore();
  EXPECT_EQ(pollCount(), polls);
}

TEST_F(QuickSupportDialog, ClosingWhileAPollIsOutCancelsTheRequestAndHearsNoAnswer) {
  connect("12345678");
  ASSERT_TRUE(waitUntil([&] { return qs().requestId().has_value(); }));
  const std::string poll = "/api/quick-support/requests/" + qs().requestId()->toStdString();
  server.hold("GET", poll);
  // nextPoll() cannot be used here: it waits for an answer, and this one is held back.
  clock->advance(2s);
  ASSERT_TRUE(waitUntil([&] { return server.count(poll) == 1; }));
  part<QPushButton>("quickSupportCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  ASSERT_TRUE(waitUntil([&] { return cancels() == 1; }));
  server.release("GET", poll);
  // The answer of the poll finds no dialog and changes nothing.
  app::testing::drainCore();
  // A further interval shows whether the late answer has set the polling going again; the count of
  // one poll must stand.
  clock->advance(2s);
  app::testing::drainCore();
  EXPECT_EQ(server.count(poll), 1u);
  EXPECT_TRUE(handed.isEmpty());
}

TEST_F(QuickSupportDialog, CopyLinkPutsTheDownloadAddressOnTheClipboard) {
  auto* copy = part<QToolButton>("quickSupportCopy");
  EXPECT_EQ(copy->toolTip(), "Copy link");
  EXPECT_EQ(part<QLabel>("quickSupportLink")->text(), app::kQuickSupportDownloadUrl);
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), app::kQuickSupportDownloadUrl);
  EXPECT_EQ(copy->toolTip(), "Copied");
}

using QuickSupportButton = TechnicianPage;

TEST_F(QuickSupportButton, TheFleetOpensTheDialogAndHandsTheGrantOverAsQuickSupport) {
  open();
  ASSERT_TRUE(signIn());
  auto* button = find<QPushButton>("quickSupportButton");
  ASSERT_TRUE(button);
  ASSERT_TRUE(waitUntil([&] { return button->isVisibleTo(page) && button->isEnabled(); }));
  button->click();
  QWidget* dialog = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = content->findChild<QWidget*>("quickSupportDialog")) != nullptr; }));
  auto* model = &dialog->findChild<app::technician::QuickSupportContent*>()->model();
  QTest::keyClicks(dialog->findChild<QLineEdit*>("quickSupportNumber"), "1234-5678");
  // Return in the number field has to start the request just as the Connect button does.
  QTest::keyClick(dialog->findChild<QLineEdit*>("quickSupportNumber"), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return model->requestId().has_value(); }));
  for (int i = 1; i <= 3 && quickSupportLaunched.isEmpty(); ++i) {
    clock->advance(2s);
    // The launch is tested first, since the dialog may close with it and take the model along.
    // Otherwise the step ends when poll number i has been answered.
    ASSERT_TRUE(waitUntil([&] { return !quickSupportLaunched.isEmpty() || model->answeredPolls() == i; }));
  }
  ASSERT_TRUE(waitUntil([&] { return !quickSupportLaunched.isEmpty(); }));
  // The grant must go out through the QuickSupport launcher alone, not through the one that fills
  // launched.
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_TRUE(waitUntil([&] { return content->findChild<QWidget*>("quickSupportDialog") == nullptr; }));
}

TEST_F(QuickSupportButton, AnAccountWithoutTheCapabilityDoesNotSeeIt) {
  open();
  ASSERT_TRUE(signIn(standin::kFixturePausedEmail));
  auto* button = find<QPushButton>("quickSupportButton");
  ASSERT_TRUE(button);
  // Shows that the button is hidden for a signed-in account, not merely because nobody is signed
  // in.
  ASSERT_TRUE(model().account().has_value());
  EXPECT_FALSE(button->isVisibleTo(page));
}

}  // namespace
}  // namespace technician_test
