// A session to a simulated computer from start to close: login, peer info, frames read in
// place, cursors, input, close.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "simulated.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPeer = "100200300";
// Kept clear of the reply ports 1 to 8. One test also uses the port after it for a second session.
constexpr int64_t kStream = 50;

using SessionCall = void(int64_t, wire_uint_8_list*);
using SessionTextCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*);
using FrameCall = WireSyncReturn(wire_uint_8_list*, uintptr_t);
using Reader = const uint8_t*(const char*, int32_t);

// The simulated computer wants a password and then a code, so a test either goes through connect
// or plays the login itself. It has two displays side by side: 320 x 200 at the origin and 160 x
// 100 starting at x 320.
class Sessions : public ::testing::Test {
 protected:
  // The cursor is 4 x 2 but lists the four bytes of a single pixel, which the core repeats to fill
  // the shape. Of the two resolutions offered, 200 x 120 is the one a test changes to.
  void SetUp() override {
    Inbox::install();
    useFixture(
        dir,
        {{"computers",
          {{{"id", kPeer},
            {"platform", "Mac OS"},
            {"version", "1.3.8"},
            {"hostname", "studio"},
            {"username", "anna"},
            {"password", "secret"},
            {"two_factor", "135790"},
            {"displays", {{{"width", 320}, {"height", 200}}, {{"x", 320}, {"width", 160}, {"height", 100}}}},
            {"resolutions", {{{"width", 320}, {"height", 200}}, {{"width", 200}, {"height", 120}}}},
            {"cursors",
             {{{"id", "arrow"},
               {"hotx", 2},
               {"hoty", 3},
               {"width", 4},
               {"height", 2},
               {"rgba", {10, 20, 30, 255}}}}},
            {"files", "files"}}}}});
  }
  // Every sync record has to be freed exactly once, which syncRecord does. The tests never free
  // the arguments they build, so a count of zero means the calls did.
  void TearDown() override {
    Inbox::take();
    const standin_counters c = counters();
    EXPECT_EQ(c.live_sync_records, 0);
    EXPECT_EQ(c.bad_sync_frees, 0);
    EXPECT_EQ(c.live_argument_records, 0);
  }

  static void login(int64_t port, uint8_t seed, const std::string& password, bool remember = false) {
    symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*, wire_uint_8_list*, wire_uint_8_list*, bool)>(
        "wire_session_login")(port, sessionId(seed), text(""), text(""), text(password), remember);
  }
  static void send2fa(int64_t port, uint8_t seed, const std::string& code) {
    symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*, bool)>("wire_session_send2fa")(
        port, sessionId(seed), text(code), false);
  }
  // Cuts the number out of a record such as [256000,true]: the comma is at index 7, so six
  // characters are taken from index 1. The size is 0 when the core holds no frame for the display.
  static uint64_t frameSize(uint8_t seed, int display) {
    const std::string record =
        syncRecord(symbol<FrameCall>("wire_session_get_rgba_size")(sessionId(seed), display));
    return std::stoull(record.substr(1, record.find(',') - 1));
  }
  // Gives the frame in flight back to the core, which may then announce the next one. Pointers
  // obtained from frame() must not be used afterwards.
  static void release(uint8_t seed, int display) {
    EXPECT_EQ(syncRecord(symbol<FrameCall>("wire_session_next_rgba")(sessionId(seed), display)),
              "[null,true]");
  }
  // Returns a pointer to the core's own pixels, not a copy; it is null once the session is closed.
  // This reader takes the session ID as text, and the temporary string lives until the call has
  // returned.
  static const uint8_t* frame(uint8_t seed, int display) {
    return symbol<Reader>("session_get_rgba")(sessionIdText(seed).c_str(), display);
  }
  // Logs in with the right password and code and takes the items up to the first frame.
  static std::vector<std::string> connect(uint8_t seed) {
    EXPECT_EQ(addSession(seed, kPeer), R"(["",true])");
    startSession(kStream, seed, kPeer);
    // The first message box asks for the password and the second for the code. Waiting for both
    // keeps them out of the returned items, which therefore begin with connection_ready.
    Inbox::takeUntil(kStream, isEvent("msgbox"));
    login(1, seed, "secret");
    Inbox::takeUntil(kStream, isEvent("msgbox"));
    send2fa(2, seed, "135790");
    return Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  }

  TempDir dir;
};

