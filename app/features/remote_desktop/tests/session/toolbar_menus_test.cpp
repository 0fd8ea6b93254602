// The radio and keyboard entries of the toolbar's menus by peer and session
// state, what choosing one asks of the core, and the shortcuts they bind.
#include <gtest/gtest.h>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/toolbar_menus.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/session_models.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::models;

// "Label" for an entry with an action, "Label (off)" without, "(o)" chosen, "[x]" ticked.
QStringList menuLines(const RadioMenus& menus) {
  // A radio entry decides whether it is chosen when asked, through selected(), while the toggle
  // overload below reads a value stored in the entry.
  QStringList out;
  for (const auto& m : menus)
    out << (m.selected() ? "(o) " : "") + m.label + (m.onChanged ? QString() : QStringLiteral(" (off)"));
  return out;
}
QStringList menuLines(const ToggleMenus& menus) {
  QStringList out;
  for (const auto& m : menus)
    out << (m.value ? "[x] " : "") + m.label + (m.onChanged ? QString() : QStringLiteral(" (off)"));
  return out;
}

// Fixes what the simulated core returns for one operation, so a test can set the answer without a
// peer behind it. A later answer to the same operation takes its place.
void answer(const char* op, const json& value) {
  ASSERT_TRUE(standin_configure(json({{"answers", {{op, {{"value", value}}}}}}).dump().c_str()));
}

// Tests build the menus through the helpers here, and each build also refreshes the shortcut
// handlers, so the order of builds and triggers matters.
class ToolbarMenuModel : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    session.start({.password = QStringLiteral("glimmer")});
    for (const char* key : {"allow_swap_key", "swap-left-right-mouse"})
      if (bind().sessionGetToggleOptionSync(sid(), key)) {
        EXPECT_TRUE(runner_test::finished(bind().sessionToggleOption(sid(), key)));
      }
    // An empty value means the session has no wheel setting of its own, which is the start the
    // user default test builds on.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetReverseMouseWheel(sid(), "")));
    // The view style test expects "Scale adaptive" to be the chosen entry when it begins. This
    // call is also recorded, so tests count from a size taken later.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "adaptive")));
  }
  void TearDown() override {
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    standin_reset();
  }

  app::generated_bridge::VelmoranImpl& bind() { return window.ctx.bind(); }
  QUuid sid() const { return session.ffi->sessionId; }
  FfiModel& model() { return *session.ffi->ffiModel; }
  ShortcutModel& shortcuts() { return shortcutModelOf(*session.ffi); }
  // One display and no additions: the menus tested here vary only by platform, permissions and
  // view-only.
  void peer(const char* platform, const char* version = "1.3.8") {
    session.event({{"name", "peer_info"},
                   {"version", version},
                   {"username", "u"},
                   {"hostname", "h"},
                   {"platform", platform},
                   {"sas_enabled", "false"},
                   {"current_display", "0"},
                   {"displays", R"([{"x":0,"y":0,"width":1920,"height":1080}])"},
                   {"features", "{}"},
                   {"resolutions", "[]"},
                   {"platform_additions", "{}"}});
  }
  // An await that yields nothing becomes an empty list, so the comparison that follows fails with
  // a readable difference.
  RadioMenus codec() { return runner_test::await(toolbarCodec(session.ffi.get())).value_or(RadioMenus{}); }
  RadioMenus viewStyle() {
    return runner_test::await(toolbarViewStyle(session.ffi.get())).value_or(RadioMenus{});
  }
  void choose(const RadioMenus& menus, const QString& value) {
    // Looks entries up by value, not by label, since a label can change with the state, as "Auto
    // (VP9)" does.
    for (const auto& m : menus)
      if (m.value == value) {
        ASSERT_TRUE(m.onChanged);
        EXPECT_TRUE(runner_test::finished(m.onChanged(value)));
        return;
      }
    FAIL() << "no entry " << value.toStdString();
  }
  QStringList sent(const std::string& op, const std::string& arg, size_t from = 0) {
    QStringList out;
    const auto all = calls(op);
    // Pass the number of calls made so far as the start to see only later ones. The argument must
    // be a string in each call read, or the conversion throws.
    for (size_t i = from; i < all.size(); ++i) out << QString::fromStdString(all[i][arg].get<std::string>());
    return out;
  }

  SessionWindow window;
  Session session{window, "123456789"};
};

