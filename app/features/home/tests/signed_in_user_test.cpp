// The signed-in user of the main window against the stand-in API server,
// through the core: the refresh for each kind of answer, the address-book and
// group caches of the core, and the network-error view of the account pages.
#include <gtest/gtest.h>

#include <standin_api/api_server.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTcpServer>
#include <QTest>
#include <map>
#include <optional>

#include "core/bridge/velmoran_impl.h"
#include "kit/msgbox.h"
#include "session/account_lists.h"
#include "session/network_error_widget.h"
#include "session/peer_tab_model.h"
#include "support/qt_app.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::models::Peer;
using app::models::PeerLists;
using app::models::UserModel;

// Checks what a refresh does to three places: the values of the user model, the options stored in
// the core, and the peer lists of address book and group. A test first stores a token and a user,
// tells the local server how to answer, then runs the refresh while moving a fake clock, and
// compares all three. The token and user must be stored before the refresh starts, since it works
// from them. The cache tests need no server answer: they save text through the core and load it
// into new models.
const std::string kToken = "tok-7Qx2";
// The name differs from the one in the server's answer, so a test can tell whether the stored user
// or the received one is in use.
const QString kStoredUser =
    QStringLiteral(R"({"name":"old","display_name":"Old Name","avatar":"","status":1})");

Peer peerWithId(const char* id) {
  Peer p;
  p.id = QString::fromLatin1(id);
  return p;
}

// Text that is no JSON object gives an empty object, and its fields then read as empty strings. A
// removed user therefore compares equal to an expected empty name.
QJsonObject object(const QString& text) {
  return QJsonDocument::fromJson(text.toUtf8()).object();
}

// An address nothing listens on.
QString refusedOrigin() {
  // Listening without a port number lets the system pick a free one. The number must be read
  // before close(), after which serverPort() returns 0.
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

class SignedInUser : public HomeWindow {
 public:
  void SetUp() override {
    // The base comes first because the calls below need its context and core.
    HomeWindow::SetUp();
    setApiServer(QString::fromStdString(server.url()));
    // The refresh alone: the pulls of books and groups after it have tests of their own.
    answer({{"is_disable_ab", true}, {"is_disable_group_panel", true}});
  }

  // An ASSERT in these helpers leaves only the helper. The test goes on, though it is marked as
  // failed.
  void setApiServer(const QString& origin) {
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption(QStringLiteral("api-server"), origin)));
  }
  void setLocal(const QString& key, const QString& value) {
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetLocalOption(key, value)));
  }
  QString local(const char* key) { return ctx->bind().mainGetLocalOption(QString::fromLatin1(key)); }
  PeerLists& lists() { return PeerLists::of(*ctx); }
  UserModel& user() { return lists().user; }
  // Runs the event loop, moving the fake clock past the pauses between the
  // core's polls, until `done` holds.
  bool pumpUntil(const std::function<bool()>& done) {
    return runner_test::spinUntil([&] {
      // The clock moves 100 ms per pass, and only while something is waiting on it.
      if (clock->pending() > 0) clock->advance(std::chrono::milliseconds(100));
      return done();
    });
  }
  // Returns whether the refresh came to an end within the wait, not whether it succeeded. A
  // refresh that ends in a network error still gives true.
  bool refresh() {
    // The flag is shared, so it outlives this function if the wait gives up before the refresh
    // ends.
    auto finished = std::make_shared<bool>(false);
    auto running = runner_test::finishInto(user().refreshCurrentUser(), finished);
    return pumpUntil([&] { return *finished; });
  }

  // Built together with the fixture, so its URL is already known when SetUp() runs.
  standin::ApiServer server{nullptr};
};

// One row of the table below: the first fields set up the refresh, those from the request count on
// are expected afterwards. The rows fill them by position, so a new field must go into every row
// at the same place.
struct RefreshCase {
  const char* name;
  std::string token;                         // stored before the refresh
  std::optional<standin::ApiAnswer> answer;  // none: as the server answers
  bool serverDown;
  // After the refresh:
  size_t requests;
  QString userName;
  QString networkError;  // "*": any text
  bool serverError;
  bool tokenKept;
  QString userInfoName;  // the stored user's name; empty when none is stored
  // Covers both peer lists, the address book and the group, which are kept or emptied together.
  bool booksKept;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const RefreshCase& c, std::ostream* os) {
  *os << c.name;
}

