// What the core keeps and posts: window start-up, global events, sessions, and test answers.
#include <gmock/gmock.h>

#include "library.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using TextCall = void(int64_t, wire_uint_8_list*);
using NoArgCall = void(int64_t);

// Calls the library's exported functions directly and reads what they post to numbered ports. Each
// test gives its calls different ports, so a reply can be traced to its call, and then takes the
// collected messages in the order they arrived. Between calls the library keeps open streams,
// sessions, configured answers and a call log, which the tests inspect through the state, log and
// counters or clear with a reset. SetUp installs the inbox before any call, so that posts have
// somewhere to go.
class Served : public ::testing::Test {
 protected:
  void SetUp() override { Inbox::install(); }
  // Registers the port as a window's event stream. No reply is posted, so the port stays silent
  // until an event is sent to it.
  static void openGlobalStream(int64_t port, const std::string& appType) {
    symbol<TextCall>("wire_start_global_event_stream")(port, text(appType));
  }
  static bool configure(const char* json) { return symbol<bool(const char*)>("standin_configure")(json); }
  // Returns the number of streams the event was posted to. A null or empty target means all
  // windows.
  static int injectGlobal(const char* target, const char* json) {
    return symbol<int(const char*, const char*)>("standin_inject_global_event")(target, json);
  }
  // Returns the number of the session's streams, or -1 when the session is not registered.
  static int injectSession(const std::string& sid, const char* json) {
    return symbol<int(const char*, const char*)>("standin_inject_session_event")(sid.c_str(), json);
  }
  // The seed is the first of 16 consecutive ID bytes: seed 9 gives
  // 090a0b0c-0d0e-0f10-1112-131415161718. A session must be added before wire_session_start can
  // use it.
  static void addSession(uint8_t seed, const std::string& peer) {
    // The symbol is looked up by name alone, so the compiler cannot check this signature. It has
    // to match the exported function parameter by parameter.
    auto* add = symbol<WireSyncReturn(wire_uint_8_list*, wire_uint_8_list*, bool, bool, bool, bool, bool,
                                      wire_uint_8_list*, bool, wire_uint_8_list*, bool, wire_uint_8_list*)>(
        "wire_session_add_sync");
    WireSyncReturn r = add(sessionId(seed), text(peer), false, false, false, false, false, text(""), false,
                           text(""), false, nullptr);
    EXPECT_EQ(describe(r), R"(["",true])");
    // The caller owns a synchronous reply and hands it back through the library's own free
    // function.
    symbol<void(WireSyncReturn)>("free_WireSyncReturn")(r);
  }
};

TEST_F(Served, WindowStartUpIsKeptAndAnswered) {
  symbol<NoArgCall>("wire_main_start_ipc_url_server")(1);
  openGlobalStream(2, "cm");
  symbol<NoArgCall>("wire_cm_init")(3);
  symbol<TextCall>("wire_main_device_id")(4, text("GUID-1"));
  symbol<TextCall>("wire_main_device_name")(5, text("Büro-Mac"));
  symbol<TextCall>("wire_main_set_home_dir")(6, text(""));
  symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_main_init")(7, text("/home/u/Documents"),
                                                                                text(""));

  std::vector<std::string> replies;
  for (const Posted& p : Inbox::take()) replies.push_back(std::to_string(p.port) + p.message);
  // Port 2 is missing because opening a stream gives no reply; the other six calls each answer on
  // their own port.
  EXPECT_THAT(replies,
              ElementsAre("1[0,null]", "3[0,null]", "4[0,null]", "5[0,null]", "6[0,null]", "7[0,null]"))
      << "the stream stays open without a message";
  EXPECT_THAT(state(), HasSubstr(R"({"startup":{"ipc_url_server":true,"cm_init":true,"initialized":true,)"
                                 R"("device_id":"GUID-1","device_name":"Büro-Mac","home_dir":"",)"
                                 R"("app_dir":"/home/u/Documents","custom_client_config":""},)"
                                 R"("global_streams":[{"port":2,"app_type":"cm"}])"));
  // The log keeps the calls in order with named arguments, and it includes the stream call that
  // posted nothing.
  EXPECT_THAT(callLog(),
              HasSubstr(R"([{"op":"main_start_ipc_url_server","args":{}},)"
                        R"({"op":"start_global_event_stream","args":{"appType":"cm"}},)"
                        R"({"op":"cm_init","args":{}},{"op":"main_device_id","args":{"id":"GUID-1"}})"));
}