// The steps are one conversation and depend on their order: the code is asked for only after the
// right password, and a wrong code asks for the code again, not for the password.
TEST_F(Sessions, LoginAsksAgainUntilPasswordAndCodeAreRight) {
  ASSERT_EQ(addSession(1, kPeer), R"(["",true])");
  startSession(kStream, 1, kPeer);
  const struct {
    const char* step;
    std::function<void()> call;
    const char* type;  // of the message box that follows; null: the session connects
    const char* text;
  } steps[] = {
      {"start without password", [] {}, "input-password", ""},
      {"wrong password", [] { login(1, 1, "Secret"); }, "re-input-password", "Wrong Password"},
      {"empty password", [] { login(1, 1, ""); }, "re-input-password", "Wrong Password"},
      {"right password", [] { login(1, 1, "secret"); }, "input-2fa", ""},
      {"wrong code", [] { send2fa(1, 1, "135791"); }, "input-2fa", "Wrong 2FA Code"},
      {"right code", [] { send2fa(1, 1, "135790"); }, nullptr, nullptr},
  };
  for (const auto& s : steps) {
    s.call();
    // Waits for either outcome, so connecting too early, or being asked once more after the right
    // code, fails the step instead of being skipped over.
    const auto items = Inbox::takeUntil(kStream, [](const std::string& m) {
      return eventName(m) == "msgbox" || eventName(m) == "connection_ready";
    });
    ASSERT_FALSE(items.empty()) << s.step;
    const json e = eventOf(items.back());
    if (s.type == nullptr) {
      EXPECT_EQ(e["name"], "connection_ready") << s.step;
    } else {
      EXPECT_EQ(e["type"], s.type) << s.step;
      EXPECT_EQ(e["text"], s.text) << s.step;
    }
  }
  // A login call is answered with null whether the password was right or wrong; the verdict comes
  // only on the stream.
  EXPECT_THAT(Inbox::messagesFor(1), ::testing::Each("[0,null]")) << "each answer comes after its reply";
}

