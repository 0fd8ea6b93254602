// The address books of the signed-in account against the stand-in API server,
// through the core: the book list in each server mode, the pulls with and
// without force, failures, the cache, the adds and edits, the switches and the
// sync with recent sessions on the window's fake clock.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "kit/translate.h"
#include "session/ab_model.h"
#include "session/account_lists.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "testing/account_window.h"

namespace home_test {
namespace {

using app::models::ForcePullAb;
using app::models::kLegacyAddressBook;
using app::models::kMyAddressBook;
using json = nlohmann::json;

// The guid is built from the name, so "Team" becomes "g-Team" and two books made with different
// names never share one. In these tests rule 2 makes a book writable and rule 1 makes it
// read-only.
standin::ApiBook sharedBook(const std::string& name, int rule, std::vector<json> peers = {}) {
  standin::ApiBook b;
  b.guid = "g-" + name;
  b.name = name;
  b.owner = "bob";
  b.rule = rule;
  b.peers = std::move(peers);
  return b;
}

// The hash is derived from the id ("111" gives "h111"), so every peer made here carries one, in
// shared books too. The cache test relies on that when it checks in which book the hash is kept.
json abPeer(const std::string& id, std::vector<std::string> tags = {}) {
  return {{"id", id},         {"alias", ""},     {"tags", tags},
          {"hash", "h" + id}, {"username", "u"}, {"hostname", "host"}};
}

class Books : public AccountWindow {
 public:
  // The account starts with one personal peer and two shared books, one writable and one
  // read-only. A test that needs other data changes `books` and hands it to `set_books` again
  // before it pulls.
  void SetUp() override {
    AccountWindow::SetUp();
    books.personal.peers = {abPeer("111", {"work"})};
    books.personal.tags = {{"work", 0xFFFF0000}, {"home", 0xFF00FF00}};
    books.shared = {sharedBook("Team", 2, {abPeer("222")}), sharedBook("Viewers", 1, {abPeer("333")})};
    server.set_books("ana", books);
  }
  // The pull and the one of the current book it may have started.
  bool pull(std::optional<ForcePullAb> force = ForcePullAb::listAndCurrent) {
    // Waiting for `pullAb` alone is not enough, because the current book may still be loading and
    // its peers would be read too early. True means that both came to an end, not that the server
    // answered well: the tests of failed pulls assert it too.
    return run(ab().pullAb(force)) && pumpUntil([&] { return !ab().current().pullRunning; });
  }
  QString tr(const char* key) { return app::common::translate(*ctx, QString::fromLatin1(key)); }
  // Builds the text the model shows for a failed pull: the translated tip, a colon and the reason.
  QString pullFailed(const QString& why) { return tr("pull_ab_failed_tip") + QStringLiteral(": ") + why; }
  size_t count(const char* path) { return server.count(path); }

  standin::ApiAccountBooks books;
};

TEST_F(Books, TheListHoldsThePersonalBookFirstThenTheSharedOnes) {
  ASSERT_TRUE(pull());
  // The order is part of the check: personal book first, then the shared ones as the server lists
  // them.
  EXPECT_EQ(ab().bookNames(), (QStringList{kMyAddressBook, "Team", "Viewers"}));
  EXPECT_EQ(ab().currentName.value(), kMyAddressBook);
  EXPECT_FALSE(ab().legacy());
  ASSERT_EQ(ab().peersModel.peers().size(), 1u);
  EXPECT_EQ(ab().currentTags(), (QStringList{"work", "home"}));
  EXPECT_EQ(ab().getCurrentAbTagColor(QStringLiteral("work")), QColor::fromRgba(0xFFFF0000));
  // "Untagged" is not among the book's tags, yet it has a fixed colour of its own.
  EXPECT_EQ(ab().getCurrentAbTagColor(QStringLiteral("Untagged")), QColor::fromRgba(0xFF0071FF));
  EXPECT_TRUE(ab().currentWritable());
  // "Viewers" has rule 1 and is left out, while "Team" with rule 2 is in.
  EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{kMyAddressBook, "Team"}));
  EXPECT_EQ(ab().book("Viewers")->profile()->owner, QStringLiteral("bob"));
  // Each list request: bearer, JSON type and an empty body; the groups' GETs have no type.
  for (const char* path :
       {"/api/ab/personal", "/api/ab/settings", "/api/ab/shared/profiles", "/api/ab/peers"}) {
    SCOPED_TRACE(path);
    const auto seen = requestsTo(path);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().method, "POST");
    EXPECT_EQ(header(seen.front(), "Authorization"), "Bearer " + token);
    EXPECT_EQ(header(seen.front(), "Content-Type"), "application/json");
    EXPECT_EQ(header(seen.front(), "Content-Length"), "0");
    EXPECT_TRUE(seen.front().body.empty());
  }
}

