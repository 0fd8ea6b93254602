// The actions a session does by itself when a shortcut fires: display and tab
// steps that wrap both ways, closing its tab, keyboard modes, view-only and my
// cursor, the privacy-mode admission and the voice call.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/view/session_shortcut_actions.h"
#include "kit/tab_controller.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/peer_info.h"
#include "support/qt_app.h"

namespace input_test {
namespace {

using namespace app::models;
using app::desktop::DesktopTabController;
using app::desktop::TabInfo;

class SessionActions : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useInputFixture(dir);
  }
  void TearDown() override { standin_reset(); }

  // The session is started before its actions are registered. With the default hosts there is no
  // tab controller and no voice call state, and the actions that need a tab controller are then
  // left out.
  std::unique_ptr<InputSession> open(const char* peer, SessionShortcutHosts hosts = {}) {
    auto s = std::make_unique<InputSession>(window, peer);
    s->start();
    registerSessionShortcutActions(s->ffi(), hosts);
    return s;
  }
  // Waits until the action's task has finished, so a test can read the call log straight after. A
  // failure is reported with the action's name and the test goes on.
  void run(InputSession& s, const char* action) {
    EXPECT_TRUE(runner_test::finished(shortcutModelOf(s.ffi()).trigger(action))) << action;
  }
  static std::vector<nlohmann::json> calls(const std::string& op) { return session_test::calls(op); }

  QTemporaryDir dir;
  session_test::SessionWindow window;
};