class Refresh : public SignedInUser, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(Refresh, AnswerDecidesUserErrorAndStoredAccount) {
  const RefreshCase& c = GetParam();
  if (c.serverDown) setApiServer(refusedOrigin());
  if (c.answer) server.answer("POST", "/api/currentUser", *c.answer);
  setLocal(QStringLiteral("access_token"), QString::fromStdString(c.token));
  setLocal(QStringLiteral("user_info"), kStoredUser);
  // One peer in each list is enough to show afterwards whether the refresh emptied it.
  lists().ab.peersModel.setPeers({peerWithId("111222333")});
  lists().group.peersModel.setPeers({peerWithId("444555666")});

  ASSERT_TRUE(refresh());

  EXPECT_EQ(server.count("/api/currentUser"), c.requests);
  EXPECT_EQ(user().userName.value(), c.userName);
  // Texts for a failed connection or unreadable JSON come from lower layers, so those cases only
  // ask for some text.
  if (c.networkError == u"*")
    EXPECT_FALSE(user().networkError.value().isEmpty());
  else
    EXPECT_EQ(user().networkError.value(), c.networkError);
  EXPECT_EQ(user().serverError.value(), c.serverError);
  // Without a kept token the option must read as empty, which also holds for the case that never
  // had one.
  EXPECT_EQ(local("access_token"), c.tokenKept ? QString::fromStdString(c.token) : QString());
  // The stored user is written without waiting.
  EXPECT_TRUE(runner_test::spinUntil([&] {
    return object(local("user_info")).value(QLatin1String("name")).toString() == c.userInfoName;
  })) << local("user_info").toStdString();
  EXPECT_EQ(lists().ab.peersModel.peers().size(), c.booksKept ? 1u : 0u);
  EXPECT_EQ(lists().group.peersModel.peers().size(), c.booksKept ? 1u : 0u);
}

// Holds more fields than are stored: email, note, admin flag and verifier must not turn up in the
// stored user.
const char kUser[] =
    R"({"name":"ana","display_name":"Ana Berg","avatar":"a.png","email":"ana@example.invalid",)"
    R"("status":0,"is_admin":true,"note":"","verifier":null})";