TEST_F(Books, ALegacyServerHasOnlyTheLegacyBook) {
  books.legacy = true;
  // The tag colours are JSON text inside the JSON, hence the escaped quotes. 4278190335 is
  // 0xFF0000FF, the opaque blue expected below.
  books.legacy_data =
      R"({"tags":["a"],"peers":[{"id":"555","tags":["a"]}],"tag_colors":"{\"a\":4278190335}"})";
  books.licensed_devices = 1;
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  EXPECT_TRUE(ab().legacy());
  EXPECT_EQ(ab().bookNames(), QStringList{kLegacyAddressBook});
  // Both counts are added so that a single request to either path fails the test: a legacy server
  // must not be asked for settings or shared books.
  EXPECT_EQ(count("/api/ab/settings") + count("/api/ab/shared/profiles"), 0u);
  ASSERT_EQ(ab().peersModel.peers().size(), 1u);
  EXPECT_EQ(ab().getCurrentAbTagColor(QStringLiteral("a")), QColor::fromRgba(0xFF0000FF));
  EXPECT_TRUE(ab().isCurrentAbFull()) << "one licensed device, one peer";

  // Changes go whole to "/api/ab".
  ASSERT_TRUE(value(ab().changeAlias(QStringLiteral("Desk"), QStringLiteral("555"))).value_or(false));
  // Only the alias was edited, but the tags are in the pushed text as well, which shows that the
  // book was sent whole and not as a single change.
  const json pushed = json::parse(server.books("ana").legacy_data);
  EXPECT_EQ(pushed["peers"][0]["alias"], "Desk");
  EXPECT_EQ(pushed["tags"], json::array({"a"}));
}

TEST_F(Books, A401OnAnyListRequestShowsTheErrorAndSignsOut) {
  for (const char* path : {"/api/ab/personal", "/api/ab/settings", "/api/ab/shared/profiles"}) {
    SCOPED_TRACE(path);
    // The previous round ended signed out, so each round needs a new sign-in.
    signIn();
    server.answer("POST", path, standin::ApiAnswer{401, R"({"error":"Unauthorized"})"});
    // Shown until the sign-out empties the model.
    QString shown;
    // The error is gone again by the time the sign-out is through, so the notifier keeps the last
    // text that was not empty. `seen` has to stay in scope, since destroying a QPropertyNotifier
    // removes its handler.
    QPropertyNotifier seen = ab().listPullError.addNotifier([&] {
      if (!ab().listPullError.value().isEmpty()) shown = ab().listPullError.value();
    });
    ASSERT_TRUE(pull());
    EXPECT_EQ(shown, pullFailed("Unauthorized"));
    ASSERT_TRUE(pumpUntil([&] { return !lists().user.signedIn(); }));
    EXPECT_TRUE(ab().bookNames().isEmpty());
    // Without this the next round would already fail at this path and never test its own.
    server.answer("POST", path, std::nullopt);
  }
}

TEST_F(Books, SharedProfilesArePagedAndOneNamedLikeThePersonalBookTakesItsPlace) {
  books.shared.clear();
  // With 250 profiles the list takes three requests, as counted below.
  for (int i = 0; i < 250; ++i) books.shared.push_back(sharedBook("s" + std::to_string(1000 + i), 1));
  // The clashing book sits in the middle of the list, so that finding it at the front shows it was
  // put in the personal book's place. The total stays 250: 249 other shared books and one under
  // the personal book's name, not 251.
  books.shared[130] = sharedBook("My address book", 1, {abPeer("999")});
  books.shared[130].guid = "g-mine";
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  EXPECT_EQ(count("/api/ab/shared/profiles"), 3u);
  EXPECT_EQ(ab().bookNames().size(), 250);
  EXPECT_EQ(ab().bookNames().front(), kMyAddressBook);
  ASSERT_EQ(ab().peersModel.peers().size(), 1u);
  EXPECT_EQ(ab().peersModel.peers().front().id, QStringLiteral("999")) << "the shared profile's book";
}