// The three displays have the indexes 0 to 2: next from 2 gives 0 and prev from 0 gives 2. A
// current display of -1 needs its own handling, because plain modulo arithmetic for prev would
// give (-1 - 1 + 3) % 3 = 1, while the last display, 2, is expected. An empty opened means that no
// switch may be sent.
TEST_F(SessionActions, DisplayStepsWrapBothWays) {
  const struct {
    const char* peer;
    int current;
    const char* action;
    std::optional<int> opened;
  } cases[] = {
      {kThreeDisplays, 2, "switch_display_next", 0},
      {kThreeDisplays, 0, "switch_display_prev", 2},
      {kThreeDisplays, -1, "switch_display_next", 0},
      {kThreeDisplays, -1, "switch_display_prev", 2},
      {kThreeDisplays, 1, "switch_display_next", 2},
      {kMac, 0, "switch_display_next", std::nullopt},
      {kThreeDisplays, -1, "switch_display_all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " from " + std::to_string(c.current) + " on " + c.peer);
    auto s = open(c.peer);
    s->ffi().ffiModel->peerInfo->currentDisplay = c.current;
    s->ffi().ffiModel->peerInfo->supportsMultiUiSession = true;
    // Counted after the session is open, so calls from earlier rows or from the opening itself do
    // not disturb the comparison.
    const auto before = calls("session_switch_display").size();
    run(*s, c.action);
    const auto after = calls("session_switch_display");
    if (c.opened) {
      // Must stop the test here: without a new call, back() would read an old entry or an empty
      // list.
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back()["value"], nlohmann::json::array({*c.opened}));
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
}

// Without multi-UI support the action sends nothing. With it, a single call carries every display
// index, not one call per display.
TEST_F(SessionActions, AllDisplaysAreShownTogetherOnlyWhereThePeerCan) {
  auto s = open(kThreeDisplays);
  PeerInfo& pi = *s->ffi().ffiModel->peerInfo;
  pi.supportsMultiUiSession = false;
  run(*s, "switch_display_all");
  EXPECT_TRUE(calls("session_switch_display").empty());
  pi.supportsMultiUiSession = true;
  // A single current display leaves something to change; from -1 the same action sends nothing, as
  // the table of display steps shows.
  pi.currentDisplay = 1;
  run(*s, "switch_display_all");
  ASSERT_EQ(calls("session_switch_display").size(), 1u);
  EXPECT_EQ(calls("session_switch_display")[0]["value"], nlohmann::json::array({0, 1, 2}));
}

TEST_F(SessionActions, TabStepsWrapAndCloseTabClosesThisSessionsTab) {
  // Declared before the session because the session's actions keep a pointer to it; locals are
  // destroyed in reverse order, so the controller outlives them.
  DesktopTabController tabs(DesktopTabType::remoteScreen);
  auto s = open(kMac, {.tabController = &tabs});
  // The first tab's key equals the session's peer id, which is how close_tab finds the tab that
  // belongs to this session.
  for (const QString& key : {QString(kMac), QString("B"), QString("C")}) {
    auto tab = std::make_shared<TabInfo>();
    tab->key = key;
    tab->label = key;
    tabs.add(tab, false);
  }
  tabs.jumpTo(0);
  run(*s, "switch_tab_prev");
  EXPECT_EQ(tabs.selected(), 2) << "from the first to the last";
  tabs.jumpTo(0);
  run(*s, "switch_tab_next");
  EXPECT_EQ(tabs.selected(), 1);
  // Tab B is selected at this point, yet kMac is the one removed: the action closes the session's
  // own tab, not the selected one.
  run(*s, "close_tab");
  EXPECT_EQ(tabs.keys(), (QStringList{"B", "C"}));
  run(*s, "switch_tab_next");
  EXPECT_EQ(tabs.keys(), (QStringList{"B", "C"})) << "this session's tab is gone: nothing to step from";

  auto alone = open(kLinux);
  EXPECT_FALSE(shortcutModelOf(alone->ffi()).hasHandler("switch_tab_next")) << "no tab controller";
  EXPECT_FALSE(shortcutModelOf(alone->ffi()).hasHandler("close_tab"));
  EXPECT_TRUE(shortcutModelOf(alone->ffi()).hasHandler("switch_display_next"));
}

TEST_F(SessionActions, KeyboardModesOnlyWhereTheyMayChange) {
  struct Case {
    const char* name;
    const char* action;
    // May be left empty when the case needs no preparation; calling an empty std::function would
    // throw, hence the check before the call.
    std::function<void(InputSession&)> setUp;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"map", "keyboard_mode_map", {}, "map"},
      // With the UI's own input source only map is offered where the peer has it.
      {"translate", "keyboard_mode_translate", {}, std::nullopt},
      {"view-only", "keyboard_mode_map",
       [](InputSession& s) { s.ffi().ffiModel->setViewOnly(s.ffi().id, true); }, std::nullopt},
      {"no keyboard", "keyboard_mode_map",
       [](InputSession& s) {
         // The whole permission set is copied, changed in one entry and put back, so the other
         // grants stay as they were.
         auto granted = s.ffi().ffiModel->permissions();
         granted[QStringLiteral("keyboard")] = false;
         s.ffi().ffiModel->setPermissions(granted);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open(kMac);
    if (c.setUp) c.setUp(*s);
    const auto before = calls("session_set_keyboard_mode").size();
    run(*s, c.action);
    const auto after = calls("session_set_keyboard_mode");
    if (c.stored) {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back()["value"], *c.stored);
      EXPECT_EQ(s->input->keyboardMode, QString::fromStdString(*c.stored)) << "the mode is read back";
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
}

// The coupling works in one direction only. Showing the cursor switches view-only on, but
// switching view-only off leaves the cursor shown.
TEST_F(SessionActions, ShowingMyCursorInAControllingSessionAlsoMakesItViewOnly) {
  auto s = open(kMac);
  FfiModel& m = *s->ffi().ffiModel;
  ASSERT_FALSE(m.viewOnly());
  run(*s, "toggle_show_my_cursor");
  EXPECT_TRUE(m.showMyCursor());
  EXPECT_TRUE(m.viewOnly());
  run(*s, "toggle_view_only");
  EXPECT_FALSE(m.viewOnly());
  EXPECT_TRUE(m.showMyCursor());
}

// The number in the action counts from 1 through the peer's list of implementations, so
// privacy_mode_2 takes the second entry. Display indexes count from 0, so "Display 1" in the
// message means index 0.
TEST_F(SessionActions, PrivacyModeAsksForTheFirstDisplayWhereThePeerCannotHideOthers) {
  auto s = open(kWindows);
  PeerInfo& pi = *s->ffi().ffiModel->peerInfo;
  pi.features.privacyMode = true;
  pi.platformAdditions = QJsonDocument::fromJson(R"({"supported_privacy_mode_impl": [
      ["privacy_mode_impl_mag", "privacy_mode_impl_mag_tip"],
      ["privacy_mode_impl_virtual_display", "privacy_mode_impl_virtual_display_tip"]]})")
                             .object();
  // The second display is current, so privacy_mode_1 ends in the message box and no toggle reaches
  // the core.
  pi.currentDisplay = 1;
  run(*s, "privacy_mode_1");
  EXPECT_TRUE(s->session.has("msgbox:custom-nook-nocancel-hasclose|info|Please switch to Display 1 first"));
  EXPECT_TRUE(calls("session_toggle_privacy_mode").empty());

  pi.currentDisplay = 0;
  run(*s, "privacy_mode_2");
  ASSERT_EQ(calls("session_toggle_privacy_mode").size(), 1u);
  EXPECT_EQ(calls("session_toggle_privacy_mode")[0]["implKey"], "privacy_mode_impl_virtual_display");
  EXPECT_EQ(calls("session_toggle_privacy_mode")[0]["on"], true);
}

TEST_F(SessionActions, VoiceCallAndWheelFollowTheirCurrentState) {
  bool active = false;
  // The callback is asked at each run: false leads to a request and true to a close. The flag is
  // changed by the test, not by the action.
  auto s = open(kMac, {.voiceCallActive = [&] { return active; }});
  run(*s, "toggle_voice_call");
  active = true;
  run(*s, "toggle_voice_call");
  EXPECT_EQ(calls("session_request_voice_call").size(), 1u);
  EXPECT_EQ(calls("session_close_voice_call").size(), 1u);

  // The same action runs twice and must start from the value the first run stored: Y first, then
  // N.
  run(*s, "toggle_reverse_mouse_wheel");
  run(*s, "toggle_reverse_mouse_wheel");
  const auto set = calls("session_set_reverse_mouse_wheel");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0]["value"], "Y");
  EXPECT_EQ(set[1]["value"], "N");
}

}  // namespace
}  // namespace input_test