TEST_F(Sessions, FromStartToClose) {
  const auto items = connect(1);
  std::vector<std::string> kinds;
  // Events are listed by name and other items by their first seven characters, enough to tell a
  // cursor shape, which begins [0,[3,", from a frame of display 0, which begins [0,[1,0.
  for (const std::string& m : items) kinds.push_back(eventName(m).empty() ? m.substr(0, 7) : eventName(m));
  EXPECT_THAT(kinds, ElementsAre("connection_ready", "peer_info", "permission", "msgbox", "[0,[3,\"",
                                 "cursor_id", "cursor_position", "[0,[1,0"));

  const json info = eventOf(items[1]);
  EXPECT_EQ(info["platform"], "Mac OS");
  EXPECT_EQ(info["hostname"], "studio");
  EXPECT_EQ(info["current_display"], "0");
  // The display list is JSON text inside the event's JSON and has to be parsed again.
  const json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1]["x"], 320);
  EXPECT_EQ(displays[1]["width"], 160);
  EXPECT_EQ(eventOf(items[3])["text"], "Connected, waiting for image...");

  // The cursor item and the kept shape agree, and the pixels fill width x height exactly.
  EXPECT_EQ(items[4],
            "[0,[3,\"arrow\",2,3,4,2,u8[10,20,30,255,10,20,30,255,10,20,30,255,10,20,30,255,"
            "10,20,30,255,10,20,30,255,10,20,30,255,10,20,30,255]]]");
  // The reply holds the same hot spot, size and pixels as the stream item, without the item's kind
  // and the cursor's ID. 4 x 2 pixels of four bytes make 32 bytes. A cursor the computer never
  // sent is answered with null.
  symbol<SessionTextCall>("wire_session_get_cursor_shape")(3, sessionId(1), text("arrow"));
  symbol<SessionTextCall>("wire_session_get_cursor_shape")(4, sessionId(1), text("beam"));
  EXPECT_THAT(Inbox::messagesFor(3), ElementsAre(HasSubstr("[0,[2,3,4,2,u8[10,20,30,255,")));
  EXPECT_THAT(Inbox::messagesFor(4), ElementsAre("[0,null]"));

  // Two frames, each read in place within the size the core gives for it; the desktop's window
  // (its title bar BGRA 170,110,50) moves between them.
  std::vector<int> titleBarLeft;
  for (uint64_t serial = 1; serial <= 2; ++serial) {
    const uint64_t size = frameSize(1, 0);
    // 320 x 200 x 4 is 256000 bytes. This has to stop the test on a mismatch, since the reads
    // below go right up to the end of the frame.
    ASSERT_EQ(size, 320u * 200u * 4u);
    const uint8_t* bytes = frame(1, 0);
    ASSERT_NE(bytes, nullptr);
    uint64_t stamped = 0;
    // The frame's serial number lies over its first eight bytes, that is over pixels 0 and 1.
    // memcpy reads it without assuming that the buffer is aligned for a 64-bit value.
    std::memcpy(&stamped, bytes, sizeof stamped);
    EXPECT_EQ(stamped, serial);
    // Byte 255996 starts pixel 63999, and 199 x 320 + 319 is 63999.
    const uint8_t* last = bytes + size - 4;  // pixel (319, 199), BGRA: the gradient's bottom
    EXPECT_THAT(std::vector<int>(last, last + 4), ElementsAre(90, 40, 10, 255));
    // One past the last column, so a frame without the title bar yields 320 and fails the check
    // after the loop.
    int left = 320;
    // i / 4 is the pixel's number and the remainder by 320 its column: byte 1288 is pixel 322,
    // column 2 of the second row. The smallest column is the bar's left edge.
    for (uint64_t i = 0; i < size; i += 4)
      if (bytes[i] == 170 && bytes[i + 1] == 110 && bytes[i + 2] == 50)
        left = std::min(left, int(i / 4 % 320));
    titleBarLeft.push_back(left);
    EXPECT_EQ(frame(1, 0), bytes) << "the frame stays where it is until released";
    release(1, 0);
    // A single element also shows that nothing else came on the stream between the release and the
    // next frame. After the second round a third frame is in flight, which the close below relies
    // on.
    EXPECT_THAT(Inbox::takeUntil(kStream, isItem("[0,[1,0]]")), ElementsAre("[0,[1,0]]"))
        << "one frame in flight: the next comes after the release";
  }
  // The window moves one pixel to the right with each frame.
  EXPECT_THAT(titleBarLeft, ElementsAre(2, 3));

  // A key and a click land in the computer's input log.
  using KeyCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*, int32_t, int32_t, bool);
  // The number 4 is the USB HID usage of the key "a", and 10 is passed on as the lock modes. The
  // last argument tells pressing from letting go.
  symbol<KeyCall>("wire_session_handle_ui_key_event")(5, sessionId(1), text("a"), 4, 10, true);
  symbol<KeyCall>("wire_session_handle_ui_key_event")(6, sessionId(1), text("a"), 4, 10, false);
  // The mouse message is sent as JSON text with its numbers as strings, and the log shows it as an
  // object under "msg".
  for (const char* type : {"down", "up"})
    symbol<SessionTextCall>("wire_session_send_mouse")(
        7, sessionId(1), text(json{{"type", type}, {"buttons", "left"}, {"x", "0"}, {"y", "0"}}.dump()));
  EXPECT_THAT(Inbox::messagesFor(7), ElementsAre("[0,null]", "[0,null]"));
  const std::string sid = sessionIdText(1);
  // Compared as text, so both the order of the entries and the order of the keys within them have
  // to match.
  EXPECT_EQ(inputLog(kPeer), json({{{"session", sid},
                                    {"kind", "key"},
                                    {"character", "a"},
                                    {"usb_hid", 4},
                                    {"lock_modes", 10},
                                    {"down", true}},
                                   {{"session", sid},
                                    {"kind", "key"},
                                    {"character", "a"},
                                    {"usb_hid", 4},
                                    {"lock_modes", 10},
                                    {"down", false}},
                                   {{"session", sid},
                                    {"kind", "mouse"},
                                    {"msg", {{"type", "down"}, {"buttons", "left"}, {"x", "0"}, {"y", "0"}}}},
                                   {{"session", sid},
                                    {"kind", "mouse"},
                                    {"msg", {{"type", "up"}, {"buttons", "left"}, {"x", "0"}, {"y", "0"}}}}})
                                 .dump());

  // Closing ends the stream; the frame in flight goes with the session.
  closeSession(8, 1);
  // [2] is the last item of a stream. Waiting for it makes sure that the session is gone before
  // its frame is asked for.
  EXPECT_THAT(Inbox::takeUntil(kStream, isItem("[2]")).back(), "[2]");
  EXPECT_EQ(frameSize(1, 0), 0u);
  EXPECT_EQ(frame(1, 0), nullptr);
  release(1, 0);  // a late release of a closed session is harmless
}