// The outcomes fall into groups. Without a token nothing is asked and nobody is shown, but the
// stored user and the lists stay. A refused token clears token, user and lists, while status 400
// clears token and user but keeps the lists. Status 502 and 503, an unreachable server and an
// error text sent with status 200 keep everything and set networkError. Only the last of these
// also sets serverError.
INSTANTIATE_TEST_SUITE_P(
    CurrentUser, Refresh,
    ::testing::Values(
        RefreshCase{"NoToken", "", std::nullopt, false, 0, "", "", false, false, "old", true},
        RefreshCase{"UserAdopted", kToken, standin::ApiAnswer{200, kUser}, false, 1, "ana", "", false, true,
                    "ana", true},
        RefreshCase{"ServerError", kToken, standin::ApiAnswer{200, R"({"error":"Account disabled"})"}, false,
                    1, "old", "Account disabled", true, true, "old", true},
        // The stand-in refuses a token it did not issue.
        RefreshCase{"Unauthorized", "tok-stale", std::nullopt, false, 1, "", "", false, false, "", false},
        RefreshCase{"BadRequest", kToken, standin::ApiAnswer{400, R"({"error":"bad"})"}, false, 1, "", "",
                    false, false, "", true},
        RefreshCase{"Unreachable", kToken, std::nullopt, true, 0, "old", "*", false, true, "old", true},
        RefreshCase{"FailedWithoutErrorText", kToken, standin::ApiAnswer{503, "{}"}, false, 1, "old",
                    "HTTP 503", false, true, "old", true},
        RefreshCase{"NotJson", kToken, standin::ApiAnswer{502, "<html>Bad gateway</html>"}, false, 1, "old",
                    "*", false, true, "old", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedInUser, RequestCarriesTheBearerTokenAndTheDeviceIds) {
  server.answer("POST", "/api/currentUser", standin::ApiAnswer{200, kUser});
  setLocal(QStringLiteral("access_token"), QString::fromStdString(kToken));
  ASSERT_TRUE(refresh());
  ASSERT_EQ(server.requests().size(), 1u);
  const standin::ApiRequest r = server.requests().front();
  EXPECT_EQ(r.method, "POST");
  // A repeated header keeps its first value here, and a missing one reads as an empty string,
  // which fails the comparison.
  std::map<std::string, std::string> fields(r.fields.begin(), r.fields.end());
  EXPECT_EQ(fields["Authorization"], "Bearer " + kToken);
  EXPECT_EQ(fields["Content-Type"], "application/json");
  const QJsonObject body = object(QString::fromStdString(r.body));
  // The "?" stands in when the core gives no id, so a missing id on both sides cannot pass as
  // equal.
  EXPECT_EQ(body.value("id").toString(), runner_test::await(ctx->bind().mainGetMyId()).value_or("?"));
  EXPECT_FALSE(body.value("uuid").toString().isEmpty());
  // The admin flag lives in the model only; the stored object checked below does not contain it.
  EXPECT_TRUE(user().isAdmin.value());
  EXPECT_EQ(user().displayName.value(), QStringLiteral("Ana Berg"));
  // Status 0 is a disabled user and is stored as 0.
  EXPECT_TRUE(runner_test::spinUntil([&] {
    // The whole object is compared, so any additional stored field fails the test as well.
    return object(local("user_info")) ==
           QJsonObject{{"name", "ana"}, {"display_name", "Ana Berg"}, {"avatar", "a.png"}, {"status", 0}};
  }));
}

TEST_F(SignedInUser, SecondRefreshWhileOneRunsAsksNothing) {
  // The held answer keeps the first refresh running for the rest of the test.
  server.hold("/api/currentUser");
  setLocal(QStringLiteral("access_token"), QString::fromStdString(kToken));
  setLocal(QStringLiteral("user_info"), kStoredUser);
  auto first = user().refreshCurrentUser();
  // Waits until the first request has arrived. Only then is it certain that the second refresh
  // overlaps with it.
  ASSERT_TRUE(pumpUntil([&] { return server.count("/api/currentUser") == 1; }));
  // This one ends although the server has answered nothing, so it cannot have waited for a reply.
  ASSERT_TRUE(refresh());
  // The stored name is shown while the answer is still outstanding.
  EXPECT_EQ(user().userName.value(), QStringLiteral("old"));
  EXPECT_EQ(server.count("/api/currentUser"), 1u);
}

TEST_F(SignedInUser, NetworkErrorClearsWhenTheUserChanges) {
  // The error is set first, because it is the later change of the name that has to clear it. No
  // request is involved.
  user().networkError = QStringLiteral("Connection refused");
  user().userName = QStringLiteral("ana");
  EXPECT_TRUE(user().networkError.value().isEmpty());
}

// Broken JSON and an empty option both give no user at all, rather than a user with empty fields.
TEST_F(SignedInUser, StoredUserThatIsNoJsonShowsNobody) {
  setLocal(QStringLiteral("user_info"), QStringLiteral("{not json"));
  EXPECT_FALSE(UserModel::getLocalUserInfo(*ctx).has_value());
  setLocal(QStringLiteral("user_info"), QString());
  EXPECT_FALSE(UserModel::getLocalUserInfo(*ctx).has_value());
}

// The caches written for token "A" (they keep its hash, never the token);
// read with the stored token of each case.
TEST_F(SignedInUser, CachesAreUsedOnlyForTheTokenTheyWereWrittenFor) {
  const QString hashA = app::models::tokenHash(QStringLiteral("A"));
  EXPECT_EQ(hashA.size(), 64);
  // The hash replaces %1. The second book has no guid and must be dropped on loading, so only one
  // name and one peer are expected. The tag colours are JSON inside a JSON string, hence the
  // escaped quotes.
  const QString abCache =
      QString::fromUtf8(
          R"({"access_token":"%1","ab_entries":[{"name":"My address book","guid":"g1","tags":["work"],)"
          R"("peers":[{"id":"111222333","tags":["work"]}],"tag_colors":"{\"work\":4294901760}"},)"
          R"({"name":"no guid","peers":[{"id":"999"}]}]})")
          .arg(hashA);
  const QString groupCache =
      QString::fromUtf8(
          R"({"access_token":"%1","device_groups":[{"name":"Office"}],"users":[{"name":"ana","display_name":"Ana"}],)"
          R"("peers":[{"id":"444555666","login_name":"ana","device_group_name":"Office"}]})")
          .arg(hashA);
  struct Case {
    const char* token;
    bool used;
  };
  // "A" matches the saved hash, "B" has another hash, and the empty token stands for nobody signed
  // in.
  for (const Case c : {Case{"A", true}, Case{"B", false}, Case{"", false}}) {
    SCOPED_TRACE(c.token);
    // Each round saves both caches again under token "A" and only then switches to the token of
    // the case, so no round depends on the one before.
    setLocal(QStringLiteral("access_token"), QStringLiteral("A"));
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSaveAb(abCache)));
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSaveGroup(groupCache)));
    ASSERT_TRUE(runner_test::finished(
        ctx->bind().setLocalUiOption(QStringLiteral("current-ab-name"), QStringLiteral("My address book"))));
    setLocal(QStringLiteral("access_token"), QString::fromLatin1(c.token));

    // Fresh models: each reads the cache once.
    app::models::AbModel ab(*ctx);
    app::models::GroupModel group(*ctx);
    ASSERT_TRUE(runner_test::finished(ab.loadCache()));
    ASSERT_TRUE(runner_test::finished(group.loadCache()));

    EXPECT_EQ(ab.bookNames(), c.used ? QStringList{"My address book"} : QStringList());
    // The chosen book is stored in every round, yet the current name stays empty when the cache is
    // not used.
    EXPECT_EQ(ab.currentName.value(), c.used ? QStringLiteral("My address book") : QString());
    // These sizes are asserted because front() on an empty list further down would be undefined.
    ASSERT_EQ(ab.peersModel.peers().size(), c.used ? 1u : 0u);
    ASSERT_EQ(group.peersModel.peers().size(), c.used ? 1u : 0u);
    EXPECT_EQ(group.deviceGroups.value(), c.used ? QStringList{"Office"} : QStringList());
    ASSERT_EQ(group.users.value().size(), c.used ? 1u : 0u);
    if (!c.used) continue;
    EXPECT_EQ(ab.currentTags(), QStringList{"work"});
    // The cached number 4294901760 is 0xFFFF0000, read as alpha, red, green, blue: opaque red.
    EXPECT_EQ(ab.getCurrentAbTagColor(QStringLiteral("work")), QColor::fromRgba(0xFFFF0000));
    EXPECT_EQ(group.users.value().front().displayName, QStringLiteral("Ana"));
    EXPECT_EQ(group.peersModel.peers().front().deviceGroupName, QStringLiteral("Office"));

    // Read once: a second call leaves what the first took.
    ab.peersModel.setPeers({});
    // The list was emptied by hand, so a second reading of the cache would bring the peer back.
    ASSERT_TRUE(runner_test::finished(ab.loadCache()));
    EXPECT_TRUE(ab.peersModel.peers().empty());
  }
}

