// The core's calling conventions: records, the three reply protocols, ordering and stopping.
#include <gmock/gmock.h>

#include <thread>

#include "library.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Calls the exported wire functions directly with raw argument records and checks what both sides
// of the library boundary must keep to. Asynchronous answers are collected by Inbox under the port
// number given with the call, while synchronous ones come back as records the caller has to free.
// counters(), callLog() and state() then show what the calls did inside the core. The function
// declared here is compiled as C, so that both languages' view of the shared structs can be
// compared.
extern "C" size_t c_layout(int which);

class Boundary : public ::testing::Test {
 protected:
  void SetUp() override { Inbox::install(); }
};

TEST_F(Boundary, HeadersHaveTheSameLayoutInC) {
  // The position in this array is the number passed to c_layout(), so the order must match its
  // cases 0 to 6. A new item needs a case there and a higher loop limit below.
  const size_t cxx[] = {sizeof(gs_vo),
                        offsetof(gs_vo, value),
                        offsetof(gs_vo, value.as_external_typed_data.callback),
                        sizeof(wire_uint_8_list),
                        sizeof(wire_StringList),
                        sizeof(wire_int_32_list),
                        sizeof(standin_counters)};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(c_layout(i), cxx[i]) << "layout item " << i;
}

TEST_F(Boundary, AllocatorsGiveWritableStorageAndCallsTakeTheRecordsOver) {
  // Taken before the first allocation, so that the comparison at the end covers every record this
  // test creates.
  const auto before = counters().live_argument_records;
  auto* newBytes = symbol<wire_uint_8_list*(int32_t)>("new_uint_8_list_0");
  auto* newList = symbol<wire_StringList*(int32_t)>("new_StringList_0");
  auto* newInts = symbol<wire_int_32_list*(int32_t)>("new_int_32_list_0");
  EXPECT_EQ(newBytes(-1), nullptr);

  // Every element is writable through the first member; int32 storage is 4-byte aligned.
  for (int32_t len : {0, 1, 4097}) {
    // Length 0 still gives a real record with len 0; only the negative length above gives null.
    wire_int_32_list* ints = newInts(len);
    ASSERT_EQ(ints->len, len);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ints->ptr) % 4, 0u);
    for (int32_t i = 0; i < len; ++i) ints->ptr[i] = i;
    // wire_session_switch_display(port, isDesktop, sessionId, value) takes an int32 list.
    symbol<void(int64_t, bool, wire_uint_8_list*, wire_int_32_list*)>("wire_session_switch_display")(
        1, true, sessionId(1), ints);
  }
  wire_StringList* list = newList(3);
  // Each element is a record of its own and is handed over together with the list, so the final
  // count would be too high if the call released only the list.
  for (int i = 0; i < 3; ++i) list->ptr[i] = text("item" + std::to_string(i));
  symbol<void(int64_t, wire_StringList*)>("wire_main_store_fav")(2, list);
  symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_main_init")(3, text("/docs"),
                                                                                newBytes(0));

  // No wait for the worker is needed: the wire functions take their arguments over on the calling
  // thread, before they enter the core. The zero-length record shows up below as an empty text.
  EXPECT_EQ(counters().live_argument_records, before);
  EXPECT_THAT(callLog(), HasSubstr(R"({"op":"main_store_fav","args":{"favs":["item0","item1","item2"]}})"));
  EXPECT_THAT(callLog(),
              HasSubstr(R"({"op":"main_init","args":{"appDir":"/docs","customClientConfig":""}})"));
}