// Typed text shows in the desktop's window, the pointer and a click mark where the mouse went.
TEST_F(Sessions, WhatTheTechnicianDoesShowsOnTheComputer) {
  connect(1);
  // Counts the pixels that match all four bytes exactly. The bounds are fixed, so the pointer must
  // not be null and must belong to a 320 x 200 frame.
  auto count = [](const uint8_t* bytes, std::array<uint8_t, 4> bgra) {
    int n = 0;
    for (size_t i = 0; i < 320u * 200u * 4u; i += 4)
      if (std::equal(bgra.begin(), bgra.end(), bytes + i)) ++n;
    return n;
  };
  // Pixel (100, 150) starts at byte (150 x 320 + 100) x 4, which is 192400.
  auto pixel = [](const uint8_t* bytes, int x, int y) {
    const uint8_t* p = bytes + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
    return std::vector<int>(p, p + 4);
  };
  // The bytes are in BGRA order, so the orange is blue 0, green 140, red 255.
  const std::array<uint8_t, 4> ink{30, 30, 30, 255}, orange{0, 140, 255, 255};
  // Neither colour is in the picture yet, so whatever is counted later comes from the input below.
  EXPECT_EQ(count(frame(1, 0), ink), 0);
  EXPECT_EQ(count(frame(1, 0), orange), 0);

  using KeyCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*, int32_t, int32_t, bool);
  // 11 and 12 are the USB HID usages of "h" and "i".
  for (const auto& [ch, usage] : {std::pair{"h", 11}, std::pair{"i", 12}}) {
    symbol<KeyCall>("wire_session_handle_ui_key_event")(5, sessionId(1), text(ch), usage, 0, true);
    symbol<KeyCall>("wire_session_handle_ui_key_event")(5, sessionId(1), text(ch), usage, 0, false);
  }
  // The first message has no type and only moves the pointer. The click carries 0,0, yet the tip
  // is expected at 100,150 afterwards: a button message leaves the pointer where it was.
  for (const json& msg : {json{{"type", ""}, {"buttons", ""}, {"x", "100"}, {"y", "150"}},
                          json{{"type", "down"}, {"buttons", "left"}, {"x", "0"}, {"y", "0"}}})
    symbol<SessionTextCall>("wire_session_send_mouse")(6, sessionId(1), text(msg.dump()));
  // The frame in flight was made before the input, so only the one after its release can show the
  // letters and the mark.
  release(1, 0);
  Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  const uint8_t* bytes = frame(1, 0);
  ASSERT_NE(bytes, nullptr);
  // The limit is loose on purpose: the shape of the letters may change a little without failing
  // the test.
  EXPECT_GT(count(bytes, ink), 20) << "two letters and the caret";
  EXPECT_GT(count(bytes, orange), 20) << "the click's mark";
  EXPECT_EQ(pixel(bytes, 100, 150), (std::vector<int>{0, 0, 0, 255})) << "the pointer's tip";
  EXPECT_EQ(pixel(bytes, 101, 156), (std::vector<int>{255, 255, 255, 255})) << "inside the arrow";
  release(1, 0);
  closeSession(8, 1);
  Inbox::takeUntil(kStream, isItem("[2]"));
}

