// The switchable entries of a session's menus by peer platform, version,
// permissions and session state; what each switch asks of the core; and the
// shortcut handlers the menus leave behind.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <map>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/session_menus.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::models;

// "Label" for an entry with an action, "Label (off)" without, "[x]" when checked.
QStringList shown(const ToggleMenus& menus) {
  QStringList out;
  for (const auto& m : menus)
    out << (m.value ? "[x] " : "") + m.label + (m.onChanged ? QString() : QStringLiteral(" (off)"));
  return out;
}

// Defaults describe a current peer with two displays, the first one shown, so a table row names
// only what differs. Designated initializers must follow the order of these members.
struct MenuPeer {
  const char* platform = "Mac OS";
  const char* version = "1.3.8";
  int currentDisplay = 0;
  int displays = 2;
  json additions = json::object();
};

// The session is started once per test, and the rows of a table share it. Whatever a row changes
// therefore lasts into the next one unless the loop sets it again.
class SessionMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    session.start({.password = QStringLiteral("glimmer")});
    // Toggles live in the peer's record in the program's home, past the reset.
    for (const char* key : {"show-remote-cursor", "follow-remote-cursor", "disable-audio", "privacy-mode"})
      if (bind().sessionGetToggleOptionSync(sid(), key)) {
        // The core only offers a flip, so an option is toggled just when it reads as on; that
        // leaves each of the listed options off.
        EXPECT_TRUE(runner_test::finished(bind().sessionToggleOption(sid(), key)));
      }
    ShowRemoteCursorState::trySet(window.ctx.container(), session.peerId, false);
    // Counted after the clean-up above, so toggled() reports only what the test itself caused.
    baseline = calls("session_toggle_option").size();
  }
  void TearDown() override {
    // The session is closed and the close awaited before the reset, while the core it belongs to
    // is still set up.
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    standin_reset();
  }

  app::generated_bridge::VelmoranImpl& bind() { return window.ctx.bind(); }
  QUuid sid() const { return session.ffi->sessionId; }
  FfiModel& model() { return *session.ffi->ffiModel; }

  void peer(const MenuPeer& p) {
    // Displays stand side by side: with two of them the second starts at x = 1920.
    json displays = json::array();
    for (int i = 0; i < p.displays; ++i)
      displays.push_back({{"x", 1920 * i}, {"y", 0}, {"width", 1920}, {"height", 1080}});
    // Numbers and flags travel as strings, and displays, features and additions as JSON text
    // inside the event, hence the dump() calls.
    session.event({{"name", "peer_info"},
                   {"version", p.version},
                   {"username", "u"},
                   {"hostname", "h"},
                   {"platform", p.platform},
                   {"sas_enabled", "false"},
                   {"current_display", std::to_string(p.currentDisplay)},
                   {"displays", displays.dump()},
                   {"features", R"({"privacy_mode":true})"},
                   {"resolutions", "[]"},
                   {"platform_additions", p.additions.dump()}});
  }
  void permissions(const json& p) {
    // A copy, because the event needs a "name" member beside the permissions and the caller's
    // table row must stay as it is.
    json e = p;
    e["name"] = "permission";
    session.event(e);
  }
  ToggleMenus display() {
    // Each call builds the menu afresh and, as a side effect, binds or unbinds the shortcut
    // handlers. If the await yields nothing the list is empty, so a comparison fails instead of
    // the test crashing.
    return runner_test::await(toolbarDisplayToggle(session.peerId, session.ffi.get()))
        .value_or(ToggleMenus{});
  }
  ToggleMenus cursor() {
    return runner_test::await(toolbarCursor(session.peerId, session.ffi.get())).value_or(ToggleMenus{});
  }
  void set(const ToggleMenus& menus, const QString& label, bool on) {
    for (const auto& m : menus)
      if (m.label == label) {
        // An entry shown as "(off)" has no action, so it fails here rather than in the call. The
        // assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(m.onChanged) << label.toStdString();
        EXPECT_TRUE(runner_test::finished(m.onChanged(on)));
        return;
      }
    FAIL() << "no entry " << label.toStdString();
  }
  QStringList toggled() {
    QStringList out;
    const auto all = calls("session_toggle_option");
    // Starts at the baseline and keeps the order of the calls, so tests can compare both which
    // options were flipped and in what sequence.
    for (size_t i = baseline; i < all.size(); ++i) out << QString::fromStdString(all[i]["value"]);
    return out;
  }

  // The session is built on the window, so the window must be declared first; it is then also
  // destroyed last.
  SessionWindow window;
  Session session{window, "123456789"};
  // Calls made before the test began.
  size_t baseline = 0;
};

