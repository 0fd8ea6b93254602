// The technician page against the account stand-in's fixture: sign-in in each
// of its ways, the saved sign-in, and the refresh cycle on a fake clock.
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "features/technician/tests/technician_support.h"

namespace technician_test {
namespace {

const QString kEnded = QStringLiteral("Your session has ended. Please sign in again.");

// A token of the fixture's own, as a remembered sign-in leaves it in the keychain.
QString savedToken(standin::AccountServer& server) {
  // Signs in once against the server through an API client of its own, separate from the page's,
  // and returns the token that client hands to its store. A sign-in that doesn't finish in 10 s
  // gives an empty string, so callers check for that.
  QString token;
  // A store that starts out empty, so the client has no saved sign-in to use, and that copies each
  // written token out through a pointer.
  struct Keep : app::models::GlimmersteadCredentialStore {
    QString* out;
    QCoro::Task<std::optional<QString>> read() override { co_return std::nullopt; }
    QCoro::Task<void> write(QString t) override {
      *out = t;
      co_return;
    }
    QCoro::Task<void> clear() override { co_return; }
  };
  auto keep = std::make_shared<Keep>();
  // token is declared before the store and the client, so it is still there when those locals are
  // destroyed.
  keep->out = &token;
  auto api = app::models::GlimmersteadApi::create(
      {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile()), 15s, keep});
  bool done = false;
  const app::models::GlimmersteadBody body{{"email", std::string(standin::kFixtureEmail)},
                                           {"password", std::string(standin::kFixturePassword)},
                                           {"code", std::string()},
                                           {"remembered", true}};
  // The coroutine reaches api, body and done through the lambda's captures, so the lambda needs a
  // name that outlives the running task; calling a temporary would leave the captures dangling.
  auto login = [&]() -> QCoro::Task<void> {
    co_await api->request(QStringLiteral("/api/login"), body);
    done = true;
  };
  auto running = login();
  waitUntil([&] { return done; }, 10s);
  return token;
}

// Signs in twice, first with a leading space in the password, which the server must refuse, then
// with the right one. The refusal shows that only the e-mail is trimmed.
TEST_F(TechnicianPage, PasswordSignInTrimsTheEmailKeepsThePasswordAndLoadsTheFleet) {
  LogCapture log;
  open();
  EXPECT_EQ(find<QStackedWidget>("technicianBody")->currentIndex(), 0);
  auto* email = find<QLineEdit>("emailField");
  auto* password = find<QLineEdit>("passwordField");
  QTest::keyClicks(email, QStringLiteral("  ") + standin::kFixtureEmail + QStringLiteral(" "));
  QTest::keyClicks(password, QStringLiteral(" glimmer-demo"));
  find<QPushButton>("signInButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  const auto requests = server.requests();
  // Searches from the back, so it finds the latest login even if others came before it. The list
  // is a copy and later requests don't change it.
  auto login =
      std::find_if(requests.rbegin(), requests.rend(), [](auto& r) { return r.path == "/api/login"; });
  ASSERT_NE(login, requests.rend());
  // Compares the raw text, so the order of the keys counts too. The spaces around the e-mail are
  // gone, the one before the password is still there.
  EXPECT_EQ(login->body,
            std::string(R"({"email":"tech@glimmerstead.test","password":" glimmer-demo","code":"",)") +
                R"("remembered":true})");
  EXPECT_EQ(find<QLabel>("errorLine")->text(), "Check your email and password.");
  EXPECT_FALSE(model().account());

  password->clear();
  QTest::keyClicks(password, QStringLiteral("glimmer-demo"));
  // This time the form is sent with Return in the password field instead of the button.
  QTest::keyClick(password, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().account(); }, 10s));
  EXPECT_EQ(find<QLabel>("loggedInAs")->text(), "Logged in as: Ada Fielding");
  EXPECT_FALSE(find<QPushButton>("signOutButton")->isHidden());
  EXPECT_EQ(model().computers().size(), 8);
  // The password must not stay in the field once it has been used.
  EXPECT_TRUE(password->text().isEmpty());
  // The saved sign-in and the last e-mail.
  ASSERT_TRUE(keychain.item);
  EXPECT_TRUE(keychain.item->startsWith(app::kSessionTokenPrefix));
  EXPECT_EQ(ctx->bind().mainGetLocalOption(QStringLiteral("glimmerstead-last-username")),
            standin::kFixtureEmail);
  // The core knows each computer by its fleet name.
  EXPECT_EQ(peerName("418203557"), "Front desk");
  EXPECT_EQ(peerName("639104482"), "WAREHOUSE-01");
  EXPECT_EQ(peerName("851266390"), "old-laptop");
  // Neither the token nor the password may reach the log. This has to run before signing out,
  // which empties the keychain item that is read here.
  for (const QString& line : LogCapture::lines())
    EXPECT_FALSE(line.contains(*keychain.item) || line.contains("glimmer-demo")) << line.toStdString();