// A change of size takes effect with the next frame, so a reader holding the old one can finish
// with the size it was given.
TEST_F(Sessions, ANewResolutionReachesTheNextFrameNotTheOneInFlight) {
  connect(1);
  const uint64_t before = frameSize(1, 0);
  const uint8_t* inFlight = frame(1, 0);
  using ResolutionCall = void(int64_t, wire_uint_8_list*, int32_t, int32_t, int32_t);
  symbol<ResolutionCall>("wire_session_change_resolution")(3, sessionId(1), 0, 200, 120);
  // The event comes at once, ahead of any frame in the new size. Its numbers are text, and the
  // original width stays 320.
  const json changed = eventOf(Inbox::takeUntil(kStream, isEvent("switch_display")).back());
  EXPECT_EQ(changed["display"], "0");
  EXPECT_EQ(changed["width"], "200");
  EXPECT_EQ(changed["height"], "120");
  EXPECT_EQ(changed["original_width"], "320");
  EXPECT_EQ(frameSize(1, 0), before);
  EXPECT_EQ(frame(1, 0), inFlight);
  // The last byte, at 255999, is the alpha of the last pixel.
  EXPECT_EQ(inFlight[before - 1], 255) << "the old frame is whole until released";

  release(1, 0);
  Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  const uint64_t after = frameSize(1, 0);
  ASSERT_EQ(after, 200u * 120u * 4u);
  const uint8_t* bytes = frame(1, 0);
  // The gradient's bottom colour sits in the new last pixel, at byte 95996, so the picture was
  // drawn for 200 x 120 and not cut from the larger one.
  EXPECT_THAT(std::vector<int>(bytes + after - 4, bytes + after), ElementsAre(90, 40, 10, 255));

  // A size no display offers changes nothing.
  symbol<ResolutionCall>("wire_session_change_resolution")(4, sessionId(1), 0, 123, 45);
  // The call is answered like one that worked; only the silent stream tells the difference. The
  // current frame is not released, so no frame item can turn up there either.
  EXPECT_THAT(Inbox::messagesFor(4), ElementsAre("[0,null]"));
  EXPECT_THAT(Inbox::messagesFor(kStream), ::testing::IsEmpty());
}