TEST_F(Books, AVanishedCurrentBookFallsBackToThePersonalOne) {
  ASSERT_TRUE(pull());
  ASSERT_TRUE(run(ab().setCurrentName(QStringLiteral("Team"))));
  EXPECT_EQ(ab().peersModel.peers().front().id, QStringLiteral("222"));
  // The first shared book is "Team", the one just made current.
  books.shared.erase(books.shared.begin());
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  // The fall back to the personal book is waited for rather than expected to be finished when the
  // pull returns.
  ASSERT_TRUE(pumpUntil([&] { return ab().currentName.value() == kMyAddressBook; }));
  EXPECT_EQ(ab().bookNames(), (QStringList{kMyAddressBook, "Viewers"}));
}

TEST_F(Books, PullsWithAndWithoutForce) {
  ASSERT_TRUE(pull(std::nullopt));
  // These counts are the baseline: each later step is checked by how far it raises them.
  const size_t personal = count("/api/ab/personal"), peers = count("/api/ab/peers");
  EXPECT_EQ(personal, 1u);
  ASSERT_TRUE(pull(std::nullopt));
  // This compares the total of all requests, so a second pull without force that reached any path
  // at all would fail here.
  EXPECT_EQ(server.requests().size(), personal + 3 + peers) << "nothing more without force";
  // Forcing the current book reads its peers once more and leaves the list alone. Forcing both,
  // further down, raises the count of the list as well.
  ASSERT_TRUE(pull(ForcePullAb::current));
  EXPECT_EQ(count("/api/ab/personal"), personal);
  EXPECT_EQ(count("/api/ab/peers"), peers + 1);
  ASSERT_TRUE(pull(ForcePullAb::listAndCurrent));
  EXPECT_EQ(count("/api/ab/personal"), personal + 1);
}

TEST_F(Books, AFailedFirstPullLeavesTheListAndWritesNoCache) {
  server.answer("POST", "/api/ab/personal", standin::ApiAnswer{500, "Internal trouble"});
  ASSERT_TRUE(pull(std::nullopt));
  EXPECT_EQ(ab().listPullError.value(), pullFailed("HTTP 500, Internal trouble"));
  EXPECT_TRUE(ab().bookNames().isEmpty());
  // The first pull counts as done even though it failed. That is why the next pull without force
  // sends nothing and the count stays at 1.
  EXPECT_TRUE(ab().firstPullDone());
  EXPECT_TRUE(calls("main_save_ab").empty());
  ASSERT_TRUE(pull(std::nullopt));
  EXPECT_EQ(count("/api/ab/personal"), 1u);
  server.answer("POST", "/api/ab/personal", std::nullopt);
  // `ForcePullAb::current` would normally skip the list. Here no list has been read yet, so it is
  // requested too and all three books appear.
  ASSERT_TRUE(pull(ForcePullAb::current));
  EXPECT_EQ(count("/api/ab/personal"), 2u) << "a list never read is read by any forced pull";
  EXPECT_EQ(ab().bookNames().size(), 3);
}

TEST_F(Books, NonJsonAnswersOfTheList) {
  const std::string short100(100, 'x'), long200(200, 'y');
  struct Case {
    int status;
    std::string body;
    QString shown;  // ends with '*': a prefix
  };
  // A short body that is not JSON is shown as it came, after "HTTP 502, " when the status is an
  // error. A body of 200 characters is not quoted, and a JSON answer with an "error" member shows
  // just that text. The "*" marks the long case, which has no exact text to compare.
  for (const Case& c : {Case{200, short100, QString::fromStdString(short100)},
                        Case{502, short100, QString::fromStdString("HTTP 502, " + short100)},
                        Case{200, long200, QStringLiteral("*")}, Case{200, R"({"error":"Nope"})", "Nope"}}) {
    SCOPED_TRACE(c.body.substr(0, 10));
    server.answer("POST", "/api/ab/personal", standin::ApiAnswer{c.status, c.body});
    ASSERT_TRUE(pull());
    const QString shown = ab().listPullError.value();
    if (c.shown == u"*")
      EXPECT_FALSE(shown.contains(QString::fromStdString(c.body))) << "the parser's text, not the body";
    else
      EXPECT_EQ(shown, pullFailed(c.shown));
  }
}