TEST_F(ToolbarMenuModel, CodecEntriesFollowWhatThePeerOffers) {
  // VP9 is not part of the answer: it comes with "Auto" as soon as one other codec is offered.
  // With only h265 true, the menu is Auto, VP9 and H265.
  const struct Row {
    const char* name;
    const char* answer;
    QStringList expected;
  } rows[] = {
      {"all four",
       R"({"vp8":true,"av1":true,"h264":true,"h265":true})",
       {"Auto", "VP8", "VP9", "AV1", "H264", "H265"}},
      {"only h265", R"({"vp8":false,"av1":false,"h264":false,"h265":true})", {"Auto", "VP9", "H265"}},
      {"a missing member counts as false", R"({"av1":true})", {"Auto", "VP9", "AV1"}},
      {"none offered: not even Auto and VP9", R"({"vp8":false,"av1":false,"h264":false,"h265":false})", {}},
      {"a member that is no boolean ends the reading", R"({"vp8":true,"av1":"yes","h264":true})", {}},
      {"no object", "[true]", {}},
      {"no JSON", "{", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("session_alternative_codecs", row.answer);
    EXPECT_EQ(menuLines(codec()), row.expected);
    // VP9 is in each list that is not empty, so its shortcut must exist exactly when there are
    // entries.
    EXPECT_EQ(shortcuts().hasHandler("codec_vp9"), !row.expected.isEmpty());
    // The rows share a session, so this also checks removal: the first row binds AV1 and the
    // second, without it, must unbind it.
    EXPECT_EQ(shortcuts().hasHandler("codec_av1"), row.expected.contains("AV1"));
  }
}

TEST_F(ToolbarMenuModel, ChoosingACodecStoresItAndSwitchesAtOnce) {
  answer("session_alternative_codecs", R"({"vp8":false,"av1":true,"h264":false,"h265":false})");
  // The preference is set outright so that the test does not depend on what the peer's record
  // holds.
  EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), "codec-preference", "auto")));
  // The codec in use stands beside "Auto" only while the choice is "auto".
  session.ffi->qualityMonitorModel->updateQualityStatus(QJsonObject{{"codec_format", "VP9"}});
  RadioMenus menus = codec();
  EXPECT_EQ(menuLines(menus).first(), "(o) Auto (VP9)");
  // Taken just before the choice, so that only the switches asked for from here on are counted.
  const size_t switches = calls("session_change_prefer_codec").size();
  choose(menus, "av1");
  EXPECT_EQ(calls("session_change_prefer_codec").size(), switches + 1);
  menus = codec();
  // The reported codec is still VP9, but "Auto" has lost its suffix because it is no longer the
  // choice. The menu was built again to see this.
  EXPECT_EQ(menuLines(menus), (QStringList{"Auto", "VP9", "(o) AV1"}));
  // The shortcut chooses its codec even when it is chosen already.
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("codec_av1")));
  EXPECT_EQ(calls("session_change_prefer_codec").size(), switches + 2);
}

TEST_F(ToolbarMenuModel, ViewStyleAndImageQualityRadiosAndTheirShortcuts) {
  RadioMenus styles = viewStyle();
  EXPECT_EQ(menuLines(styles), (QStringList{"Scale original", "(o) Scale adaptive", "Scale custom"}));
  // SetUp has already set a style, so the count does not start at 0 and the checks below skip the
  // calls before it.
  const size_t before = calls("session_set_view_style").size();
  choose(styles, "custom");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_set_view_style").size() == before + 1; }));
  EXPECT_EQ(sent("session_set_view_style", "value", before), QStringList{"custom"});
  EXPECT_EQ(menuLines(viewStyle()).last(), "(o) Scale custom");
  // A shortcut of the family sets its value.
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("view_mode_original")));
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_set_view_style").size() == before + 2; }));
  // Nothing rebuilt the menu in between except the check above, and the shortcut sets its own
  // value whichever style is current.
  EXPECT_EQ(sent("session_set_view_style", "value", before).last(), "original");

  // "Custom" quality has no shortcut; it sets the quality, then opens its dialog.
  int dialogs = 0;
  RadioMenus quality = runner_test::await(toolbarImageQuality(session.peerId, session.ffi.get(), [&] {
                         ++dialogs;
                       })).value_or(RadioMenus{});
  // Stops the test here if the list is short, because the lines below index the fourth entry
  // directly.
  ASSERT_EQ(quality.size(), 4u);
  EXPECT_EQ(quality[3].label, "Custom");
  EXPECT_TRUE(quality[3].actionId.isEmpty());
  // The action is called straight from the entry; the counter then shows that the dialog opened
  // exactly once.
  EXPECT_TRUE(runner_test::finished(quality[3].onChanged(QStringLiteral("custom"))));
  EXPECT_EQ(dialogs, 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !calls("session_set_image_quality").empty(); }));
  EXPECT_EQ(sent("session_set_image_quality", "value").last(), "custom");
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("image_quality_low")));
  EXPECT_EQ(sent("session_set_image_quality", "value").last(), "low");
}