TEST_F(Sessions, SwitchingDisplaysFeedsTheShownOnes) {
  connect(1);
  using SwitchCall = void(int64_t, bool, wire_uint_8_list*, wire_int_32_list*);
  // The list is allocated by the core with room for exactly v.size() numbers and is handed over to
  // the call, so the test does not free it.
  auto displays = [](std::vector<int32_t> v) {
    auto* list = symbol<wire_int_32_list*(int32_t)>("new_int_32_list_0")(static_cast<int32_t>(v.size()));
    std::copy(v.begin(), v.end(), list->ptr);
    return list;
  };
  symbol<SwitchCall>("wire_session_switch_display")(3, true, sessionId(1), displays({1}));
  // Exactly two items: the switch_display event and the first frame of display 1. The last number
  // in a frame item is the display.
  const auto items = Inbox::takeUntil(kStream, isItem("[0,[1,1]]"));
  ASSERT_EQ(items.size(), 2u);
  const json e = eventOf(items[0]);
  EXPECT_EQ(e["name"], "switch_display");
  EXPECT_EQ(e["x"], "320");
  EXPECT_EQ(frameSize(1, 1), 160u * 100u * 4u);
  // Byte 8 starts the third pixel, the first one that the serial number at the front of the frame
  // does not cover.
  EXPECT_THAT(std::vector<int>(frame(1, 1) + 8, frame(1, 1) + 12), ElementsAre(80, 170, 60, 255))
      << "display 1's gradient starts in its own colour";

  // Display 0 still had its frame from connect in flight, and giving it back brings no new one.
  release(1, 0);
  EXPECT_EQ(frameSize(1, 0), 0u) << "display 0 is no longer shown";
  // Display 1 has kept its unreleased frame, so only display 0 gets one. The count of one also
  // shows that no switch_display event comes when two displays are chosen.
  symbol<SwitchCall>("wire_session_switch_display")(4, true, sessionId(1), displays({0, 1}));
  EXPECT_EQ(Inbox::takeUntil(kStream, isItem("[0,[1,0]]")).size(), 1u)
      << "both shown: display 0 is fed again";
  // The computer has displays 0 and 1 only.
  symbol<SwitchCall>("wire_session_switch_display")(5, true, sessionId(1), displays({2}));
  EXPECT_THAT(Inbox::messagesFor(5), ElementsAre("[0,null]"));
  EXPECT_EQ(frameSize(1, 1), 160u * 100u * 4u) << "an unknown display changes nothing";
}

// Remembering covers the password alone; the code is asked for in every session.
TEST_F(Sessions, ARememberedPasswordLetsTheNextSessionIn) {
  ASSERT_EQ(addSession(1, kPeer), R"(["",true])");
  startSession(kStream, 1, kPeer);
  login(1, 1, "secret", true);
  send2fa(2, 1, "135790");
  Inbox::takeUntil(kStream, isEvent("connection_ready"));
  closeSession(3, 1);
  Inbox::take();

  ASSERT_EQ(addSession(2, kPeer), R"(["",true])");
  // The answer is there as soon as the session is added, before it starts.
  symbol<SessionCall>("wire_session_get_remember")(4, sessionId(2));
  EXPECT_THAT(Inbox::messagesFor(4), ElementsAre("[0,true]"));
  // A port of its own keeps this session's items apart from late ones of the first.
  startSession(kStream + 1, 2, kPeer);
  // Stops at the first message box, so a question for the password would be caught here and not
  // passed over.
  const auto items = Inbox::takeUntil(kStream + 1, isEvent("msgbox"));
  EXPECT_EQ(eventOf(items.back())["type"], "input-2fa") << "the password is not asked again";
}

