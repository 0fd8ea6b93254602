// The ID field's suggestions: merging the peer lists, matching the typed
// text, asking for the online state of what is shown on a fake clock, and
// the drop-down under the field of the connection page.
#include <QLabel>
#include <QTest>

#include "features/home/model/all_peers_loader.h"
#include "features/home/view/connection_page.h"
#include "features/home/view/id_suggestions.h"
#include "kit/widgets/id_field.h"
#include "session/connect.h"
#include "session/peer_tab_model.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using namespace app::models;
using namespace std::chrono_literals;

Peer peer(const char* id, const char* user = "", const char* host = "", const char* alias = "",
          bool online = false, QStringList tags = {}) {
  Peer p;
  p.id = id;
  p.username = user;
  p.hostname = host;
  p.alias = alias;
  p.online = online;
  p.tags = tags;
  return p;
}

// Keeps the order and any duplicates, so comparing the result checks ranking as well as
// membership.
QStringList suggestedIds(const std::vector<Peer>& peers) {
  QStringList out;
  for (const Peer& p : peers) out << p.id;
  return out;
}

TEST(Suggestions, MergingKeepsTheFirstRecordAndAnyOnlineFlag) {
  // The lists are passed in order of precedence. Peer 111 is in three of them: alias and tags come
  // from ab, the online flag from recent, and the names in lan are dropped.
  const std::vector<Peer> ab{peer("111", "", "", "office", false, {"work"}), peer("")};
  const std::vector<Peer> group{peer("222", "ann", "studio")};
  const std::vector<Peer> lan{peer("111", "lan-user", "lan-host", "", false)};
  const std::vector<Peer> recent{peer("111", "", "", "", true), peer("333")};
  // The last argument holds bare ids. "444" becomes a record with nothing but its id, "" is
  // skipped like the empty peer in ab, and "222" is already there from group, which leaves four.
  const std::vector<Peer> merged = mergeAutocompletePeers(ab, group, lan, recent, {"444", "", "222"});
  EXPECT_EQ(suggestedIds(merged), (QStringList{"111", "222", "333", "444"}));
  EXPECT_EQ(merged[0].alias, "office");
  EXPECT_EQ(merged[0].tags, QStringList{"work"});
  EXPECT_EQ(merged[0].username, "") << "a later record adds nothing but its online flag";
  EXPECT_TRUE(merged[0].online);
  EXPECT_TRUE(merged[3].username.isEmpty() && merged[3].hostname.isEmpty() && !merged[3].online);
}

TEST(Suggestions, MatchingTable) {
  // "desk" is the hostname of the first peer and part of the alias "Front Desk" of the third, so
  // that query must look at both fields and ignore case.
  const std::vector<Peer> merged{peer("123456789", "john doe", "desk"), peer("987654321", "", "macbook-pro"),
                                 peer("555123456", "", "", "Front Desk"), peer("222333444", "ann")};
  // Spaces are dropped from a typed number, so "123 456" becomes "123456", but stay inside "john
  // doe". A match may begin in the middle of an id: "123456" also finds 555123456.
  const struct Row {
    const char* typed;
    const char* query;
    QStringList found;
  } rows[] = {
      {"123 456", "123456", {"123456789", "555123456"}},
      {"john doe", "john doe", {"123456789"}},
      {"MAC", "mac", {"987654321"}},
      {"desk", "desk", {"123456789", "555123456"}},
      {" 987 ", "987", {"987654321"}},
      {"zzz", "zzz", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(autocompleteQuery(row.typed), row.query) << row.typed;
    EXPECT_EQ(suggestedIds(matchAutocompletePeers(merged, autocompleteQuery(row.typed))), row.found)
        << row.typed;
  }
  Peer noted = peer("666000111");
  noted.note = QStringLiteral("cellar");
  EXPECT_TRUE(matchAutocompletePeers({noted}, QStringLiteral("cellar")).empty()) << "the note does not count";
}

TEST(Suggestions, OnlineQueriesTakeTwentyIdsAndAnswersSetAndClearFlags) {
  std::vector<Peer> many;
  for (int i = 0; i < 25; ++i) many.push_back(peer(QByteArray::number(100 + i).constData()));
  // The repeated 100 shows that distinct ids are counted. Twenty rows would end at 118, twenty ids
  // end at 119.
  many.insert(many.begin() + 1, peer("100"));
  const QStringList q = autocompleteOnlineQueryIds(many);
  EXPECT_EQ(q.size(), 20);
  EXPECT_EQ(q.first(), "100");
  EXPECT_EQ(q.last(), "119");

  std::vector<Peer> shown{peer("1", "", "", "", true), peer("2"), peer("3", "", "", "", true), peer("4")};
  // The first set names the peers now offline and the second those online, so 1 loses its flag and
  // 2 gains one. The result says whether a flag changed, which is why the same answer gives false
  // the second time.
  EXPECT_TRUE(updateAutocompletePeerOnlineStates(shown, {"1"}, {"2"}));
  EXPECT_FALSE(shown[0].online);
  EXPECT_TRUE(shown[1].online);
  EXPECT_TRUE(shown[2].online) << "in neither set: kept";
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(shown, {"1"}, {"2"}));
}