TEST_F(Served, GlobalEventsReachTheWindowsTheyAreAddressedTo) {
  const std::vector<std::pair<int64_t, std::string>> windows = {
      {10, "main"}, {11, "cm"}, {12, "remote,3"}, {13, "remote,4"}, {14, "file transfer"}};
  for (const auto& [port, appType] : windows) openGlobalStream(port, appType);

  // A bare type reaches all its windows, so "remote" matches "remote,3" and "remote,4", while
  // "remote,3" matches one. Partial text such as "rem" or "remote," matches none.
  const struct {
    const char* target;
    std::vector<int64_t> ports;
  } cases[] = {{nullptr, {10, 11, 12, 13, 14}},
               {"", {10, 11, 12, 13, 14}},
               {"remote", {12, 13}},
               {"remote,3", {12}},
               {"cm", {11}},
               {"file transfer", {14}},
               {"rem", {}},
               {"remote,", {}}};
  for (const auto& c : cases) {
    const std::string target = c.target ? c.target : "(all)";
    EXPECT_EQ(injectGlobal(c.target, R"({"name":"theme","dark":"dark"})"), static_cast<int>(c.ports.size()))
        << target;
    std::vector<int64_t> got;
    // Taking the messages empties the inbox, so each case sees only its own deliveries.
    for (const Posted& p : Inbox::take()) {
      got.push_back(p.port);
      EXPECT_EQ(p.message, R"([0,"{"name":"theme","dark":"dark"}"])");
    }
    // Delivery follows the order in which the streams were opened.
    EXPECT_EQ(got, c.ports) << target;
  }
}

TEST_F(Served, AStreamOfAClosedWindowIsDropped) {
  openGlobalStream(10, "main");
  openGlobalStream(12, "remote,3");
  Inbox::closePort(12);
  // The closed window is still counted, because its stream is dropped only when this post is
  // refused. The same call below then returns 1.
  EXPECT_EQ(injectGlobal(nullptr, R"({"name":"language"})"), 2);
  Inbox::take();
  EXPECT_EQ(counters().refused, 1);
  EXPECT_THAT(state(), HasSubstr(R"("global_streams":[{"port":10,"app_type":"main"}])"));
  EXPECT_EQ(injectGlobal(nullptr, R"({"name":"language"})"), 1);
}

TEST_F(Served, SessionStreamsCarryEventsUntilTheSessionCloses) {
  addSession(1, "123456789");
  auto* start = symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_session_start");
  start(20, sessionId(1), text("123456789"));
  start(21, sessionId(1), text("123456789"));  // a tab moved to a second window
  // Session 9 was never added, so its start is answered with an error and opens no stream.
  start(22, sessionId(9), text("987654321"));

  EXPECT_EQ(injectSession(sessionIdText(1), R"([1, 0])"), 2);
  // The event is JSON text inside a JSON array, hence the escaped quotes. It is delivered with
  // them removed.
  EXPECT_EQ(injectSession(sessionIdText(1), R"([0, "{\"name\":\"peer_info\"}"])"), 2);
  EXPECT_EQ(injectSession(sessionIdText(9), R"([1, 0])"), -1);
  // The close call is answered on port 23 first, and then each stream of the session gets the end
  // message [2].
  symbol<void(int64_t, wire_uint_8_list*)>("wire_session_close")(23, sessionId(1));
  EXPECT_EQ(injectSession(sessionIdText(1), R"([1, 0])"), -1);

  std::vector<std::string> got;
  for (const Posted& p : Inbox::take()) got.push_back(std::to_string(p.port) + p.message);
  // The first window to listen makes the connection, and the computer asks for its password.
  EXPECT_THAT(
      got,
      ElementsAre(
          R"(20[0,[0,"{"name":"msgbox","type":"input-password","title":"Password Required","text":"","link":"","hasRetry":""}"]])",
          R"(22[1,"NO_SESSION","session 090a0b0c-0d0e-0f10-1112-131415161718 is not registered",null])",
          "20[0,[1,0]]", "21[0,[1,0]]", R"(20[0,[0,"{"name":"peer_info"}"]])",
          R"(21[0,[0,"{"name":"peer_info"}"]])", "23[0,null]", "20[2]", "21[2]"));
}

TEST_F(Served, TestAnswersReplaceTheOperationsOwn) {
  // An answer takes one of four forms: a value, an error, a list of raw posts, or a record for
  // synchronous calls. The tagged numbers choose a type that plain JSON cannot express, such as
  // int64 for 5000000000, which does not fit in 32 bits.
  ASSERT_TRUE(configure(R"({"answers": {
      "main_get_my_id": {"value": "123 456 789"},
      "main_get_home_dir": {"error": {"code": "E1", "message": "no home", "details": {"bytes": [1, 2]}}},
      "main_get_temporary_password": {"posts": [[0, "a"], [0, "b"]]},
      "main_get_sound_inputs": {"value": ["Mic", {"int64": 5000000000}, 2.5, {"int32s": [-1, 7]}]},
      "start_global_event_stream": {"posts": [[0, "x"], [2]]},
      "main_get_unlock_pin": {"record": null},
      "main_get_new_version": {"record": "not an array"}}})"));
  symbol<NoArgCall>("wire_main_get_my_id")(1);
  symbol<NoArgCall>("wire_main_get_home_dir")(2);
  symbol<NoArgCall>("wire_main_get_temporary_password")(3);
  symbol<NoArgCall>("wire_main_get_sound_inputs")(4);
  openGlobalStream(5, "main");
  // A null record makes the call return a null pointer, so there is nothing to free here, unlike
  // the next reply.
  EXPECT_EQ(symbol<WireSyncReturn()>("wire_main_get_unlock_pin")(), nullptr);
  WireSyncReturn raw = symbol<WireSyncReturn()>("wire_main_get_new_version")();
  EXPECT_EQ(describe(raw), R"("not an array")");
  symbol<void(WireSyncReturn)>("free_WireSyncReturn")(raw);

  std::vector<std::string> got;
  for (const Posted& p : Inbox::take()) got.push_back(std::to_string(p.port) + p.message);
  // The expected text shows the wire type as well as the value: L marks a 64-bit integer, d a
  // double, and u8 and i32 typed lists.
  EXPECT_THAT(
      got, ElementsAre(R"(1[0,"123 456 789"])", R"(2[1,"E1","no home",u8[1,2]])", R"(3[0,"a"])",
                       R"(3[0,"b"])", R"(4[0,["Mic",5000000000L,2.5d,i32[-1,7]]])", R"(5[0,"x"])", "5[2]"));
  EXPECT_THAT(state(), HasSubstr(R"("global_streams":[])")) << "the own handler did not run";

  // Back to the operation's own answer.
  ASSERT_TRUE(configure(R"({"answers": {"main_get_my_id": null}})"));
  symbol<NoArgCall>("wire_main_get_my_id")(6);
  EXPECT_THAT(Inbox::messagesFor(6), ElementsAre(Not(HasSubstr("123 456 789"))));
}