TEST_F(Books, TheCacheHoldsThePersonalAndTheCurrentBookWithHashesOnlyInThePersonalOne) {
  ASSERT_TRUE(pull());
  ASSERT_TRUE(run(ab().setCurrentName(QStringLiteral("Team"))));
  // The cache is written some time after the switch, so the test waits until it holds both books.
  ASSERT_TRUE(pumpUntil([&] { return abCache().value("ab_entries").toArray().size() == 2; }));
  const QJsonObject cache = abCache();
  // The cache carries a hash of the access token instead of the token itself.
  EXPECT_EQ(cache.value("access_token").toString(), app::models::tokenHash(QString::fromStdString(token)));
  const QJsonArray entries = cache.value("ab_entries").toArray();
  EXPECT_EQ(entries[0].toObject().value("name").toString(), kMyAddressBook);
  EXPECT_EQ(entries[1].toObject().value("name").toString(), QStringLiteral("Team"));
  EXPECT_TRUE(entries[0].toObject().value("peers").toArray()[0].toObject().contains("hash"));
  // The server did send "h222" for the peer of "Team", so the missing member shows that it was
  // dropped on the way to the cache.
  EXPECT_FALSE(entries[1].toObject().value("peers").toArray()[0].toObject().contains("hash"));
  // The colours are kept as JSON text, the same form as in the legacy book's data.
  EXPECT_TRUE(entries[0].toObject().value("tag_colors").isString());

  // A fresh window's model shows the cached books before any pull.
  app::models::AbModel fresh(*ctx);
  ASSERT_TRUE(run(fresh.loadCache()));
  EXPECT_EQ(fresh.bookNames(), (QStringList{kMyAddressBook, "Team"}));
}

TEST_F(Books, AddsDropUnknownTagsAndRefuseWhatTheBookHolds) {
  ASSERT_TRUE(pull());
  // There are two layers here: the outer optional says whether the call finished, the inner one
  // holds the reason for a refusal and is empty on success. "111" is refused from what the model
  // already holds, so no add request is counted below.
  EXPECT_EQ(value(ab().addIdToCurrent("111", "", "", {}, "")).value(),
            std::optional<QString>(QStringLiteral("111 already exists in address book My address book")));
  EXPECT_EQ(count("/api/ab/peer/add/ab-personal-ana"), 0u);

  // "work" is a tag of the book and is sent, while "nosuch" is not and is dropped without failing
  // the add.
  const auto added = value(ab().addIdToCurrent("444", " Desk", "secret", {"work", "nosuch"}, "a note"));
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->has_value()) << added->value_or("").toStdString();
  const auto sent = requestsTo("/api/ab/peer/add/ab-personal-ana");
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["tags"], json::array({"work"}));
  EXPECT_FALSE(body.contains("password")) << "no password in the personal book";
  EXPECT_EQ(body["note"], "a note");
  EXPECT_EQ(header(sent[0], "Content-Type"), "application/json");
  ASSERT_TRUE(ab().find(QStringLiteral("444"))) << "pulled again";

  // Both names together cost one tag request.
  ASSERT_TRUE(value(ab().addTags({"Untagged", "new"})).value_or(false));
  EXPECT_EQ(requestsTo("/api/ab/tag/add/ab-personal-ana").size(), 1u);
  EXPECT_TRUE(ab().currentTags().contains(QStringLiteral("new")));
}

TEST_F(Books, TheLimitMakesTheBookFullAndSurvivesAReset) {
  // The limit is one peer per book and the personal book already holds "111", so it is full from
  // the first pull on.
  books.max_peer_one_ab = 1;
  server.set_books("ana", books);
  ASSERT_TRUE(pull());
  EXPECT_TRUE(ab().isCurrentAbFull());
  const auto refused = value(ab().addIdToCurrent("444", "", "", {}, ""));
  EXPECT_EQ(refused.value(), std::optional<QString>(tr("exceed_max_devices")));
  // After the reset the limit is still 1, but the current book is an empty placeholder, so it is
  // not full. The settings are not requested again by the next pull either, which keeps their
  // count at 1.
  ASSERT_TRUE(run(ab().reset()));
  EXPECT_EQ(ab().maxPeersPerBook(), 1);
  EXPECT_FALSE(ab().isCurrentAbFull()) << "the placeholder holds nothing";
  ASSERT_TRUE(pull());
  EXPECT_EQ(count("/api/ab/settings"), 1u);
}