// Each command is answered with null, and its result follows as an event. The order matters:
// recording and the call have to start before they can stop, and the last step leaves a screenshot
// of display 1 in the core for the second half.
TEST_F(Sessions, CommandsAnswerWithTheEventsTheWindowWaitsFor) {
  connect(1);
  using FlagCall = void(int64_t, wire_uint_8_list*, bool);
  using DisplayCall = void(int64_t, wire_uint_8_list*, uintptr_t);
  const struct {
    const char* what;
    std::function<void()> call;
    const char* event;  // the event that follows, as its JSON
  } steps[] = {
      {"record", [] { symbol<FlagCall>("wire_session_record_screen")(3, sessionId(1), true); },
       R"({"name":"record_status","start":"true"})"},
      {"stop recording", [] { symbol<FlagCall>("wire_session_record_screen")(3, sessionId(1), false); },
       R"({"name":"record_status","start":"false"})"},
      {"voice call", [] { symbol<SessionCall>("wire_session_request_voice_call")(3, sessionId(1)); },
       R"({"name":"on_voice_call_started"})"},
      {"hang up", [] { symbol<SessionCall>("wire_session_close_voice_call")(3, sessionId(1)); },
       R"({"name":"on_voice_call_closed"})"},
      {"screenshot of no display",
       [] { symbol<DisplayCall>("wire_session_take_screenshot")(3, sessionId(1), 7); },
       R"({"name":"screenshot","msg":"No such display"})"},
      {"screenshot", [] { symbol<DisplayCall>("wire_session_take_screenshot")(3, sessionId(1), 1); },
       R"({"name":"screenshot","msg":""})"},
  };
  for (const auto& s : steps) {
    s.call();
    // Waits for the exact event, passing over whatever else the stream carries. Items that are not
    // events give "null" and never match.
    const auto items =
        Inbox::takeUntil(kStream, [&](const std::string& m) { return eventOf(m).dump() == s.event; });
    ASSERT_FALSE(items.empty()) << s.what;
    EXPECT_EQ(eventOf(items.back()).dump(), s.event) << s.what;
  }
  EXPECT_THAT(Inbox::messagesFor(3), ::testing::Each("[0,null]"));
  EXPECT_EQ(
      syncRecord(symbol<WireSyncReturn(wire_uint_8_list*)>("wire_session_get_is_recording")(sessionId(1))),
      "[false,true]");

  // The screenshot the core holds is saved as a PNG of the display it was taken of, once.
  const fs::path png = dir.path() / "shot.png";
  symbol<SessionTextCall>("wire_session_handle_screenshot")(4, sessionId(1), text("0:" + png.string()));
  // The first call used the screenshot up, so the same request now finds none. Both replies have
  // status 0, and the text tells them apart: empty means saved.
  symbol<SessionTextCall>("wire_session_handle_screenshot")(5, sessionId(1), text("0:" + png.string()));
  EXPECT_THAT(Inbox::messagesFor(4), ElementsAre(R"([0,""])"));
  EXPECT_THAT(Inbox::messagesFor(5), ElementsAre(R"([0,"No screenshot"])"));
  // A PNG file starts with an eight-byte signature that has "PNG" at offset 1. The IHDR chunk
  // follows, with its type at 12 and the width and height from 16, as four big-endian bytes each.
  const std::string bytes = readFile(png);
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  // 0xa0 is 160 and 0x64 is 100. The length has to be given, since the text would otherwise end at
  // its first zero byte.
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\xa0\0\0\0\x64", 8)) << "160 x 100, display 1";
}

// Adding a session does not look the peer up; an unknown ID is refused only when the session
// starts, and by a message box, not by the call.
TEST_F(Sessions, UnknownPeersAndSessionsAreRefused) {
  ASSERT_EQ(addSession(1, "999"), R"(["",true])");
  startSession(kStream, 1, "999");
  const json e = eventOf(Inbox::takeUntil(kStream, isEvent("msgbox")).back());
  EXPECT_EQ(e["type"], "error");
  EXPECT_EQ(e["text"], "ID does not exist");

  // No session was added with seed 9. A failed call's reply starts with 1 where a successful one
  // starts with 0.
  symbol<SessionCall>("wire_session_lock_screen")(3, sessionId(9));
  EXPECT_THAT(Inbox::messagesFor(3), ElementsAre(HasSubstr("[1,\"NO_SESSION\"")));
}

// Returns 1 when the act reached the session, 0 when the computer has no connection or is unknown,
// and -1 when the act itself cannot be understood.
int computerActs(const char* peer, const std::string& act) {
  return symbol<int(const char*, const char*)>("standin_computer")(peer, act.c_str());
}

