// Session and peer options: toggles with the events some of them cause, options that outlive the
// session, UI options and the authorized reconnect.
#include <gmock/gmock.h>

#include "simulated.h"

namespace standin_test {
namespace {

using ::testing::ElementsAre;

constexpr const char* kPeer = "200300400";
// Replies in these tests come on small port numbers, so 70 keeps the session's own stream apart
// from them.
constexpr int64_t kStream = 70;

using TextCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*);
using TwoTextCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*, wire_uint_8_list*);
using SyncTextCall = WireSyncReturn(wire_uint_8_list*, wire_uint_8_list*);

// Each test starts with session 1 connected and its first frame announced. The seed given to
// sessionId picks the session, so seeds 1 and 2 are two sessions to the same computer.
class SessionOptions : public ::testing::Test {
 protected:
  // The inbox has to be installed before connect, which waits for items in it. The computer has no
  // password here, so starting the session is enough to reach the first frame.
  void SetUp() override {
    Inbox::install();
    useFixture(
        dir,
        {{"computers",
          {{{"id", kPeer},
            {"platform", "Windows"},
            {"files", "files"},
            {"platform_additions", {{"idd_impl", "velmoran_idd"}, {"velmoran_virtual_displays", {1}}}}}}}});
    connect(1);
  }
  // Takes the stream up to the first frame of display 0, so what a test finds there later comes
  // from its own steps. While that frame is unreleased, no further frame item mixes with them.
  static void connect(uint8_t seed) {
    ASSERT_EQ(addSession(seed, kPeer), R"(["",true])");
    startSession(kStream, seed, kPeer);
    Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  }
  // "none" makes a missing reply show up as a plain mismatch, where front() on an empty vector
  // would be undefined.
  static std::string reply(int64_t port) {
    const auto m = Inbox::messagesFor(port);
    return m.empty() ? "none" : m.front();
  }
  // Reads the option and flips nothing; the first element of the record is the option's value.
  static std::string toggleSync(const std::string& name) {
    return syncRecord(symbol<SyncTextCall>("wire_session_get_toggle_option_sync")(sessionId(1), text(name)));
  }
  // Checks the reply on port 2 at once, which leaves the port empty for the next call.
  static void toggle(const std::string& name) {
    symbol<TextCall>("wire_session_toggle_option")(2, sessionId(1), text(name));
    EXPECT_EQ(reply(2), "[0,null]");
  }

  TempDir dir;
};

// The steps share one session, so each state builds on the one before: the same toggle sent twice
// goes on, then off. Blocking input has one toggle for each direction, and both are read back
// under "block-input".
TEST_F(SessionOptions, TogglesFlipAndSomeTellTheSession) {
  const struct {
    const char* toggle;
    const char* read;
    const char* state;  // read with the sync reader afterwards
    const char* event;  // the session event it causes, if any
  } steps[] = {
      {"show-remote-cursor", "show-remote-cursor", "[true,true]", nullptr},
      {"show-remote-cursor", "show-remote-cursor", "[false,true]", nullptr},
      {"view-only", "view-only", "[true,true]", nullptr},
      {"block-input", "block-input", "[true,true]",
       R"({"name":"update_block_input_state","input_state":"on"})"},
      {"unblock-input", "block-input", "[false,true]",
       R"({"name":"update_block_input_state","input_state":"off"})"},
      {"privacy-mode", "privacy-mode", "[true,true]", R"({"name":"update_privacy_mode"})"},
      {"privacy-mode", "privacy-mode", "[false,true]", R"({"name":"update_privacy_mode"})"},
  };
  for (const auto& s : steps) {
    toggle(s.toggle);
    EXPECT_EQ(toggleSync(s.read), s.state) << s.toggle;
    // Taken anew after each step, so one event too many fails at the step that caused it.
    const auto events = Inbox::messagesFor(kStream);
    if (s.event == nullptr) {
      EXPECT_THAT(events, ::testing::IsEmpty()) << s.toggle;
    } else {
      ASSERT_EQ(events.size(), 1u) << s.toggle;
      // The comparison is on text, so the order of the keys counts: "name" comes before
      // "input_state".
      EXPECT_EQ(eventOf(events[0]).dump(), s.event) << s.toggle;
    }
  }
  // The asynchronous reply puts the status first and the value second, the reverse of the sync
  // record. The option is still on from its single toggle above.
  symbol<TextCall>("wire_session_get_toggle_option")(3, sessionId(1), text("view-only"));
  EXPECT_EQ(reply(3), "[0,true]");

  // A privacy implementation switched on by key is what the session option reports.
  using PrivacyCall = void(int64_t, wire_uint_8_list*, wire_uint_8_list*, bool);
  // Unlike the toggles above, this call names an implementation and says on or off outright.
  symbol<PrivacyCall>("wire_session_toggle_privacy_mode")(4, sessionId(1),
                                                          text("privacy_mode_impl_virtual_display"), true);
  symbol<TextCall>("wire_session_get_option")(5, sessionId(1), text("privacy-mode-impl-key"));
  EXPECT_EQ(reply(5), R"([0,"privacy_mode_impl_virtual_display"])");
  symbol<PrivacyCall>("wire_session_toggle_privacy_mode")(6, sessionId(1), text("privacy_mode_impl_mag"),
                                                          false);
  EXPECT_EQ(toggleSync("privacy-mode"), "[true,true]")
      << "switching another implementation off changes nothing";
}