TEST_F(Books, CardEditsReachTheServerAndTheNextPull) {
  ASSERT_TRUE(pull());
  ASSERT_TRUE(value(ab().changeAlias("Desk", "111")).value_or(false));
  ASSERT_TRUE(value(ab().changeNote("111", "by the window")).value_or(false));
  // The steps build on each other: "111" gets "home", the tag is renamed to "house" and then
  // coloured. The peer must follow the rename, and must lose the tag when it is deleted.
  ASSERT_TRUE(value(ab().changeTagForPeers({"111"}, {"home"})).value_or(false));
  ASSERT_TRUE(value(ab().renameTag("home", "house")).value_or(false));
  ASSERT_TRUE(value(ab().setTagColor("house", QColor::fromRgba(0xFF123456))).value_or(false));
  const auto peer = ab().find(QStringLiteral("111"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->alias, QStringLiteral("Desk"));
  EXPECT_EQ(peer->note, QStringLiteral("by the window"));
  EXPECT_EQ(peer->tags, QStringList{"house"});
  EXPECT_EQ(ab().getCurrentAbTagColor("house"), QColor::fromRgba(0xFF123456));
  ASSERT_TRUE(value(ab().deleteTag("house")).value_or(false));
  EXPECT_TRUE(ab().find(QStringLiteral("111"))->tags.isEmpty());
  ASSERT_TRUE(value(ab().deletePeers({"111"})).value_or(false));
  EXPECT_FALSE(ab().find(QStringLiteral("111")));
  EXPECT_TRUE(server.books("ana").personal.peers.empty());

  // A read-only book refuses every edit without asking.
  ASSERT_TRUE(run(ab().setCurrentName(QStringLiteral("Viewers"))));
  const size_t before = server.requests().size();
  // The fallback is true here, unlike in the calls above, so that a call that never finishes fails
  // the check instead of passing for a refusal.
  EXPECT_FALSE(value(ab().deletePeers({"333"})).value_or(true));
  EXPECT_EQ(server.requests().size(), before);
  // The shared password goes to the named book.
  ASSERT_TRUE(value(ab().changeSharedPassword("Team", "222", "pw")).value_or(false));
  EXPECT_EQ(server.books("ana").shared[0].peers[0]["password"], "pw");
}

TEST_F(Books, SwitchesWriteYOrTheEmptyText) {
  // Switching off writes an empty text, not "N", so the option reads like one that was never set.
  ASSERT_TRUE(run(ab().setSortTags(true)));
  EXPECT_EQ(local("sync-ab-tags"), QStringLiteral("Y"));
  EXPECT_TRUE(ab().shouldSortTags());
  ASSERT_TRUE(run(ab().setSortTags(false)));
  EXPECT_EQ(local("sync-ab-tags"), QString());
  EXPECT_FALSE(ab().tagSortOn.value());
  ASSERT_TRUE(run(ab().setFilterByIntersection(true)));
  EXPECT_TRUE(ab().filterAbTagByIntersection());
  ASSERT_TRUE(run(ab().setShouldAsync(false)));
  EXPECT_EQ(local("sync-ab-with-recent-sessions"), QString());
}

// The main window's timer ticks every 500 ms; every sixth tick syncs.
TEST_F(Books, SyncFromRecentSendsOnlyChangedMembersEveryThreeSeconds) {
  // Set before the pull, so that the sync is already on when the book arrives.
  setLocal(QStringLiteral("sync-ab-with-recent-sessions"), QStringLiteral("Y"));
  // For "111" the username "u" equals the book's, while the hostname ("host" to "newhost") and the
  // hash ("h111" to "hnew") differ, so the update carries those two and the id. "777" is not in
  // the book and causes no second update.
  const json recent =
      json::array({{{"id", "111"}, {"username", "u"}, {"hostname", "newhost"}, {"hash", "hnew"}},
                   {{"id", "777"}, {"username", "x"}}});
  answer({{"main_load_recent_peers_for_ab", recent.dump()}, {"main_get_new_stored_peers", ""}});
  ASSERT_TRUE(pull());
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/api/ab/peer/update/ab-personal-ana").empty(); }));
  const auto sent = requestsTo("/api/ab/peer/update/ab-personal-ana");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(json::parse(sent[0].body), (json{{"hostname", "newhost"}, {"hash", "hnew"}, {"id", "111"}}));
  EXPECT_EQ(calls("main_load_recent_peers_for_ab").front()["filter"], "[]") << "all sessions first";

  // Later syncs ask only for the newly stored peers.
  ASSERT_TRUE(pumpUntil([&] { return !calls("main_get_new_stored_peers").empty(); }));
  EXPECT_EQ(calls("main_load_recent_peers_for_ab").size(), 1u);

  // Signed out: the ticks do nothing.
  lists().user.userName = QString();
  const size_t now = calls("main_get_new_stored_peers").size();
  // Three seconds are six ticks of 500 ms, enough for a sync to fall due if the account were still
  // signed in.
  clock->advance(std::chrono::seconds(3));
  tick();
  EXPECT_EQ(calls("main_get_new_stored_peers").size(), now);
}

// The legacy book takes the recent sessions it lacks and updates the others, then goes whole.
TEST_F(Books, TheLegacyBookTakesInRecentSessions) {
  books.legacy = true;
  // The book knows "555" with an old hostname and lacks "666", so one sync has to both update a
  // peer and add one.
  books.legacy_data = R"({"tags":[],"peers":[{"id":"555","hostname":"old"}],"tag_colors":"{}"})";
  server.set_books("ana", books);
  setLocal(QStringLiteral("sync-ab-with-recent-sessions"), QStringLiteral("Y"));
  const json recent = json::array({{{"id", "555"}, {"hostname", "new"}}, {{"id", "666"}, {"username", "x"}}});
  answer({{"main_load_recent_peers_for_ab", recent.dump()}, {"main_get_new_stored_peers", ""}});
  ASSERT_TRUE(pull());
  // "666" can reach the server's copy only through the push, so its appearance shows that the push
  // has arrived.
  ASSERT_TRUE(pumpUntil([&] { return server.books("ana").legacy_data.find("666") != std::string::npos; }));
  const json pushed = json::parse(server.books("ana").legacy_data);
  ASSERT_EQ(pushed["peers"].size(), 2u);
  EXPECT_EQ(pushed["peers"][0]["hostname"], "new");
  EXPECT_EQ(pushed["peers"][1]["id"], "666");
}

// A password the core saved for a peer goes into the personal book's "hash".
TEST_F(Books, TheCoresSavedPasswordReachesThePersonalBook) {
  app::initGlobalFFI(*ctx);
  app::models::routePersonalHashSync(*ctx);
  // The pull comes before the event, so that the personal book already holds "111" when the event
  // names it.
  ASSERT_TRUE(pull());
  app::models::FFI* global = ctx->globalFFI();
  ASSERT_TRUE(global);
  ASSERT_TRUE(run(global->ffiModel->dispatch(
      {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "111"}, {"hash", "saved"}},
      global->sessionId, "")));
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("/api/ab/peer/update/ab-personal-ana").empty(); }));
  EXPECT_EQ(json::parse(requestsTo("/api/ab/peer/update/ab-personal-ana")[0].body)["hash"], "saved");
  // The server's own copy has changed from "h111" to the saved value, so the update was accepted
  // and not merely sent.
  EXPECT_EQ(server.books("ana").personal.peers[0]["hash"], "saved");
}

