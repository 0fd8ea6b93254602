// Incoming connections in the connection manager: listed, accepted, given permissions, talked
// to, closed from either side.
#include <gmock/gmock.h>

#include "simulated.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Plays both sides of the connection manager: incoming() reports what a remote controller does,
// and the wire_cm_ calls act for the local user. Each test starts with one authorized connection,
// id 1, and with event streams for a "cm" and a "main" window. Replies are looked up by port,
// while events are taken from the "cm" stream one at a time, so a test has to read them in the
// order it causes them.
constexpr int64_t kCm = 60;

using IdCall = void(int64_t, int32_t);

class ConnectionManager : public ::testing::Test {
 protected:
  void SetUp() override {
    Inbox::install();
    useFixture(dir,
               {{"computers", json::array()},
                {"incoming", {{{"id", 1}, {"name", "Helper"}, {"peer_id", "555"}, {"authorized", true}}}},
                {"cm", {{"hide_cm", "true"}, {"can_elevate", true}}}});
    symbol<void(int64_t, wire_uint_8_list*)>("wire_start_global_event_stream")(kCm, text("cm"));
    symbol<void(int64_t, wire_uint_8_list*)>("wire_start_global_event_stream")(kCm + 1, text("main"));
  }

  // The change is a JSON object whose id names the connection: a new id adds one, a known id
  // updates it. The result is 1 when the change is accepted and -1 when it is refused.
  static int incoming(const json& change) {
    return symbol<int(const char*)>("standin_incoming")(change.dump().c_str());
  }
  static json clients() {
    symbol<void(int64_t)>("wire_cm_get_clients_state")(1);
    const std::string reply = Inbox::messagesFor(1).at(0);  // [0,"[...]"]
    // Cuts off the four characters before the inner text and the two after it. For [0,"[]"], 8
    // characters long, that leaves the 2 characters of the empty list.
    return json::parse(reply.substr(4, reply.size() - 6));
  }
  static std::string reply(int64_t port) { return Inbox::messagesFor(port).at(0); }
  // The next event the connection-manager window receives, as its JSON object.
  static json nextCmEvent() {
    // The condition accepts anything, so the wait ends with the first item. If none arrives, the
    // caller gets a null value.
    const auto items = Inbox::takeUntil(kCm, [](const std::string&) { return true; });
    if (items.empty()) return nullptr;
    return json::parse(items.back().substr(4, items.back().size() - 6));
  }

  TempDir dir;
};