// The steps put what the computer does next to what the window gets. Values arrive as text, so
// false becomes "false" and the fps object becomes its own JSON. The drop has to come last,
// because it ends the connection the others need.
TEST_F(Sessions, TheComputerDropsChangesAndRestartsItsConnections) {
  connect(1);
  auto act = [](const json& a) { return computerActs(kPeer, a.dump()); };
  const struct {
    const char* what;
    json act;
    json event;  // what the window gets
  } steps[] = {
      {"permission",
       {{"act", "permission"}, {"permissions", {{"keyboard", false}}}},
       {{"name", "permission"}, {"keyboard", "false"}}},
      {"quality",
       {{"act", "quality"}, {"quality", {{"speed", "1 kB/s"}, {"fps", {{"0", 30}}}}}},
       {{"name", "update_quality_status"}, {"speed", "1 kB/s"}, {"fps", R"({"0":30})"}}},
      {"chat", {{"act", "chat"}, {"text", "hello"}}, {{"name", "chat_client_mode"}, {"text", "hello"}}},
      {"drop",
       {{"act", "drop"}},
       {{"name", "msgbox"},
        {"type", "error"},
        {"title", "Connection Error"},
        {"text", "Connection reset by peer"},
        {"link", ""},
        {"hasRetry", "true"}}},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(act(step.act), 1) << step.what;
    // The expected event also supplies the name to wait for.
    const std::string name = step.event["name"];
    EXPECT_EQ(eventOf(Inbox::takeUntil(kStream, isEvent(name)).back()), step.event) << step.what;
  }
  EXPECT_EQ(act({{"act", "drop"}}), 0) << "a dropped connection is gone already";
  EXPECT_EQ(act({{"act", "quality"}, {"quality", json::object()}}), 0);

  // Reconnecting lets the session in again with what it gave before.
  symbol<void(int64_t, wire_uint_8_list*, bool)>("wire_session_reconnect")(4, sessionId(1), false);
  // The one message box on the way is the question for the code: the password given before is used
  // again, the code is not.
  Inbox::takeUntil(kStream, isEvent("msgbox"));
  send2fa(5, 1, "135790");
  Inbox::takeUntil(kStream, isEvent("peer_info"));
  EXPECT_EQ(act({{"act", "restart"}}), 1);
  // Looks at the type, since message boxes all share one name. eventOf gives null for other items,
  // and value() throws on anything but an object, so that is checked first.
  const auto restarting = [](const std::string& m) {
    const json e = eventOf(m);
    return e.is_object() && e.value("type", "") == "restarting";
  };
  EXPECT_EQ(eventOf(Inbox::takeUntil(kStream, restarting).back())["title"], "Restarting remote device");

  // An unknown act and broken JSON are both -1, while a proper act for an unknown computer is 0.
  EXPECT_EQ(act({{"act", "dance"}}), -1);
  EXPECT_EQ(computerActs(kPeer, "{"), -1);
  EXPECT_EQ(computerActs("nobody", R"({"act":"drop"})"), 0);
}

TEST_F(Sessions, AComputerUserAcceptsOrRefusesTheSession) {
  // Replaces the computer from SetUp with one that has no password and leaves the decision to its
  // user.
  useFixture(dir, {{"computers", {{{"id", kPeer}, {"accept", "user"}, {"files", "files"}}}}});
  // Both rounds use session 1, so the refused one has to be closed and its items dropped before it
  // can be added again.
  for (const char* answer : {"refuse", "accept"}) {
    ASSERT_EQ(addSession(1, kPeer), R"(["",true])");
    startSession(kStream, 1, kPeer);
    EXPECT_EQ(eventOf(Inbox::takeUntil(kStream, isEvent("msgbox")).back())["type"],
              "wait-remote-accept-nook");
    // The computer can answer only while a session is waiting, hence the wait for the message box
    // first.
    EXPECT_EQ(computerActs(kPeer, json{{"act", answer}}.dump()), 1);
    if (std::string(answer) == "refuse") {
      EXPECT_EQ(eventOf(Inbox::takeUntil(kStream, isEvent("msgbox")).back())["text"], "Connection refused");
      closeSession(6, 1);
      Inbox::take();
    } else {
      // peer_info is the sign that the session was let in.
      Inbox::takeUntil(kStream, isEvent("peer_info"));
    }
  }
}

}  // namespace
}  // namespace standin_test
