// The accessible devices of the signed-in account against the stand-in API
// server, through the core: paging, repeated items, the error texts, sign-out
// on 401, online flags across a pull, the cache and the headers sent.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "kit/translate.h"
#include "session/account_lists.h"
#include "testing/account_window.h"

namespace home_test {
namespace {

using json = nlohmann::json;

// Builds one record for the users list. An empty display name leaves the login name as the only
// label, and a test passes one only where it must tell two records with the same name apart.
json user(const std::string& name, const std::string& display = "") {
  return {{"name", name}, {"display_name", display}, {"avatar", ""}, {"email", ""},
          {"status", 1},  {"is_admin", false}};
}

// The device name is derived from the id, so peer("111") is called "d111" and records stay
// distinct without more arguments.
json peer(const std::string& id, const std::string& login = "ana", const std::string& group = "Office") {
  return {{"id", id},           {"info", {{"username", "u"}, {"os", "Linux"}, {"device_name", "d" + id}}},
          {"user_name", login}, {"device_group_name", group},
          {"note", ""},         {"status", 1}};
}

// Tests here set what the server holds with set_books or fix one path's reply with answer, run
// pull to the end, then compare the group model's values with the requests the server recorded.
class Groups : public AccountWindow {
 public:
  // Returns the page numbers in the order they were requested. Each request to the path must carry
  // "current=", whose eight characters are skipped; stoi then stops at the first non-digit, so
  // "current=2&x" gives 2.
  std::vector<int> pagesOf(const std::string& path) {
    std::vector<int> pages;
    for (const auto& r : requestsTo(path)) {
      const auto at = r.target.find("current=");
      pages.push_back(std::stoi(r.target.substr(at + 8)));
    }
    return pages;
  }
  QString tr(const char* key) { return app::common::translate(*ctx, QString::fromLatin1(key)); }
  // Builds the expected error from the same translation the app uses, so the tests hold in
  // whatever language the context has.
  QString failed(const QString& why) { return tr("pull_group_failed_tip") + QStringLiteral(": ") + why; }
};

TEST_F(Groups, ListsArePagedByTotalAndRepeatedNamesKeptOnceInPlace) {
  standin::ApiAccountBooks books;
  // 250 users do not fit in one or two requests, so the total has to be followed to page 3.
  for (int i = 0; i < 250; ++i) books.users.push_back(user("u" + std::to_string(i)));
  books.users[120] = user("u5", "later");  // the same name on page 2
  // The signed-in user replaces u3 in the middle of page 1, so finding it first later proves that
  // it was moved.
  books.users[3] = user("ana", "Ana");
  books.device_groups = {"Zeta", "Alpha"};
  books.peers = {peer("111"), peer("222")};
  server.set_books("ana", books);

  ASSERT_TRUE(run(group().pull()));

  EXPECT_EQ(pagesOf("/api/users"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pagesOf("/api/peers"), (std::vector<int>{1}));
  const auto& users = group().users.value();
  // The 250 records hold u5 twice, which leaves 249.
  ASSERT_EQ(users.size(), 249u);
  EXPECT_EQ(users[0].name, QStringLiteral("ana")) << "the signed-in user first";
  // With ana moved to the front and u3 gone, the order is ana, u0, u1, u2, u4, u5, so u5 sits at
  // index 5. The record from page 2 updates that entry and adds none at the end.
  EXPECT_EQ(users[5].name, QStringLiteral("u5")) << "where the first u5 was";
  EXPECT_EQ(users[5].displayName, QStringLiteral("later"));
  // The server gave Zeta before Alpha, so this order comes from sorting in the model.
  EXPECT_EQ(group().deviceGroups.value(), (QStringList{"Alpha", "Zeta"}));
  EXPECT_EQ(group().peersModel.peers().size(), 2u);
  EXPECT_TRUE(group().groupLoadError.value().isEmpty());
  // The users and peers lists ask for what is accessible; no list sends a Content-Type.
  for (const auto& r : server.requests()) {
    EXPECT_EQ(header(r, "Content-Type"), "<none>") << r.target;
    EXPECT_EQ(header(r, "Authorization"), "Bearer " + token) << r.target;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (r.target.rfind("/api/users", 0) == 0) {
      EXPECT_NE(r.target.find("accessible=&status=1"), std::string::npos);
    }
  }
  // The cache keeps the token's hash only.
  auto text = runner_test::await(ctx->bind().mainLoadGroup());
  ASSERT_TRUE(text);
  const QJsonObject cache = QJsonDocument::fromJson(text->toUtf8()).object();
  EXPECT_EQ(cache.value("access_token").toString(), app::models::tokenHash(QString::fromStdString(token)));
  // The whole text is searched, so a token stored under some other key would fail here too.
  EXPECT_FALSE(text->contains(QString::fromStdString(token)));
  EXPECT_EQ(cache.value("peers").toArray().size(), 2);
}

TEST_F(Groups, AnAnswerWithoutTotalOrTotalZeroIsOnePage) {
  // Both replies hold one user. A missing total must not keep the paging going, and a total of
  // zero must not be read as nothing asked.
  for (const char* body : {R"({"data":[{"name":"a"}]})", R"({"total":0,"data":[{"name":"a"}]})"}) {
    SCOPED_TRACE(body);
    server.answer("GET", "/api/users", standin::ApiAnswer{200, body});
    // Recorded requests pile up over both rounds, so each round counts from its own start.
    const size_t before = requestsTo("/api/users").size();
    ASSERT_TRUE(run(group().pull()));
    EXPECT_EQ(requestsTo("/api/users").size(), before + 1);
  }
}

// One reply to the users read and what the model must show for it. A shown text ending in "*" is
// compared as a prefix only, and emptied tells whether the lists must be cleared.
struct ErrorCase {
  const char* name;
  int status;
  std::string body;
  // The load error after the users read failed; "<tip>" the upgrade tip.
  std::string shown;
  bool emptied;
};

TEST_F(Groups, ErrorTextsOfTheUsersRead) {
  // The two lengths lie on either side of the limit for showing a body: 100 characters appear in
  // full, 200 do not.
  const std::string short100(100, 'x'), long200(200, 'y');
  // A 200 status adds no "HTTP" part to the text, while other statuses put theirs first. An
  // "error" value in the JSON is matched whatever its letter case, as "Account DISABLED" shows.
  const std::vector<ErrorCase> cases{
      {"short non-JSON, 200", 200, short100, short100, false},
      {"short non-JSON, 502", 502, short100, "HTTP 502, " + short100, false},
      {"long non-JSON, 502", 502, long200, "HTTP 502, *", false},
      {"admin required", 200, R"({"error":"Admin required!"})", "<tip>", false},
      {"old server", 200, R"({"error":"no such: ambiguous column name: status"})", "<tip>", false},
      {"disabled account", 200, R"({"error":"Account DISABLED"})", "Account DISABLED", true},
      {"status only", 500, R"({"total":1})", "HTTP 500", false},
  };
  standin::ApiAccountBooks books;
  books.users = {user("ana")};
  books.peers = {peer("111")};
  server.set_books("ana", books);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the fixed reply lets the next pull succeed and fill the lists again. Without it a
    // case would start from what the previous one left, which is nothing after the disabled
    // account.
    server.answer("GET", "/api/users", std::nullopt);
    ASSERT_TRUE(run(group().pull()));
    ASSERT_EQ(group().peersModel.peers().size(), 1u);
    server.answer("GET", "/api/users", standin::ApiAnswer{c.status, c.body});
    // Only the users read fails here; the peers would still be served, so the counts below show
    // how one failed read affects the whole pull.
    ASSERT_TRUE(run(group().pull()));
    const QString shown = group().groupLoadError.value();
    if (c.shown == "<tip>")
      EXPECT_EQ(shown, failed(tr("upgrade_velmoran_server_pro_to_{1.1.10}_tip")));
    else if (c.shown.back() == '*')
      EXPECT_TRUE(shown.startsWith(failed(QString::fromStdString(c.shown.substr(0, c.shown.size() - 1)))))
          << shown.toStdString();
    else
      EXPECT_EQ(shown, failed(QString::fromStdString(c.shown)));
    // No other expected text ends in "*", so this selects the long body alone and checks that it
    // was not shown whole.
    if (c.shown.back() == '*') {
      EXPECT_FALSE(shown.contains(QString::fromStdString(long200)));
    }
    // A failed read keeps the lists of the last pull, unless the account is disabled.
    EXPECT_EQ(group().peersModel.peers().size(), c.emptied ? 0u : 1u);
    EXPECT_EQ(group().users.value().empty(), c.emptied);
  }
}

TEST_F(Groups, A401SignsOutAndWritesNoCache) {
  // The refusal comes on the peers read, so signing out does not depend on which list meets the
  // 401.
  server.answer("GET", "/api/peers", standin::ApiAnswer{401, R"({"error":"Unauthorized"})"});
  ASSERT_TRUE(run(group().pull()));
  // The sign-out may finish after the pull's own task has ended, so the event loop is pumped until
  // the user is gone.
  ASSERT_TRUE(pumpUntil([&] { return !lists().user.signedIn(); }));
  EXPECT_TRUE(calls("main_save_group").empty());
  EXPECT_TRUE(local(QStringLiteral("access_token")).isEmpty());
}

TEST_F(Groups, PeersOnlineBeforeAPullStayOnline) {
  standin::ApiAccountBooks books;
  books.peers = {peer("111")};
  server.set_books("ana", books);
  ASSERT_TRUE(run(group().pull()));
  // The first argument names the peers that came online, the second those that went offline.
  group().peersModel.applyOnlines(QStringLiteral("111"), QString());
  // The second pull brings 111 again along with a new peer. The online flag has to be carried over
  // by id, and 222 must not pick it up.
  books.peers = {peer("111"), peer("222")};
  server.set_books("ana", books);
  ASSERT_TRUE(run(group().pull()));
  const auto& peers = group().peersModel.peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_TRUE(peers[0].online);
  EXPECT_FALSE(peers[1].online);
}

TEST_F(Groups, NothingIsPulledWithANetworkErrorOrSignedOutOrAlreadyPulled) {
  // A known network error stops even a forced pull before anything is sent.
  lists().user.networkError = QStringLiteral("offline");
  ASSERT_TRUE(run(group().pull(true)));
  EXPECT_TRUE(server.requests().empty());
  lists().user.networkError = QString();
  ASSERT_TRUE(run(group().pull(true)));
  const size_t once = server.requests().size();
  // One request for each of the three lists: device groups, users and peers.
  EXPECT_EQ(once, 3u);
  ASSERT_TRUE(run(group().pull(false)));
  EXPECT_EQ(server.requests().size(), once) << "without force only a model never pulled";
  // An empty user name counts as signed out, and force does not override that.
  lists().user.userName = QString();
  ASSERT_TRUE(run(group().pull(true)));
  EXPECT_EQ(server.requests().size(), once);
}

}  // namespace
}  // namespace home_test