  // Signing out returns to the sign-in view and forgets the saved sign-in.
  find<QPushButton>("signOutButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle() && !model().account(); }, 10s));
  EXPECT_FALSE(keychain.item);
  // Signing out keeps the e-mail for the next sign-in, though the account, its computers and the
  // token go.
  EXPECT_EQ(email->text(), standin::kFixtureEmail);
  EXPECT_TRUE(model().computers().isEmpty());
}

// The password step leaves the page waiting for a code. A refused code must keep that state, so
// that the next one can be tried without the password.
TEST_F(TechnicianPage, TwoStepAsksForTheCodeAndKeepsAskingAfterARefusedOne) {
  LogCapture log;
  open();
  // signIn() is false here because no account exists yet. It would be false after a timeout too,
  // so the pending state is checked next.
  ASSERT_FALSE(signIn(standin::kFixtureTwoStepEmail));
  EXPECT_TRUE(model().twoStepPending());
  EXPECT_TRUE(find<QWidget>("codeField")->isVisibleTo(page));
  EXPECT_FALSE(find<QWidget>("passwordField")->isVisibleTo(page));
  EXPECT_FALSE(model().errorLine());
  // Taken after the password step, whose own login request is therefore not counted below.
  const std::size_t logins = count("/api/login");

  struct Attempt {
    QString code;
    QString error;
    // Login requests since the count above, not per attempt: five digits are stopped before
    // sending (0), the well-formed wrong code is sent (1). A further row would have to add to the
    // running total.
    std::size_t sent;
  };
  for (const Attempt& a :
       {Attempt{"12345", "Enter the six-digit code from your authenticator.", 0},
        Attempt{"111111", "That code could not be verified. Try a fresh code, or cancel to sign in again.",
                1}}) {
    model().setCode(a.code);
    model().signIn();
    ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
    EXPECT_EQ(model().errorLine(), a.error) << a.code.toStdString();
    EXPECT_TRUE(model().twoStepPending()) << a.code.toStdString();
    EXPECT_EQ(count("/api/login"), logins + a.sent) << a.code.toStdString();
  }
  // A refused code is cleared from the field, so the next one isn't typed behind it.
  EXPECT_TRUE(find<QLineEdit>("codeField")->text().isEmpty());
  // Digits only, six at most.
  QTest::keyClicks(find<QLineEdit>("codeField"), QStringLiteral("24a68101"));
  // The letter is dropped, which leaves 2468101, and the seventh digit no longer fits.
  EXPECT_EQ(find<QLineEdit>("codeField")->text(), "246810");
  // Set on the model, past the field's own filter, to show that spaces around a code don't spoil
  // it.
  model().setCode(QStringLiteral(" 246810 "));
  find<QPushButton>("verifyButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().account(); }, 10s));
  EXPECT_FALSE(model().twoStepPending());
  EXPECT_EQ(find<QLabel>("loggedInAs")->text(),
            QStringLiteral("Logged in as: ") + standin::kFixtureTwoStepEmail);
}

// The inventory is read on each 5 s tick, while the account and the groups wait until 30 s have
// passed since their last read. Time moves only through tick(), so the counts are exact.
TEST_F(TechnicianPage, BackgroundRefreshReadsMetadataAtMostEveryThirtySeconds) {
  open();
  ASSERT_TRUE(signIn());
  // The order is inventory, account, groups; the indexes below rely on it.
  auto counts = [&] { return std::array{count("/api/devices"), count("/api/me"), count("/api/groups")}; };
  auto before = counts();
  tick(5s);
  tick(5s);  // 10 s after the metadata read
  auto after = counts();
  EXPECT_EQ(after[0], before[0] + 2);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  // Two ticks have run already, so four more make 10 + 4 * 5 = 30 s: six inventory reads in all,
  // and one more of each metadata path.
  for (int i = 0; i < 4; ++i) tick(5s);  // 30 s after it
  after = counts();
  EXPECT_EQ(after[0], before[0] + 6);
  EXPECT_EQ(after[1], before[1] + 1);
  EXPECT_EQ(after[2], before[2] + 1);
}

// After a 429 the background ticks send no inventory read while the hold lasts. The button reads
// at once, and a good answer to it ends the hold.
TEST_F(TechnicianPage, Answer429HoldsBackgroundRefreshesButNotTheRefreshButton) {
  open();
  ASSERT_TRUE(signIn());
  struct Case {
    // Sent with the 429; an empty list means an answer without Retry-After.
    std::vector<std::pair<std::string, std::string>> headers;
    int heldTicks;  // 5 s ticks without an inventory read
  };
  // Retry-After 12: held until 17 s after the answer; none: 60 s.
  for (const Case& c : {Case{{{"Retry-After", "12"}}, 2}, Case{{}, 11}}) {
    server.answer("GET", "/api/devices", {429, "{}", "application/json", c.headers});
    tick(5s);
    EXPECT_TRUE(model().inventoryDelayed());
    EXPECT_EQ(model().errorLine(), "Too many attempts. Please wait a minute and try again.");
    // The server answers normally again before the held ticks, so it is the page's hold alone that
    // keeps the count still.
    server.unanswer("GET", "/api/devices");
    const std::size_t reads = count("/api/devices");
    // Two ticks are 10 s and eleven are 55 s, both inside their hold. When a hold runs out by
    // itself is not tested, as the button ends it first.
    for (int i = 0; i < c.heldTicks; ++i) tick(5s);
    EXPECT_EQ(count("/api/devices"), reads) << c.heldTicks;
    // The technician's Refresh does not wait.
    find<QPushButton>("refreshButton")->click();
    ASSERT_TRUE(waitUntil([&] { return model().idle() && count("/api/devices") == reads + 1; }, 10s));
    EXPECT_FALSE(model().inventoryDelayed());
    EXPECT_FALSE(model().errorLine());
    // The next tick reads again, which makes two reads since the count: the button's and this one.
    // It also leaves no hold behind for the next case.
    tick(5s);
    EXPECT_EQ(count("/api/devices"), reads + 2) << c.heldTicks;
  }
}

// One refresh sends several reads. Here the account read ends the session while the inventory read
// is still open, and the late inventory must not bring anything back.
TEST_F(TechnicianPage, ASessionEndedMidRefreshReturnsToSignInAndDropsOlderResults) {
  open();
  ASSERT_TRUE(signIn());
  // The request arrives and is counted, but its answer waits for release().
  server.hold("GET", "/api/devices");
  server.answer("GET", "/api/me", {401, R"({"error":"Session ended."})"});
  const std::size_t reads = count("/api/devices");
  find<QPushButton>("refreshButton")->click();
  // Waits for busy() to end, not for idle(), because the held inventory read is still under way.
  ASSERT_TRUE(waitUntil([&] { return count("/api/devices") == reads + 1 && !model().busy(); }, 10s));
  EXPECT_FALSE(model().account());
  EXPECT_EQ(model().errorLine(), kEnded);
  EXPECT_EQ(find<QStackedWidget>("technicianBody")->currentIndex(), 0);
  // The inventory read started before arrives now and changes nothing.
  server.unanswer("GET", "/api/me");
  server.release("GET", "/api/devices");
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  EXPECT_TRUE(model().computers().isEmpty());
  EXPECT_EQ(model().errorLine(), kEnded);
  // The late answer must not set the server's time either, since presence is worked out from it.
  EXPECT_FALSE(model().presence().hasServerTime());
}

TEST_F(TechnicianPage, ALockedKeychainIsRetriedEveryFiveSeconds) {
  // Set before open(), because the page reads the saved sign-in as it starts.
  keychain.failure = runner::StoreError{runner::kKeychainLocked, QStringLiteral("locked")};
  open();
  EXPECT_EQ(model().errorLine(),
            QStringLiteral("Unlock your computer\u2019s secure credential storage. Your saved "
                           "sign-in will retry automatically."));
  EXPECT_TRUE(model().client()->keychainRetryPending());
  // Still locked, so this retry fails as well and leaves the next one to come.
  tick(5s);
  EXPECT_FALSE(model().account());
  // Unlocked, with a saved sign-in in it.
  keychain.failure.reset();
  // This signs in through /api/login with a separate client, so the count of resumes below belongs
  // to the page alone.
  keychain.item = savedToken(server);
  ASSERT_FALSE(keychain.item->isEmpty());
  tick(5s);
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().account(); }, 10s));
  EXPECT_EQ(model().computers().size(), 8);
  // The attempts on the locked keychain had no token to send, so only the last one reached the
  // server.
  EXPECT_EQ(count("/api/session/resume"), 1u);
}