TEST_F(SessionMenus, DisplayTogglesByPeerAndPermissions) {
  const json fileClipboard = {{"has_file_clipboard", true}};
  // Each row changes one thing against the full session. The old peer, for example, announces a
  // file clipboard like the first row does, yet loses the file copy entry through its version
  // alone.
  const struct Row {
    const char* name;
    MenuPeer peer;
    json permissions;
    bool viewOnly;
    QStringList expected;
  } rows[] = {
      {"a full session",
       {.additions = fileClipboard},
       json::object(),
       false,
       {"Show quality monitor", "Mute", "Enable file copy and paste", "Disable clipboard",
        "Lock after session end"}},
      {"view-only: the clipboard shows disabled, the rest that changes the peer is off",
       {.additions = fileClipboard},
       json::object(),
       true,
       {"Show quality monitor", "Mute", "Enable file copy and paste (off)", "[x] Disable clipboard (off)",
        "Lock after session end (off)"}},
      {"no file clipboard on the peer",
       {},
       json::object(),
       false,
       {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"}},
      {"audio, file and clipboard refused",
       {.additions = fileClipboard},
       {{"audio", "false"}, {"file", "false"}, {"clipboard", "false"}},
       false,
       {"Show quality monitor", "Lock after session end"}},
      {"no keyboard control",
       {.additions = fileClipboard},
       {{"keyboard", "false"}},
       false,
       {"Show quality monitor", "Mute"}},
      {"an old peer",
       {.version = "1.2.3", .additions = fileClipboard},
       json::object(),
       false,
       {"Show quality monitor", "Mute", "Disable clipboard", "Lock after session end"}},
      {"an Android peer",
       {.platform = "Android"},
       json::object(),
       false,
       {"Show quality monitor", "Mute", "Disable clipboard"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Everything is granted again before the row's own refusals. Otherwise the audio refused in
    // the fourth row would still hide "Mute" in the fifth, which expects it.
    permissions({{"audio", "true"}, {"file", "true"}, {"clipboard", "true"}, {"keyboard", "true"}});
    permissions(row.permissions);
    peer(row.peer);
    // Set for every row, not only the view-only one, since the flag outlives the row that turned
    // it on.
    model().setViewOnly(session.peerId, row.viewOnly);
    EXPECT_EQ(shown(display()), row.expected);
  }
  // A permission the peer never mentioned counts as granted.
  model().setViewOnly(session.peerId, false);
  auto granted = model().permissions();
  // The key is removed rather than set to false, so the menu meets a permission with no value at
  // all.
  granted.remove("audio");
  model().setPermissions(granted);
  EXPECT_TRUE(shown(display()).contains("Mute"));
}

TEST_F(SessionMenus, TrueColourFollowsTheCodecAndSwitchesTheCodecAfter) {
  peer({});
  // No codec has been reported yet, so the entry is missing even though the peer's version would
  // allow it.
  EXPECT_FALSE(shown(display()).contains("True color (4:4:4)"));
  session.ffi->qualityMonitorModel->updateQualityStatus(QJsonObject{{"codec_format", "AV1"}});
  set(display(), "True color (4:4:4)", true);
  // The switch flips the "i444" option and then asks once for the codec to be chosen again.
  EXPECT_EQ(toggled(), QStringList{"i444"});
  EXPECT_EQ(calls("session_change_prefer_codec").size(), 1u);
  // The reported codec is still AV1 here, so only the older version can be what removes the entry.
  peer({.version = "1.2.3"});
  EXPECT_FALSE(shown(display()).contains("True color (4:4:4)"));
}

TEST_F(SessionMenus, EachToggleAsksTheCoreAndAShortcutRunsIt) {
  peer({.additions = {{"has_file_clipboard", true}}});
  // The list is built once and kept, so the entries used below still hold the values read here,
  // before any of them was switched.
  const ToggleMenus menus = display();
  set(menus, "Mute", true);
  set(menus, "Enable file copy and paste", true);
  set(menus, "Disable clipboard", true);
  set(menus, "Lock after session end", true);
  set(menus, "Show quality monitor", true);
  EXPECT_EQ(toggled(), (QStringList{"disable-audio", "enable-file-copy-paste", "disable-clipboard",
                                    "lock-after-session-end", "show-quality-monitor"}));
  EXPECT_TRUE(session.ffi->qualityMonitorModel->show()) << "the monitor follows its switch";

  // The session's shortcut does what the entry would, with the opposite of the value as built.
  ShortcutModel& shortcuts = shortcutModelOf(*session.ffi);
  // Building the menu above bound this handler; no separate call registers shortcuts.
  ASSERT_TRUE(shortcuts.hasHandler("toggle_mute"));
  // Five options were flipped above, so the count goes from 5 to 6 with the trigger and to 7 with
  // the core's event.
  const qsizetype before = toggled().size();
  EXPECT_TRUE(runner_test::finished(shortcuts.trigger("toggle_mute")));
  ASSERT_EQ(toggled().size(), before + 1);
  EXPECT_EQ(toggled().last(), "disable-audio");
  // The core's trigger reaches the same handler.
  session.event({{"name", "shortcut_triggered"}, {"action", "toggle_mute"}});
  // The event starts the toggle without giving the test anything to await, so the test polls for
  // the call.
  ASSERT_TRUE(runner_test::spinUntil([&] { return toggled().size() == before + 2; }));

  // Once an entry is no longer offered, its shortcut does nothing.
  permissions({{"audio", "false"}});
  // The list itself is not needed; building it is what takes the handler away after the permission
  // has gone.
  display();
  EXPECT_FALSE(shortcuts.hasHandler("toggle_mute"));
  // A trigger without a handler must still finish, and the count staying at 7 shows that nothing
  // was asked of the core.
  EXPECT_TRUE(runner_test::finished(shortcuts.trigger("toggle_mute")));
  EXPECT_EQ(toggled().size(), before + 2);
  EXPECT_TRUE(shortcuts.hasHandler("toggle_quality_monitor"));
  // View-only: entries shown without an action lose their shortcuts too.
  model().setViewOnly(session.peerId, true);
  display();
  EXPECT_FALSE(shortcuts.hasHandler("toggle_disable_clipboard"));
}

TEST_F(SessionMenus, CursorTogglesByPeerAndDisplay) {
  // Following needs a single display shown out of several, so -1 for all displays and a peer with
  // just one both drop the two follow entries.
  const struct Row {
    const char* name;
    MenuPeer peer;
    QStringList expected;
  } rows[] = {
      {"two displays, one shown",
       {},
       {"Show remote cursor", "Follow remote cursor", "Follow remote window focus", "Zoom cursor"}},
      {"all displays shown", {.currentDisplay = -1}, {"Show remote cursor", "Zoom cursor"}},
      {"one display", {.displays = 1}, {"Show remote cursor", "Zoom cursor"}},
      {"an old peer", {.version = "1.2.3"}, {"Show remote cursor", "Zoom cursor"}},
      {"a Wayland desktop", {.platform = "Linux", .additions = {{"is_wayland", true}}}, {"Zoom cursor"}},
      {"an Android peer", {.platform = "Android"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer(row.peer);
    EXPECT_EQ(shown(cursor()), row.expected);
  }
  // The original view style has no zoom.
  peer({});
  EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "original")));
  EXPECT_FALSE(shown(cursor()).contains("Zoom cursor"));
}

TEST_F(SessionMenus, FollowingTheRemoteCursorShowsItAndLocksItsSwitch) {
  peer({});
  auto& c = window.ctx.container();
  set(cursor(), "Follow remote cursor", true);
  // SetUp left both options off, so following the cursor also has to switch on showing it, in this
  // order.
  EXPECT_EQ(toggled(), (QStringList{"follow-remote-cursor", "show-remote-cursor"}));
  EXPECT_TRUE(ShowRemoteCursorState::find(c, session.peerId)->value());
  EXPECT_TRUE(ShowRemoteCursorLockState::find(c, session.peerId)->value());
  // The menu is built again because the earlier list keeps its old state. The first entry is now
  // ticked but has no action, while following can still be switched off.
  const QStringList next = shown(cursor());
  EXPECT_EQ(next[0], "[x] Show remote cursor (off)");
  EXPECT_EQ(next[1], "[x] Follow remote cursor");

  // Showing all displays unlocks the remote cursor's switch.
  peer({.currentDisplay = -1});
  // The entry has its action back and stays ticked: unlocking the switch does not hide the cursor
  // again.
  EXPECT_EQ(shown(cursor())[0], "[x] Show remote cursor");
  EXPECT_FALSE(ShowRemoteCursorLockState::find(c, session.peerId)->value());
}

TEST_F(SessionMenus, PrivacyModeEntries) {
  auto& states = window.ctx.container();
  // Each implementation is a pair of key and label. The key is what the state and the core use,
  // the label is what the menu shows.
  const json two = {{"supported_privacy_mode_impl",
                     json::array({json::array({"privacy_mode_impl_mag", "Screen magnifier"}),
                                  json::array({"privacy_mode_impl_virtual_display", "Virtual display"})})}};
  struct Row {
    const char* name;
    MenuPeer peer;
    json permissions;
    const char* state;
    QStringList expected;
  } rows[] = {
      {"no list: one entry", {}, json::object(), "", {"Privacy mode"}},
      {"an empty list: none",
       {.additions = {{"supported_privacy_mode_impl", json::array()}}},
       json::object(),
       "",
       {}},
      {"two implementations",
       {.additions = two},
       json::object(),
       "",
       {"Screen magnifier", "Virtual display"}},
      {"refused and off: none", {.additions = two}, {{"privacy_mode", "false"}}, "", {}},
      {"refused while one is on: only that one, which can switch off",
       {.additions = two},
       {{"privacy_mode", "false"}},
       "privacy_mode_impl_mag",
       {"[x] Screen magnifier"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    permissions({{"privacy_mode", "true"}});
    permissions(row.permissions);
    peer(row.peer);
    // The active implementation is given twice, as the peer's stored state and as the argument
    // below; the two have to agree for the row to describe a real session.
    PeerPrivacyModeState::trySet(states, session.peerId, row.state);
    EXPECT_EQ(shown(toolbarPrivacyMode(row.state, *session.ffi)), row.expected);
  }

  // Without a list the switch is the session option.
  permissions({{"privacy_mode", "true"}});
  peer({});
  const QDateTime before = togglePrivacyModeTime(window.ctx);
  // The stored time must lie before the clock's present, or the equality after the toggle would
  // prove nothing.
  EXPECT_LT(before, window.clock->now());
  set(toolbarPrivacyMode("", *session.ffi), "Privacy mode", true);
  EXPECT_EQ(toggled(), QStringList{"privacy-mode"});
  // The clock moves only when told to, so the time noted by the switch equals the present exactly.
  EXPECT_EQ(togglePrivacyModeTime(window.ctx), window.clock->now());
}

TEST_F(SessionMenus, APeerThatCannotHideOtherDisplaysRefusesPrivacyModeAwayFromTheFirst) {
  // With a single implementation the entry reads "Privacy mode", not the label "Mag" from the
  // list.
  const json one = {
      {"supported_privacy_mode_impl", json::array({json::array({"privacy_mode_impl_mag", "Mag"})})}};
  // Displays count from 0, so 1 is the second. At 1.4.7 the switch works only from display 0,
  // while 1.4.8 allows it from display 1 as well.
  const struct {
    const char* version;
    int currentDisplay;
    bool switched;
  } rows[] = {{"1.4.7", 1, false}, {"1.4.7", 0, true}, {"1.4.8", 1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " display " + std::to_string(row.currentDisplay));
    peer({.platform = "Windows",
          .version = row.version,
          .currentDisplay = row.currentDisplay,
          .additions = one});
    // The first row logs the message; without clearing, the second row would find it again and
    // fail.
    session.log->clear();
    const size_t before = calls("session_toggle_privacy_mode").size();
    set(toolbarPrivacyMode("", *session.ffi), "Privacy mode", true);
    // A refused switch must not reach the core at all, so the count stays put when the message is
    // shown.
    EXPECT_EQ(calls("session_toggle_privacy_mode").size(), before + (row.switched ? 1 : 0));
    EXPECT_EQ(session.has("msgbox:custom-nook-nocancel-hasclose|info|Please switch to Display 1 first"),
              !row.switched);
  }
  // The last call comes from the 1.4.8 row, the latest one that was let through. It carries the
  // implementation's key although the entry did not show it.
  const auto last = calls("session_toggle_privacy_mode").back();
  EXPECT_EQ(last["implKey"], "privacy_mode_impl_mag");
  EXPECT_EQ(last["on"], true);

  // The display items of a peer at 1.4.7 go while that implementation is on.
  peer({.platform = "Windows", .version = "1.4.7"});
  EXPECT_FALSE(allowDisplaySwitchInPrivacyMode(window.ctx, *model().peerInfo, "privacy_mode_impl_mag"));
  peer({.platform = "Windows", .version = "1.4.8"});
  EXPECT_TRUE(allowDisplaySwitchInPrivacyMode(window.ctx, *model().peerInfo, "privacy_mode_impl_mag"));
  // The newer version frees only the magnifier; the virtual display still rules out switching
  // displays.
  EXPECT_FALSE(
      allowDisplaySwitchInPrivacyMode(window.ctx, *model().peerInfo, "privacy_mode_impl_virtual_display"));
  peer({.platform = "Mac OS", .version = "1.0.0"});
  // Neither the old version nor the unknown key matters for a peer that is not Windows.
  EXPECT_TRUE(allowDisplaySwitchInPrivacyMode(window.ctx, *model().peerInfo, "anything"));
}

}  // namespace
}  // namespace session_test