TEST(Suggestions, ListHeights) {
  // The height grows with the rows up to 193 for four; five and six both give 200, so the longer
  // list has to scroll or clip.
  const std::pair<int, int> rows[] = {{1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {6, 200}};
  for (auto [n, height] : rows) EXPECT_EQ(autocompleteListHeight(n), height) << n;
}

class Loader : public HomeWindow {
 protected:
  void SetUp() override {
    HomeWindow::SetUp();
    loader = std::make_unique<AllPeersLoader>(*ctx);
    // Each query is recorded as one comma-joined string, so the size of queries counts the queries
    // and the commas in an entry count its ids.
    loader->queryFunction = [this](QStringList ids) -> QCoro::Task<void> {
      queries << ids.join(',');
      // The flag clears itself before the throw, so one query fails and the next goes through.
      if (failNext) {
        failNext = false;
        throw std::runtime_error("offline");
      }
      co_return;
    };
    // The loader hands its change over as a function and leaves it to the owner to run it. It runs
    // before the count goes up, so a counted rebuild has been applied.
    loader->init([this](AllPeersLoader::Change change) {
      change();
      ++rebuilds;
    });
  }
  void TearDown() override {
    // The loader was built on the context, so it has to go before the base class takes that down.
    loader.reset();
    HomeWindow::TearDown();
  }
  // Gives consecutive ids from 123000 and replaces the recent list. fill(25) ends at 123024, so
  // "12300" and "12301" match ten ids each and "123" matches all 25.
  void fill(int count) {
    std::vector<Peer> recent;
    for (int i = 0; i < count; ++i) recent.push_back(peer(QByteArray::number(123000 + i).constData()));
    PeerLists::of(*ctx).recent.setPeers(recent);
  }
  std::unique_ptr<AllPeersLoader> loader;
  QStringList queries;
  bool failNext = false;
  int rebuilds = 0;
};

TEST_F(Loader, QueriesWaitForTheLastKeystrokeAndRepeatOnlyAfterFiveSeconds) {
  // Nothing merged yet: a blank row for the spinner, and no query.
  ASSERT_EQ(loader->build("1").size(), 1u);
  EXPECT_TRUE(loader->build("1")[0].id.isEmpty());
  tick(1s);
  EXPECT_TRUE(queries.isEmpty());

  fill(25);
  EXPECT_TRUE(loader->isLoaded());
  EXPECT_EQ(loader->build("12300").size(), 10u);
  tick(200ms);
  EXPECT_EQ(loader->build("12301").size(), 10u);
  tick(200ms);
  EXPECT_TRUE(queries.isEmpty()) << "each keystroke restarts the delay";
  // This makes 300 ms since the second keystroke and 500 ms since the first. The one query that
  // goes out is for the second text, beginning with 123010; the first text is never asked about.
  tick(100ms);
  ASSERT_EQ(queries.size(), 1);
  EXPECT_TRUE(queries[0].startsWith("123010,123011")) << queries[0].toStdString();

  // The same set within five seconds is not asked again; after them it is.
  (void)loader->build("12301");
  tick(1s);
  EXPECT_EQ(queries.size(), 1);
  // One second and four make five since the query, so the same set may be asked again. The 300 ms
  // that follow are the delay of the new build.
  tick(4s);
  (void)loader->build("12301");
  tick(300ms);
  EXPECT_EQ(queries.size(), 2);

  // A failed query records nothing: the same set goes again.
  failNext = true;
  (void)loader->build("123");
  tick(300ms);
  ASSERT_EQ(queries.size(), 3);
  // Twenty ids are joined by nineteen commas, hence the one added.
  EXPECT_EQ(queries[2].count(',') + 1, 20) << "at most 20 ids";
  (void)loader->build("123");
  tick(300ms);
  EXPECT_EQ(queries.size(), 4);
}

TEST_F(Loader, OnlineAnswersReachTheShownRowsUntilCleared) {
  fill(3);
  (void)loader->build("123001");
  ASSERT_EQ(loader->suggestions().size(), 1u);
  const int before = rebuilds;
  // The answer also names 123000, which is in the list but does not match the typed text; the one
  // shown row is 123001.
  standin_inject_global_event("main",
                              R"({"name":"callback_query_onlines","onlines":"123001","offlines":"123000"})");
  tick();
  EXPECT_TRUE(loader->suggestions()[0].online);
  EXPECT_GT(rebuilds, before);

  loader->clear();
  // Counted after clear(), so a rebuild made by clear() itself does not matter. Neither the late
  // answer nor the changed list may add another.
  const int cleared = rebuilds;
  standin_inject_global_event("main",
                              R"({"name":"callback_query_onlines","onlines":"","offlines":"123001"})");
  fill(4);
  tick(1s);
  EXPECT_EQ(rebuilds, cleared);
  EXPECT_TRUE(loader->suggestions().empty());
}

class SuggestionField : public HomeWindow {
 protected:
  // Built on first use, so a test can fill the peer lists beforehand. The tick lets the new page
  // settle before its field is typed into.
  app::desktop::ConnectionPage& page() {
    if (!m_page) {
      m_page = new app::desktop::ConnectionPage(*ctx, content.get());
      m_page->resize(content->size());
      m_page->show();
      tick();
    }
    return *m_page;
  }
  app::desktop::widgets::IdSuggestionList* list() { return page().suggestionList(); }
  app::desktop::ConnectionPage* m_page = nullptr;
};

TEST_F(SuggestionField, ChoosingARowFillsTheFieldWithoutConnecting) {
  std::vector<Peer> recent{peer("123456789", "anna", "studio-mac", "Studio"), peer("123999000", "", "lab")};
  PeerLists::of(*ctx).recent.setPeers(recent);
  // A list that holds something is not loaded from the core.
  PeerLists::of(*ctx).lan.setPeers({peer("999888777", "", "printer-room")});
  page().field()->clear();
  page().field()->setFocus();
  QTest::keyClicks(page().field(), "123");
  ASSERT_TRUE(list()->isVisible());
  ASSERT_EQ(list()->tiles().size(), 2);
  // The same height that ListHeights expects for two rows.
  EXPECT_EQ(list()->height(), 100);
  auto* first = list()->tiles()[0];
  EXPECT_EQ(first->findChild<QLabel*>("suggestionId")->text(), "(123456789)");
  EXPECT_EQ(list()->tiles()[1]->findChild<QLabel*>("suggestionId"), nullptr) << "no alias, no id in brackets";

  // Enter connects to the typed text, not to a suggestion.
  QTest::keyClick(page().field(), Qt::Key_Return);
  // The call reaches the core in a later turn of the event loop, so the test waits for it before
  // reading its id.
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("main_handle_relay_id").empty(); }));
  EXPECT_EQ(calls("main_handle_relay_id")[0]["id"], "123");

  QTest::mouseClick(list()->tiles()[1], Qt::LeftButton);
  tick();
  // The field shows the id 123999000 in groups of three digits.
  EXPECT_EQ(page().field()->text(), "123 999 000");
  EXPECT_FALSE(page().field()->hasFocus());
  EXPECT_FALSE(list()->isVisible());
  // The one call is the one made by Enter above.
  EXPECT_EQ(calls("main_handle_relay_id").size(), 1u) << "choosing does not connect";
}

}  // namespace
}  // namespace home_test