// Two failed reads and then two good ones: only the change from one state to the other is logged,
// not each read.
TEST_F(TechnicianPage, ADelayedInventoryLogsOneDelayedAndOneRecoveredLine) {
  LogCapture log;
  open();
  ASSERT_TRUE(signIn());
  server.answer("GET", "/api/devices", {500, "{}"});
  tick(5s);
  tick(5s);
  EXPECT_EQ(model().errorLine(), "The request could not be completed. Refresh and try again.");
  server.unanswer("GET", "/api/devices");
  tick(5s);
  tick(5s);
  const QStringList delayed = LogCapture::matching("GS_INVENTORY event=delayed");
  ASSERT_EQ(delayed.size(), 1);
  // The duration is 0 because the fake clock stands still while a request runs.
  EXPECT_EQ(delayed[0], "GS_INVENTORY event=delayed duration_ms=0 http_status=500");
  const QStringList recovered = LogCapture::matching("GS_INVENTORY event=recovered");
  ASSERT_EQ(recovered.size(), 1);
  // The number online is left open here; the total is checked on its own below.
  EXPECT_TRUE(recovered[0].startsWith("GS_INVENTORY event=recovered duration_ms=0 online="))
      << recovered[0].toStdString();
  EXPECT_TRUE(recovered[0].endsWith(" total=8"));
  EXPECT_FALSE(model().errorLine());
}

