// Peers the core remembers: the lists come back as global events after the call's reply,
// favourites and records outlive the process, caches never keep the sign-in token.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Calls the core's peer operations by wire name through the CoreTest helpers and compares replies,
// events and stored state. A list operation replies with null and its peers arrive in an event for
// the main window, so a test makes the call first and then reads the event through listEvent.
// Reading takes the events away, which is why the tests read one list before they ask for the
// next. Lasting data is checked by running the reads in a new process or after a restart.
class Peers : public CoreTest {
 protected:
  // The peers of the one list event the main window got.
  json listEvent(const char* name) {
    // Held in a local because reading takes the events: a second events() call would come back
    // empty.
    const auto got = events();
    EXPECT_EQ(got.size(), 1u);
    // EXPECT_EQ does not stop the function, so this return keeps got[0] from reading an empty
    // vector.
    if (got.size() != 1) return json();
    EXPECT_EQ(got[0]["name"], name);
    return got[0];
  }
  static std::vector<std::string> ids(const json& event) {
    std::vector<std::string> out;
    // The event's "peers" field is a string that itself holds JSON, so it needs a parse of its own
    // before the IDs can be read.
    for (const json& p : json::parse(event["peers"].get<std::string>())) out.push_back(p["id"]);
    return out;
  }
  std::string stateFile() {
    // A store that cannot be opened gives an empty string here, not a failure, so a HasSubstr
    // check on the result is what reports it.
    std::ifstream in(configDir() / "standin_core.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Peers, RecentPeersMostRecentFirstAndRemovable) {
  // The reply carries no list. Even an empty one is sent as an event, with "[]" as its text.
  EXPECT_EQ(call("main_load_recent_peers"), (json{0, nullptr}));
  EXPECT_EQ(listEvent("load_recent_peers")["peers"], "[]");
  // Setting an alias is enough to create a record, and each write makes that peer the most recent
  // one.
  for (const char* id : {"111", "222", "333"}) value("main_set_peer_alias", {id, std::string("peer ") + id});
  // This later write moves 111 to the front: written as 111, 222, 333, then 111 again, the list
  // reads 111, 333, 222.
  value("main_set_peer_option", {"111", "force-always-relay", "Y"});

  value("main_load_recent_peers");
  const json event = listEvent("load_recent_peers");
  EXPECT_EQ(ids(event), (std::vector<std::string>{"111", "333", "222"}));
  EXPECT_EQ(event["ids"], "111,333,222");
  const json first = json::parse(event["peers"].get<std::string>())[0];
  EXPECT_EQ(first["alias"], "peer 111");
  // The option was written as "Y" but the list reports it as the text "true".
  EXPECT_EQ(first["forceAlwaysRelay"], "true");
  EXPECT_EQ(first["password"], "");

  value("main_remove_peer", {"333"});
  // A separate process sees only what was saved, so this proves both the removal and the surviving
  // alias. The answers come in the order of the calls.
  EXPECT_EQ(inNewProcess({{"main_peer_exists", {"333"}},
                          {"main_peer_exists", {"222"}},
                          {"main_get_peer_option", {"111", "alias"}}}),
            (std::vector<json>{{0, false}, {0, true}, {0, "peer 111"}}));
  EXPECT_EQ(error("main_set_peer_alias", {"", "x"}), "INVALID_ARGUMENT");
}

TEST_F(Peers, FavouritesAreStoredAsAWholeInOrder) {
  value("main_set_peer_alias", {"222", "Two"});
  // The outer array is the argument list and the inner one its single argument. The first
  // occurrence fixes the position, so 333, 222, 333, "" is kept as 333, 222.
  value("main_store_fav", json::array({json::array({"333", "222", "333", ""})}));
  EXPECT_EQ(value("main_get_fav"), (json{"333", "222"})) << "once each, no empty IDs";
  value("main_load_fav_peers");
  const json event = listEvent("load_fav_peers");
  // 333 was never given an alias or any other setting here, yet it is listed: a favourite needs no
  // record of its own.
  EXPECT_EQ(ids(event), (std::vector<std::string>{"333", "222"}));
  EXPECT_EQ(json::parse(event["peers"].get<std::string>())[1]["alias"], "Two");
  EXPECT_EQ(inNewProcess({{"main_get_fav", json::array()}})[0], (json{0, {"333", "222"}}));

  // Storing replaces the whole list, so an empty array clears it.
  value("main_store_fav", json::array({json::array()}));
  value("main_load_fav_peers");
  EXPECT_EQ(listEvent("load_fav_peers")["peers"], "[]") << "removing the last favourite";
}

TEST_F(Peers, DiscoveryFindsTheLocalNetworkOfTheFixture) {
  // 555 has only an ID, which shows that hostname and platform may be left out.
  useClient(
      {{"lan-peers", {{{"id", "444"}, {"hostname", "lab-mac"}, {"platform", "Mac OS"}}, {{"id", "555"}}}}});
  value("main_load_lan_peers");
  // The fixture's network stays unseen until main_discover runs, so loading first gives an empty
  // list.
  EXPECT_EQ(listEvent("load_lan_peers")["peers"], "[]");
  EXPECT_EQ(call("main_discover"), (json{0, nullptr}));
  // Discovery posts the same event as main_load_lan_peers, without a load call in between.
  const json found = listEvent("load_lan_peers");
  EXPECT_EQ(ids(found), (std::vector<std::string>{"444", "555"}));
  EXPECT_EQ(json::parse(found["peers"].get<std::string>())[0]["hostname"], "lab-mac");
  value("main_remove_discovered", {"444"});
  // No discovery follows the restart, so 555 can only come from the store, and 444 must have been
  // removed there too.
  restart();
  value("main_load_lan_peers");
  EXPECT_EQ(ids(listEvent("load_lan_peers")), (std::vector<std::string>{"555"}));
}

TEST_F(Peers, OnlineQueriesAnswerWithAnEvent) {
  useClient({{"online-peers", {"111", "333"}}});
  EXPECT_EQ(call("query_onlines", json::array({json::array({"111", "222", "333"})})), (json{0, nullptr}));
  // Only the "cm" window's copy is read here. The main window's copy stays unread, which is why
  // the next answer is found at index 1 below.
  EXPECT_EQ(
      events("cm"),
      (std::vector<json>{{{"name", "callback_query_onlines"}, {"onlines", "111,333"}, {"offlines", "222"}}}));
  // Asking about nobody still produces an event, with both lists empty, so a waiting window gets
  // its answer.
  value("query_onlines", json::array({json::array()}));
  EXPECT_EQ(events()[1], (json{{"name", "callback_query_onlines"}, {"onlines", ""}, {"offlines", ""}}));
}

// The default fixture's day of work: asked for at start, it fills a store that was never
// written, and only such a store.
TEST_F(Peers, AFreshStoreStartsWithTheFixturesPeersWhenAsked) {
  ::setenv("GLIMMERSTEAD_STANDIN_SEED_PEERS", "1", 1);
  // The variable is set only around the restart, so the core sees it at start and later starts in
  // this process do not inherit it.
  restart();
  ::unsetenv("GLIMMERSTEAD_STANDIN_SEED_PEERS");
  value("main_load_recent_peers");
  const json recent = listEvent("load_recent_peers");
  const std::vector<std::string> recentIds = ids(recent);
  // ASSERT ends the test here on a short list, because recentIds[0] below needs at least one
  // entry.
  ASSERT_GE(recentIds.size(), 6u);
  EXPECT_EQ(recentIds[0], "123456789") << "most recent first, as the fixture lists them";
  // Two nine-digit IDs and the comma between them make the 19 characters compared.
  EXPECT_EQ(recent["ids"].get<std::string>().substr(0, 19), "123456789,987654321");
  const json first = json::parse(recent["peers"].get<std::string>())[0];
  EXPECT_EQ(first["alias"], "Anna's studio");
  EXPECT_EQ(first["platform"], "Mac OS");
  EXPECT_EQ(value("main_peer_has_password", {"455281906"}), true);
  EXPECT_THAT(value("main_get_fav").get<std::vector<std::string>>(), ::testing::Contains("318604772"));
  value("main_load_lan_peers");
  EXPECT_THAT(ids(listEvent("load_lan_peers")), ::testing::Contains("740556218"));
  value("query_onlines", json::array({json::array({"123456789", "702115349"})}));
  EXPECT_EQ(events()[0]["onlines"], "123456789");
  // The line above took the only event, so nothing may be left.
  EXPECT_EQ(events().size(), 0u);

  // The removal is a write to the store. If the second start filled it again, this ID would be
  // back in the list.
  value("main_remove_peer", {"123456789"});
  ::setenv("GLIMMERSTEAD_STANDIN_SEED_PEERS", "1", 1);
  restart();
  ::unsetenv("GLIMMERSTEAD_STANDIN_SEED_PEERS");
  value("main_load_recent_peers");
  EXPECT_THAT(ids(listEvent("load_recent_peers")), Not(::testing::Contains("123456789")))
      << "a written store is not filled again";
}

TEST_F(Peers, StoredRecordsAndRelayIds) {
  // An ID without a record is answered with a complete empty one, not an error, so readers can use
  // the nested fields directly.
  const json record = json::parse(value("main_get_peer_sync", {"unknown"}).get<std::string>());
  EXPECT_EQ(record["info"]["hostname"], "");
  EXPECT_EQ(record["port_forwards"], json::array());
  // A trailing "/r" is cut off, so "123456789/r" becomes "123456789". With no ID in front of it,
  // "/r" is returned unchanged.
  const struct {
    const char* typed;
    const char* resolved;
  } relay[] = {{"123456789", "123456789"}, {"123456789/r", "123456789"}, {"/r", "/r"}, {"", ""}};
  for (const auto& r : relay) EXPECT_EQ(value("main_handle_relay_id", {r.typed}), r.resolved) << r.typed;
  EXPECT_EQ(value("main_peer_has_password", {"123456789"}), false);
  EXPECT_EQ(value("main_forget_password", {"123456789"}), nullptr);
  EXPECT_EQ(value("main_peer_exists", {"123456789"}), false) << "forgetting creates no record";
  EXPECT_EQ(value("main_get_last_remote_id"), "");
  EXPECT_EQ(value("main_wol", {"123456789"}), nullptr);
}

TEST_F(Peers, SessionsAreCountedPerKind) {
  const struct {
    const char* session;
    bool fileTransfer;
  } sessions[] = {{"00000000-0000-0000-0000-000000000001", false},
                  {"00000000-0000-0000-0000-000000000002", false},
                  {"00000000-0000-0000-0000-000000000003", true}};
  // All three sessions belong to the same peer and differ in their session ID, so the counts below
  // depend on the kind alone.
  for (const auto& s : sessions)
    value("session_add_sync", {s.session, "123456789", s.fileTransfer, false, false, false, false, "", false,
                               "", false, nullptr});
  EXPECT_EQ(value("peer_get_sessions_count", {"123456789", 0}), 2);
  EXPECT_EQ(value("peer_get_sessions_count", {"123456789", 1}), 1);
  // A kind with no sessions answers 0, whereas -1 and 6 below are refused with an error.
  EXPECT_EQ(value("peer_get_sessions_count", {"123456789", 4}), 0);
  EXPECT_EQ(value("peer_get_sessions_count", {"987654321", 0}), 0);
  for (int bad : {-1, 6})
    EXPECT_THAT(error("peer_get_sessions_count", {"123456789", bad}), HasSubstr("connection kind"));
}

// The UI writes a hash of its token into the caches; the core keeps them as given.
TEST_F(Peers, CachesAreKeptAsGivenUntilCleared) {
  const json cache = {{"access_token", "5d8925676647adfcc9ab893add63e5de"},
                      {"ab_entries", json::array({{{"guid", ""}, {"name", "My address book"}}})}};
  value("main_save_ab", {cache.dump()});
  value("main_save_group", {json{{"access_token", "x"}, {"users", json::array()}}.dump()});
  // Parsed values are compared, so the test does not depend on the spacing or key order of the
  // returned text.
  EXPECT_EQ(json::parse(value("main_load_ab").get<std::string>()), cache);
  EXPECT_EQ(json::parse(value("main_load_group").get<std::string>())["access_token"], "x");
  // The file is read straight after the call, without a restart, so the save must already have
  // reached the disk.
  EXPECT_THAT(stateFile(), HasSubstr("My address book"));
  value("main_clear_ab");
  // A cleared cache reads as an empty string, not as an empty object.
  EXPECT_EQ(value("main_load_ab"), "");
  EXPECT_EQ(inNewProcess({{"main_load_ab", json::array()}})[0], (json{0, ""}));
  // The cache has to be a JSON object: "" and "{" do not parse, while "[1]" parses but is an
  // array.
  for (const char* bad : {"", "[1]", "{"}) EXPECT_EQ(error("main_save_ab", {bad}), "INVALID_ARGUMENT") << bad;
}

TEST_F(Peers, RecentPeersForTheAddressBook) {
  EXPECT_EQ(value("main_get_new_stored_peers"), "");
  value("main_set_peer_alias", {"111", "One"});
  value("main_set_peer_alias", {"222", "Two"});
  // An empty filter means every stored peer, not none.
  const json all = json::parse(value("main_load_recent_peers_for_ab", {"[]"}).get<std::string>());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].contains("hash"));
  // The filter keeps the stored peers it names. 999 has no record and is skipped without an error.
  const json some =
      json::parse(value("main_load_recent_peers_for_ab", {R"(["111","999"])"}).get<std::string>());
  EXPECT_THAT(some, ElementsAre(::testing::Truly([](const json& p) { return p["id"] == "111"; })));
  // When nothing matches, the reply is an empty string rather than "[]", so a caller must check
  // for it before parsing.
  EXPECT_EQ(value("main_load_recent_peers_for_ab", {R"(["999"])"}), "") << "none";
  EXPECT_EQ(error("main_load_recent_peers_for_ab", {"not json"}), "INVALID_ARGUMENT");
  // Unlike main_load_recent_peers, this operation gives its list in the reply and posts no event.
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace standin_test