// Colours beyond 64 bits or not numbers at all leave their tag uncoloured
// rather than being converted.
TEST(BookAnswers, TagColoursOutOfRangeAreLeftOut) {
  // 4294901760 is 0xFFFF0000 and fits. 1e300 and -1e19 lie outside the 64-bit range, where
  // converting a double to an integer is undefined in C++. The entry without a name and the bare
  // "x" give no tag at all.
  const auto read = app::models::readAbTags(QJsonDocument::fromJson(R"([
      {"name": "work", "color": 4294901760}, {"name": "big", "color": 1e300},
      {"name": "low", "color": -1e19}, {"name": "text", "color": "red"}, {"color": 1}, "x"])")
                                                .array());
  EXPECT_EQ(read.tags, (QStringList{"work", "big", "low", "text"}));
  EXPECT_EQ(read.colours, (QMap<QString, qint64>{{"work", 4294901760}}));
}

TEST(BookAnswers, TheLegacyPushFormReadsBackAsTheBook) {
  app::models::Peer peer;
  peer.id = QStringLiteral("123456789");
  peer.alias = QStringLiteral("desk");
  peer.hash = QStringLiteral("h");
  peer.tags = {QStringLiteral("work")};
  const QMap<QString, qint64> colours{{"work", 0xFF0000FF}};
  // The written text goes back in as the "data" of an answer, with the device count beside it.
  // "home" has no colour on purpose: the way there and back must not invent one.
  const QString text = app::models::legacyAbText({"work", "home"}, {peer}, colours);
  const auto book = app::models::readLegacyAb({{"data", text}, {"licensed_devices", 3}});
  EXPECT_EQ(book.tags, (QStringList{"work", "home"}));
  EXPECT_EQ(book.peers, std::vector<app::models::Peer>{peer});
  EXPECT_EQ(book.tagColors, colours);
  EXPECT_EQ(book.licensedDevices, 3);
}

}  // namespace
}  // namespace home_test