// A computer's status must age on the page's clock between answers, without a new one from the
// server.
TEST_F(TechnicianPage, PresenceRunsOutBetweenAnswersAndShowsWithinASecond) {
  LogCapture log;
  open();
  ASSERT_TRUE(signIn());
  auto status = [&](const char* id) {
    for (const QJsonValue& c : model().computers())
      if (c["id"] == id) return model().presence().status(c.toObject());
    // An unknown id also ends here, so the check for online below fails if the computer is
    // missing.
    return app::models::GlimmersteadStatus::offline;
  };
  EXPECT_EQ(status("dev-warehouse"), app::models::GlimmersteadStatus::online);
  // The warehouse's last check-in keeps it online until 180 s on the server's clock.
  server.setTime(kStart + 178000);
  find<QPushButton>("refreshButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  server.hold("GET", "/api/devices");  // no answer from now on
  // Not tick(), which waits for idle and could be kept waiting by a held read.
  clock->advance(2000ms);
  EXPECT_EQ(status("dev-warehouse"), app::models::GlimmersteadStatus::checking);
  // The expiry is logged as it happens, so the page noticed it by itself and not just when
  // status() was asked.
  EXPECT_FALSE(LogCapture::matching("GS_INVENTORY event=status_expiry").isEmpty());
  server.release("GET", "/api/devices");
}

// The address the server names is checked before the browser gets it. The three bad ones each
// differ from a good one in a single part: origin, path or state.
TEST_F(TechnicianPage, BrowserSignInChecksTheAddressOpensTheBrowserAndCompletesThroughTheCallback) {
  open();
  const std::string origin = server.origin();
  const std::string state(64, 'a');
  struct Case {
    const char* name;
    std::string browserUrl;
  };
  for (const Case& c :
       {Case{"another origin", "https://127.0.0.1:1/auth/kestrane/start?state=" + state},
        Case{"another path", origin + "/auth/other/start?state=" + state},
        Case{"another state", origin + "/auth/kestrane/start?state=" + std::string(64, 'b')}}) {
    server.answer(
        "POST", "/api/sign-in/start",
        {200, R"({"state":")" + state + R"(","pollToken":"p","browserUrl":")" + c.browserUrl + "\"}"});
    find<QPushButton>("kestraneChoice")->click();
    ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s)) << c.name;
    EXPECT_EQ(model().errorLine(), "The sign-in address could not be verified.") << c.name;
    // The opener appends each address it is given, so an empty list means the browser was never
    // asked.
    EXPECT_TRUE(opened.isEmpty()) << c.name;
    EXPECT_FALSE(model().callbackPending()) << c.name;
  }
  server.unanswer("POST", "/api/sign-in/start");

  find<QPushButton>("kestraneChoice")->click();
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 10s));
  EXPECT_FALSE(find<QPushButton>("cancelSignInButton")->isHidden());
  // Fetches the start page, follows its redirect to the app's loopback callback and returns the
  // status line from there.
  EXPECT_EQ(playBrowser(opened.last()), "HTTP/1.1 200 OK");
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().account(); }, 10s));
  EXPECT_FALSE(model().callbackPending());
  EXPECT_TRUE(keychain.item);
}