TEST_F(Boundary, SyncRecordsAnswerInPlaceAndAreFreedOnce) {
  ASSERT_TRUE(symbol<bool(const char*)>("standin_configure")(
      R"({"answers": {"main_get_unlock_pin": {"value": "1234"}}})"));
  auto* freeRecord = symbol<void(WireSyncReturn)>("free_WireSyncReturn");

  WireSyncReturn ok = symbol<WireSyncReturn()>("wire_main_get_unlock_pin")();
  WireSyncReturn refused =
      symbol<WireSyncReturn(wire_uint_8_list*, wire_uint_8_list*)>("wire_main_set_env")(text(""), text("v"));
  EXPECT_EQ(describe(ok), R"(["1234",true])");
  EXPECT_EQ(describe(refused), R"(["not an environment name: ",false])");
  // Both records stay alive until the caller frees them, the refused one included.
  EXPECT_EQ(counters().live_sync_records, 2);

  freeRecord(ok);
  freeRecord(refused);
  EXPECT_EQ(counters().live_sync_records, 0);
  EXPECT_EQ(counters().bad_sync_frees, 0);

  freeRecord(ok);  // a second free is caught, not carried out
  EXPECT_EQ(counters().bad_sync_frees, 1);
  EXPECT_TRUE(Inbox::take().empty()) << "sync calls post nothing";
}

TEST_F(Boundary, AsyncRepliesArePostedInCallOrderFromOneWorkerThread) {
  auto* deviceName = symbol<void(int64_t, wire_uint_8_list*)>("wire_main_device_name");
  auto* refused = symbol<void(int64_t, wire_uint_8_list*)>("wire_main_change_theme");
  std::vector<int64_t> expected;
  // The port doubles as the call's sequence number. Every third call is refused, such as port 102,
  // to show that errors keep their place among the successes.
  for (int64_t port = 100; port < 400; ++port) {
    if (port % 3 == 0)
      refused(port, text("sepia"));
    else
      deviceName(port, text("mac-" + std::to_string(port)));
    expected.push_back(port);
  }
  std::vector<int64_t> ports;
  for (const Posted& p : Inbox::take()) {
    ports.push_back(p.port);
    EXPECT_FALSE(p.fromCallerThread) << "posted inline on the caller's thread";
    EXPECT_EQ(p.message,
              p.port % 3 == 0
                  ? R"([1,"INVALID_ARGUMENT","the theme is light, dark or system, not sepia",null])"
                  : "[0,null]");
  }
  EXPECT_EQ(ports, expected);
  // Port 399 is divisible by 3 and therefore refused, so the last name that was set belongs to
  // port 398.
  EXPECT_THAT(state(), HasSubstr(R"("device_name":"mac-398")")) << "the last call that set it";
}

TEST_F(Boundary, MissingOrMalformedArgumentsAreRefused) {
  auto* deviceId = symbol<void(int64_t, wire_uint_8_list*)>("wire_main_device_id");
  auto* sessionStart = symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_session_start");
  deviceId(1, nullptr);
  // The text has 5 bytes where a session id needs 16. The peer is valid, so the refusal can only
  // concern the id.
  sessionStart(2, text("short"), text("peer"));
  EXPECT_THAT(Inbox::messagesFor(1),
              ElementsAre(R"([1,"INVALID_ARGUMENT","main_device_id: argument id is missing",null])"));
  EXPECT_THAT(
      Inbox::messagesFor(2),
      ElementsAre(
          R"([1,"INVALID_ARGUMENT","session_start: argument sessionId is not a 16-byte session id",null])"));
  EXPECT_THAT(state(), HasSubstr(R"("device_id":"")"));
}

TEST_F(Boundary, NothingIsPostedOnceThePostsAreStopped) {
  auto* cmInit = symbol<void(int64_t)>("wire_cm_init");
  cmInit(1);
  // Empties the inbox of the first reply, so that whatever is found after the stop must belong to
  // the second call.
  Inbox::take();
  symbol<void()>("glimmerstead_stop_ui_posts")();
  cmInit(2);
  EXPECT_TRUE(Inbox::take().empty());
  EXPECT_THAT(state(), HasSubstr(R"("cm_init":true)")) << "calls still reach the core";
}

}  // namespace
}  // namespace standin_test