TEST_F(SessionOptions, KeepingTerminalsFollowsTheUserDefaultUntilThePeerHasItsOwn) {
  EXPECT_EQ(toggleSync("terminal-persistent"), "[false,true]");
  symbol<TextCall>("wire_main_set_user_default_option")(2, text("terminal-persistent"), text("Y"));
  EXPECT_EQ(reply(2), "[0,null]");
  EXPECT_EQ(toggleSync("terminal-persistent"), "[true,true]");
  // Flips the value in effect, not just a stored one: on through the default becomes the peer's
  // own off.
  toggle("terminal-persistent");
  EXPECT_EQ(toggleSync("terminal-persistent"), "[false,true]") << "off over a default that is on";
  // Own value and default are both on now, so only clearing the default below shows which of them
  // is read.
  toggle("terminal-persistent");
  EXPECT_EQ(toggleSync("terminal-persistent"), "[true,true]");
  // The peer's own value wins over a later default.
  symbol<TextCall>("wire_main_set_user_default_option")(3, text("terminal-persistent"), text(""));
  EXPECT_EQ(reply(3), "[0,null]");
  EXPECT_EQ(toggleSync("terminal-persistent"), "[true,true]");
}

TEST_F(SessionOptions, PeerOptionsOutliveTheSessionAndUnsetOnesAreEmpty) {
  symbol<TextCall>("wire_session_get_option")(2, sessionId(1), text("touch-mode"));
  EXPECT_EQ(reply(2), R"([0,""])") << "none would turn touch mode on";
  symbol<TwoTextCall>("wire_session_peer_option")(3, sessionId(1), text("remote_dir"), text("/Documents"));
  symbol<TextCall>("wire_session_get_ui_option")(4, sessionId(1), text("custom_scale_percent"));
  // An unset UI option is null, while an unset session option above is empty text.
  EXPECT_EQ(reply(4), "[0,null]");
  symbol<TwoTextCall>("wire_session_set_ui_option")(5, sessionId(1), text("custom_scale_percent"),
                                                    text("150"));
  closeSession(6, 1);
  // Session 2 uses the same stream port, so what session 1 left behind has to go first.
  Inbox::take();

  // Only the peer's ID links this session to the closed one, so the options read below must have
  // been kept by peer.
  connect(2);
  symbol<TextCall>("wire_session_get_peer_option")(7, sessionId(2), text("remote_dir"));
  symbol<TextCall>("wire_session_get_ui_option")(8, sessionId(2), text("custom_scale_percent"));
  EXPECT_EQ(reply(7), R"([0,"/Documents"])");
  EXPECT_EQ(reply(8), R"([0,"150"])");
}