// Three ways for a browser sign-in to end early: the cancel button, a browser that won't open, and
// the page being deleted while it waits.
TEST_F(TechnicianPage, CancelSignInAndClosingThePageEndTheWaitAndTheLoopbackServer) {
  open();
  find<QPushButton>("kestraneChoice")->click();
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10s));
  find<QPushButton>("cancelSignInButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  EXPECT_FALSE(model().callbackPending());
  // Cancelling is the technician's own choice and shows no error.
  EXPECT_FALSE(model().errorLine());
  EXPECT_FALSE(model().account());

  // A browser that will not open.
  browserWorks = false;
  find<QPushButton>("kestraneChoice")->click();
  // The opener records the address before it answers false, so this failed attempt counts as the
  // second.
  ASSERT_TRUE(waitUntil([&] { return model().idle() && opened.size() == 2; }, 10s));
  EXPECT_EQ(model().errorLine(), "Your browser could not be opened.");

  browserWorks = true;
  find<QPushButton>("kestraneChoice")->click();
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 3; }, 10s));
  const auto requests = server.requests();
  // The latest start request belongs to the third attempt, and its body names the port on which
  // the page waits for the callback.
  const auto start = std::find_if(requests.rbegin(), requests.rend(),
                                  [](auto& r) { return r.path == "/api/sign-in/start"; });
  const int port = QJsonDocument::fromJson(QByteArray::fromStdString(start->body))["port"].toInt();
  delete page;
  // The fixture's destructor deletes page too, so it must be null by then. model() and find()
  // can't be used from here on.
  page = nullptr;
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  // Refused, not timed out: nothing listens on the port any more once the page is gone.
  EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
  EXPECT_FALSE(ctx->glimmersteadCurrentApi());
}

TEST_F(TechnicianPage, EmailLinkSignInShowsTheNoticeAndCompletesWithTheMailedLink) {
  open();
  // Offered by the server: the choice switches to the e-mail mode.
  find<QPushButton>("emailChoice")->click();
  EXPECT_TRUE(model().emailMode());
  EXPECT_FALSE(find<QWidget>("passwordField")->isVisibleTo(page));
  EXPECT_EQ(find<QPushButton>("signInButton")->text(), "Send sign-in link");
  // The field is still empty, so this shows the message for a missing address.
  find<QPushButton>("signInButton")->click();
  ASSERT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  EXPECT_EQ(model().errorLine(), "Enter your email address.");

  QTest::keyClicks(find<QLineEdit>("emailField"), QStringLiteral(" ") + standin::kFixtureTwoStepEmail);
  find<QPushButton>("signInButton")->click();
  // Waits for the notice and not for idle, as the sign-in goes on until the link is opened.
  ASSERT_TRUE(waitUntil([&] { return model().notice().has_value(); }, 10s));
  EXPECT_TRUE(
      find<QLabel>("noticeLine")->text().startsWith("Check your email. Open the link on this computer."));
  // The mailed link leads straight to the app's callback, so no sign-in page is visited first.
  EXPECT_EQ(openCallback(QUrl(QString::fromStdString(server.lastEmailLink()))), "HTTP/1.1 200 OK");
  ASSERT_TRUE(waitUntil([&] { return model().idle() && model().account(); }, 10s));
  EXPECT_FALSE(model().notice());
  // The chosen mode outlasts the sign-in, while the notice goes.
  EXPECT_TRUE(model().emailMode());
}

}  // namespace
}  // namespace technician_test