TEST_F(ConnectionManager, AConnectionIsAcceptedGrantedAndClosed) {
  const json listed = clients();
  ASSERT_EQ(listed.size(), 1u);
  // An exact count: a member added to or removed from the connection record has to change this
  // number too.
  EXPECT_EQ(listed[0].size(), 21u) << "every member the window requires";
  EXPECT_EQ(listed[0]["name"], "Helper");

  symbol<void(int64_t, wire_uint_8_list*)>("wire_cm_get_config")(2, text("hide_cm"));
  EXPECT_EQ(reply(2), R"([0,"true"])");

  // A controller connects and waits for approval; only connection-manager windows hear of it.
  EXPECT_EQ(incoming({{"id", 2}, {"name", "Second"}, {"peer_id", "556"}}), 1);
  json e = nextCmEvent();
  EXPECT_EQ(e["name"], "add_connection");
  // The connection travels as JSON text inside the event, so it is parsed separately from the
  // event around it.
  EXPECT_EQ(json::parse(e["client"].get<std::string>())["authorized"], false);
  EXPECT_THAT(Inbox::messagesFor(kCm + 1), ::testing::IsEmpty());
  // The argument is the number of connections the window believes there are. With two present, 1
  // is out of date and answered with the real count as text, while 2 matches and gets null.
  for (const auto& [length, answer] :
       std::vector<std::pair<uintptr_t, std::string>>{{1, R"([0,"2"])"}, {2, "[0,null]"}}) {
    symbol<void(int64_t, uintptr_t)>("wire_cm_check_clients_length")(3, length);
    EXPECT_EQ(reply(3), answer) << length;
  }

  symbol<void(int64_t, int32_t, bool)>("wire_cm_login_res")(4, 2, true);
  symbol<void(int64_t, int32_t, wire_uint_8_list*, bool)>("wire_cm_switch_permission")(5, 2, text("keyboard"),
                                                                                       false);
  // Unlike keyboard, camera is not a permission that can be switched here, so this call is
  // refused.
  symbol<void(int64_t, int32_t, wire_uint_8_list*, bool)>("wire_cm_switch_permission")(6, 2, text("camera"),
                                                                                       true);
  symbol<void(int64_t, int32_t, wire_uint_8_list*)>("wire_cm_send_chat")(7, 2, text("hello"));
  EXPECT_EQ(reply(4), "[0,null]");
  EXPECT_THAT(reply(6), HasSubstr("INVALID_ARGUMENT"));
  json second = clients()[1];
  EXPECT_EQ(second["authorized"], true);
  EXPECT_EQ(second["keyboard"], false);
  // Switching the keyboard off leaves the other permissions as they were.
  EXPECT_EQ(second["clipboard"], true);
  // The log is kept by peer id, 556, while the entry itself carries the connection id, 2.
  EXPECT_THAT(inputLog("556"), HasSubstr(R"({"kind":"chat","text":"hello","id":2})"));

  // A voice call asked for and answered.
  EXPECT_EQ(incoming({{"id", 2}, {"incoming_voice_call", true}}), 1);
  EXPECT_EQ(json::parse(nextCmEvent()["client"].get<std::string>())["incoming_voice_call"], true);
  symbol<void(int64_t, int32_t, bool)>("wire_cm_handle_incoming_voice_call")(8, 2, true);
  // Accepting the call clears the request and marks the call as running, both in one event.
  second = json::parse(nextCmEvent()["client"].get<std::string>());
  EXPECT_EQ(second["incoming_voice_call"], false);
  EXPECT_EQ(second["in_voice_call"], true);

  // The local user disconnects it; the window is told to drop it.
  symbol<IdCall>("wire_cm_close_connection")(9, 2);
  EXPECT_EQ(reply(9), "[0,null]");
  e = nextCmEvent();
  EXPECT_EQ(e["name"], "on_client_remove");
  EXPECT_EQ(e["id"], "2");
  EXPECT_EQ(e["close"], "true");
  symbol<void(int64_t)>("wire_cm_get_clients_length")(10);
  // Only connection 1 from the fixture is left.
  EXPECT_EQ(reply(10), "[0,1L]");
}

TEST_F(ConnectionManager, ADisconnectedConnectionStaysUntilItsPanelCloses) {
  symbol<IdCall>("wire_cm_remove_disconnected_connection")(2, 1);
  EXPECT_EQ(clients().size(), 1u) << "a live connection is not removed";

  // The remote side ends the connection this time. The event says close "false", where a local
  // disconnect says "true", and the connection stays listed as disconnected.
  EXPECT_EQ(incoming({{"id", 1}, {"disconnected", true}}), 1);
  const json e = nextCmEvent();
  EXPECT_EQ(e["name"], "on_client_remove");
  EXPECT_EQ(e["close"], "false");
  EXPECT_EQ(clients()[0]["disconnected"], true);
  // The same call that did nothing to the live connection removes it now that it is disconnected.
  symbol<IdCall>("wire_cm_remove_disconnected_connection")(3, 1);
  symbol<void(int64_t)>("wire_cm_get_clients_length")(4);
  EXPECT_EQ(reply(4), "[0,0L]");
}

TEST_F(ConnectionManager, RefusedConnectionsGoAndClickTimesAreReported) {
  incoming({{"id", 3}, {"peer_id", "557"}, {"click_time", 1700000000123.5}});
  // Refusing the login removes connection 3 altogether, which leaves just the fixture's own.
  symbol<void(int64_t, int32_t, bool)>("wire_cm_login_res")(2, 3, false);
  EXPECT_EQ(clients().size(), 1u);

  incoming({{"id", 1}, {"click_time", 1700000000500.25}});
  symbol<IdCall>("wire_cm_check_click_time")(3, 1);
  symbol<void(int64_t)>("wire_cm_get_click_time")(4);
  EXPECT_EQ(reply(3), "[0,null]");
  EXPECT_THAT(reply(4), HasSubstr("d]")) << "a double, as the click guard reads it";
  // A member the core doesn't know makes it refuse the change, just as text that isn't JSON does
  // below.
  EXPECT_EQ(incoming({{"id", 1}, {"colour", "red"}}), -1);
  EXPECT_EQ(symbol<int(const char*)>("standin_incoming")("not json"), -1);
  // The answer comes from can_elevate in the fixture's cm section.
  EXPECT_EQ(syncRecord(symbol<WireSyncReturn()>("wire_cm_can_elevate")()), "[true,true]");
}

}  // namespace
}  // namespace standin_test