// The cache holds what the account server sent: a colour no 64-bit number can
// hold is left out rather than converted.
TEST(AddressBookCache, TagColoursOutOfRangeAreLeftOut) {
  const QJsonObject cache =
      QJsonDocument::fromJson(R"({"ab_entries":[{"name":"b","guid":"g","tags":["a","b","c","d"],)"
                              R"("tag_colors":"{\"a\":1e300,\"b\":-1e19,\"c\":4294901760,\"d\":\"red\"}"}]})")
          .object();
  const auto books = app::models::readAddressBookCache(cache);
  ASSERT_EQ(books.size(), 1u);
  ASSERT_EQ(books.front().first, QStringLiteral("b"));
  const auto& colours = books.front().second.tagColors;
  // 1e300 and -1e19 lie outside the signed 64-bit range, which ends near 9.22e18 on either side,
  // and "red" is no number. Only "c" remains.
  EXPECT_EQ(colours.keys(), QStringList{QStringLiteral("c")});
  // The value is larger than a signed 32-bit integer can hold, so it must not pass through an int.
  EXPECT_EQ(colours.value(QStringLiteral("c")), 4294901760);
}

TEST_F(SignedInUser, NetworkErrorViewLeavesOutTheTipForAServerErrorAndRetries) {
  setApiServer(refusedOrigin());
  setLocal(QStringLiteral("access_token"), QString::fromStdString(kToken));
  // The refused connection leaves a network error but no server error, the state in which the view
  // shows its tip.
  ASSERT_TRUE(refresh());
  std::unique_ptr<QWidget> view(app::common::netWorkErrorWidget(*ctx));
  // Without show() the tip would count as invisible whatever its own setting, because isVisible()
  // also depends on the parents.
  view->show();
  auto* tip = view->findChild<QLabel*>(QStringLiteral("networkErrorTip"));
  auto* text = view->findChild<QLabel*>(QStringLiteral("networkErrorText"));
  ASSERT_TRUE(tip && text);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_EQ(tip->text(), QStringLiteral("Please check your network connection, then click retry."));
  EXPECT_FALSE(text->text().isEmpty());
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);

  // From here on the server can be reached and answers with an error text, which turns the failure
  // into a server error.
  setApiServer(QString::fromStdString(server.url()));
  server.answer("POST", "/api/currentUser", standin::ApiAnswer{200, R"({"error":"Account disabled"})"});
  QPushButton* retry = button(view.get(), QStringLiteral("Retry"));
  ASSERT_TRUE(retry);
  QTest::mouseClick(retry, Qt::LeftButton);
  // The click only starts the refresh, so the clock must be moved on until the answer shows. The
  // label found earlier is still the one in use, which means the view updates in place.
  ASSERT_TRUE(pumpUntil([&] { return text->text() == QLatin1String("Account disabled"); }));
  EXPECT_FALSE(tip->isVisible());
  // The first refresh went to the closed port, so the server has seen only the retry.
  EXPECT_EQ(server.count("/api/currentUser"), 1u);
}

}  // namespace
}  // namespace home_test