TEST_F(ToolbarMenuModel, KeyboardTogglesByPeerAndViewOnly) {
  const struct Row {
    const char* name;
    const char* platform;
    bool viewOnly;
    json permissions;
    QStringList expected;
  } rows[] = {
      {"a Windows peer",
       "Windows",
       false,
       json::object(),
       {"Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons"}},
      {"a mac peer has no key swap",
       "Mac OS",
       false,
       json::object(),
       {"Reverse mouse wheel", "Swap left and right mouse buttons"}},
      {"view-only: shown disabled",
       "Windows",
       true,
       json::object(),
       {"Swap control-command key (off)", "Reverse mouse wheel (off)",
        "Swap left and right mouse buttons (off)"}},
      {"no keyboard", "Windows", false, {{"keyboard", "false"}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // For an empty row this becomes an event with a name and no permission in it, which leaves the
    // keyboard as granted just before.
    json p = row.permissions;
    p["name"] = "permission";
    // The keyboard is granted again first, so a refusal cannot carry over from one row to a later
    // one.
    session.event({{"name", "permission"}, {"keyboard", "true"}});
    session.event(p);
    peer(row.platform);
    model().setViewOnly(session.peerId, row.viewOnly);
    EXPECT_EQ(menuLines(toolbarKeyboardToggles(*session.ffi)), row.expected);
    // The list is searched for the exact text, so "Swap control-command key (off)" does not match.
    // In the view-only row the shortcut is therefore expected to be gone.
    EXPECT_EQ(shortcuts().hasHandler("toggle_swap_ctrl_cmd"),
              row.expected.contains("Swap control-command key"));
  }
}

TEST_F(ToolbarMenuModel, KeyboardTogglesAskTheCoreAndTheWheelFallsBackToTheUserDefault) {
  peer("Windows");
  model().setViewOnly(session.peerId, false);
  // The entries are used by position below: 0 is the key swap and 1 the mouse wheel, the order a
  // Windows peer gives.
  ToggleMenus menus = toolbarKeyboardToggles(*session.ffi);
  const size_t toggles = calls("session_toggle_option").size();
  EXPECT_TRUE(runner_test::finished(menus[0].onChanged(true)));
  EXPECT_EQ(sent("session_toggle_option", "value", toggles), QStringList{"allow_swap_key"});
  // The shortcut flips what the refresh before it read.
  EXPECT_TRUE(menuLines(toolbarKeyboardToggles(*session.ffi)).contains("[x] Swap control-command key"));
  // The mouse button swap was never touched through its entry here, so the call can only come from
  // the shortcut bound by the rebuild above.
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("toggle_swap_left_right_mouse")));
  EXPECT_EQ(sent("session_toggle_option", "value", toggles).last(), "swap-left-right-mouse");

  EXPECT_TRUE(runner_test::finished(menus[1].onChanged(true)));
  // The wheel setting is stored as text, "Y" for on, unlike the two swaps, which are flipped by
  // name.
  EXPECT_EQ(sent("session_set_reverse_mouse_wheel", "value").last(), "Y");
  EXPECT_TRUE(menuLines(toolbarKeyboardToggles(*session.ffi)).contains("[x] Reverse mouse wheel"));
  // Without a setting of its own the session shows the user's default.
  EXPECT_TRUE(runner_test::finished(bind().sessionSetReverseMouseWheel(sid(), "")));
  // The session's own value was just emptied, so the tick in the next menu can come only from this
  // answer.
  answer("main_get_user_default_option", "Y");
  EXPECT_TRUE(menuLines(toolbarKeyboardToggles(*session.ffi)).contains("[x] Reverse mouse wheel"));
  answer("main_get_user_default_option", "");
  // The match covers the whole line, so finding the bare label proves that the tick is gone.
  EXPECT_TRUE(menuLines(toolbarKeyboardToggles(*session.ffi)).contains("Reverse mouse wheel"));
}

}  // namespace
}  // namespace session_test