TEST_F(Served, ExternalDataIsReleasedOnceWhetherTakenOrRefused) {
  ASSERT_TRUE(configure(R"({"answers": {"main_get_my_id": {"value": {"external_bytes": [9, 8, 7]}}}})"));
  // The second call is refused at the closed port, so one block of external data is received and
  // the other is not.
  Inbox::closePort(2);
  symbol<NoArgCall>("wire_main_get_my_id")(1);
  symbol<NoArgCall>("wire_main_get_my_id")(2);
  EXPECT_THAT(Inbox::messagesFor(1), ElementsAre("[0,ext[9,8,7]]"));
  // Both paths must release their data: if either did not, the count would stay above zero.
  EXPECT_EQ(counters().live_external_data, 0);
  EXPECT_EQ(counters().refused, 1);
}

TEST_F(Served, MalformedTestAnswersChangeNothing) {
  // The last entry pairs a valid answer with an empty one. The whole configuration has to be
  // refused, so the valid half must not take effect either.
  const char* bad[] = {
      "{",
      R"({"answers": {"no_such_operation": {"value": 1}}})",
      R"({"answers": {"main_get_my_id": {"value": {"uint128": 1}}}})",
      R"({"answers": {"main_get_my_id": {"record": "x"}}})",  // a record answers sync calls only
      R"({"answers": {"main_get_unlock_pin": {"posts": []}}})",
      R"({"answers": {"main_get_my_id": {"value": "ok"}, "main_get_home_dir": {}}})",
  };
  for (const char* json : bad) EXPECT_FALSE(configure(json)) << json;
  symbol<NoArgCall>("wire_main_get_my_id")(1);
  // The operation still gives its own answer, which shows that the "ok" from the refused
  // configuration was not kept.
  EXPECT_THAT(Inbox::messagesFor(1), ElementsAre(Not(HasSubstr("ok"))));
}

TEST_F(Served, ResetForgetsStateAnswersAndLog) {
  openGlobalStream(1, "main");
  ASSERT_TRUE(configure(R"({"answers": {"main_get_my_id": {"value": "1"}}})"));
  symbol<void()>("standin_reset")();
  EXPECT_THAT(callLog(), "[]");
  EXPECT_THAT(state(), HasSubstr(R"("global_streams":[])"));
  // With no streams left the count is 0; having nobody to send to is not an error.
  EXPECT_EQ(injectGlobal(nullptr, "{}"), 0);
  symbol<NoArgCall>("wire_main_get_my_id")(2);
  EXPECT_THAT(Inbox::messagesFor(2), ElementsAre(Not(R"([0,"1"])")));
  // Port 2 has been read already, so this shows that port 1 got no end message when the reset
  // dropped its stream.
  EXPECT_THAT(Inbox::take(), IsEmpty());
}

}  // namespace
}  // namespace standin_test