// The request travels as the value of a UI option, and its outcome comes back as an event on the
// stream.
TEST_F(SessionOptions, AnAuthorizedReconnectIsAnsweredWithItsSequence) {
  const struct {
    json request;
    const char* status;
    const char* sequence;
  } cases[] = {
      {{{"peer", kPeer}, {"key", "k1"}, {"password", "p"}, {"sequence", 3}}, "started", "3"},
      {{{"peer", "someone else"}, {"key", "k1"}, {"password", "p"}, {"sequence", 4}}, "invalid", ""},
      {"not an object", "invalid", ""},
  };
  for (const auto& c : cases) {
    // The plain string is sent as it is; dump() would wrap it in quotes and turn it into valid
    // JSON.
    const std::string request = c.request.is_string() ? c.request.get<std::string>() : c.request.dump();
    symbol<TwoTextCall>("wire_session_set_ui_option")(
        2, sessionId(1), text("glimmerstead-authorized-reconnect"), text(request));
    const auto items = Inbox::takeUntil(kStream, isEvent("glimmerstead_recovery"));
    ASSERT_FALSE(items.empty());
    const json answer = eventOf(items.back());
    // The sequence comes back as text, so 3 is answered with "3". A refused request gets an empty
    // one even if it carried a number, as the second case does with 4.
    EXPECT_EQ(answer["status"], c.status) << request;
    EXPECT_EQ(answer["sequence"], c.sequence) << request;
    if (std::string(c.status) == "started") {
      EXPECT_EQ(eventName(Inbox::takeUntil(kStream, isEvent("connection_ready")).back()), "connection_ready");
    }
    // Drops the setter's reply and whatever the reconnect sent after connection_ready, so the next
    // case starts with an empty inbox.
    Inbox::take();
  }
  // The grant with its password is not stored with the peer's options.
  symbol<TextCall>("wire_session_get_ui_option")(3, sessionId(1), text("glimmerstead-authorized-reconnect"));
  EXPECT_EQ(reply(3), "[0,null]");
}

// The list starts as [1] from the fixture. Adding 3 gives [1,3], adding it again changes nothing
// and sends no event, removing 1 leaves [3], and index -1 with off empties the list.
TEST_F(SessionOptions, VirtualDisplaysChangeThePlatformAdditions) {
  using VirtualCall = void(int64_t, wire_uint_8_list*, int32_t, bool);
  const struct {
    int32_t index;
    bool on;
    const char* shown;  // "velmoran_virtual_displays" afterwards; null: no event
  } steps[] = {{3, true, "[1,3]"}, {3, true, nullptr}, {1, false, "[3]"}, {-1, false, "[]"}};
  for (const auto& s : steps) {
    symbol<VirtualCall>("wire_session_toggle_virtual_display")(2, sessionId(1), s.index, s.on);
    EXPECT_EQ(reply(2), "[0,null]");
    const auto events = Inbox::messagesFor(kStream);
    if (s.shown == nullptr) {
      EXPECT_THAT(events, ::testing::IsEmpty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    const json e = eventOf(events[0]);
    EXPECT_EQ(e["name"], "sync_platform_additions");
    // The additions are JSON text inside the event's JSON, so they need a second parse.
    EXPECT_EQ(json::parse(e["platform_additions"].get<std::string>())["velmoran_virtual_displays"].dump(),
              s.shown);
  }
}

// A handler that throws fails its call with the operation's error; the process goes on.
TEST_F(SessionOptions, AHandlerThatThrowsFailsOnlyItsCall) {
  using SessionCall = void(int64_t, wire_uint_8_list*);
  // The text is stored unchecked and this call succeeds; the failure comes only when the getter
  // below needs a number.
  symbol<TwoTextCall>("wire_session_peer_option")(3, sessionId(1), text("edge_scroll_edge_thickness"),
                                                  text("not a number"));
  EXPECT_EQ(reply(3), "[0,null]");
  symbol<SessionCall>("wire_session_get_edge_scroll_edge_thickness")(4, sessionId(1));
  EXPECT_THAT(reply(4),
              ::testing::StartsWith(R"([1,"INTERNAL","session_get_edge_scroll_edge_thickness failed)"));
  // The check inside toggle shows that the same session still answers after the failed call.
  toggle("show-remote-cursor");
}

}  // namespace
}  // namespace standin_test
