// Platform capabilities and the platform settings the core keeps: which of them outlive
// the process, what is refused, and how the pieces that feed each other agree.
#include <gmock/gmock.h>

#include <set>

#include "wire_json.h"

namespace standin_test {
namespace {

using ::testing::IsEmpty;

// Checks platform settings by writing them through one operation and reading them back through
// another, and checks fixed answers for hardware that is absent. The tests also follow values from
// one operation into the next, such as the input sources the core offers being handed back to its
// setter. Settings meant to last are read again in a new process, while counters and times are
// read only in the running one.
class Platform : public CoreTest {};

TEST_F(Platform, SettingsThatOutliveTheProcess) {
  const struct {
    const char* set;
    json setArgs;
    const char* get;
    json getArgs;
    json expected;
  } writes[] = {
      {"set_voice_call_input_device", {false, "USB Mic"}, "get_voice_call_input_device", {false}, "USB Mic"},
      {"set_local_kb_layout_type", {"ISO"}, "get_local_kb_layout_type", json::array(), "ISO"},
      {"main_set_share_rdp", {true}, "main_is_share_rdp", json::array(), true},
      {"main_set_input_source",
       {"00112233-4455-6677-8899-aabbccddeeff", "Input source 2"},
       "main_get_input_source",
       json::array(),
       "Input source 2"},
  };
  // Filled in the order of the table, so that reply i of the new process belongs to writes[i].
  Calls reads;
  for (const auto& w : writes) {
    EXPECT_EQ(value(w.set, w.setArgs), nullptr) << w.set;
    EXPECT_EQ(value(w.get, w.getArgs), w.expected) << w.get;
    reads.emplace_back(w.get, w.getArgs);
  }
  const auto again = inNewProcess(reads);
  // A reply that opens with a number, such as [0,"USB Mic"], has its value at index 1; otherwise
  // the value comes first. This works because no expected value in the table is a number.
  for (size_t i = 0; i < std::size(writes); ++i)
    EXPECT_EQ(again[i][again[i][0].is_number() ? 1 : 0], writes[i].expected)
        << "in a new process: " << writes[i].get;
  // The voice call device is also readable as a general option, so both ways of asking have to
  // agree.
  EXPECT_EQ(value("main_get_option", {"voice-call-input"}), "USB Mic") << "the service's option";
}

TEST_F(Platform, TheWaylandTokenIsReadAndCleared) {
  EXPECT_EQ(value("main_handle_wayland_screencast_restore_token", {"wayland-restore-token", "get"}), "");
  // Clearing succeeds even though no token was stored.
  EXPECT_EQ(value("main_handle_wayland_screencast_restore_token", {"wayland-restore-token", "clear"}), "");
  EXPECT_EQ(error("main_handle_wayland_screencast_restore_token", {"wayland-restore-token", "set"}),
            "INVALID_ARGUMENT");
  EXPECT_EQ(error("main_handle_wayland_screencast_restore_token", {"other-token", "get"}),
            "INVALID_ARGUMENT");
}

TEST_F(Platform, InputSourcesOfferedAreTheOnlyOnesAccepted) {
  value("main_init_input_source");
  // This is the source in use before any choice has been made.
  EXPECT_EQ(value("main_get_input_source"), "Input source 2");
  const json offered = json::parse(value("main_supported_input_source").get<std::string>());
  ASSERT_EQ(offered.size(), 2u);
  // Each offered entry is an array whose first element is the ID the setter takes. The loop ends
  // with the second source selected, and the last check of this test relies on that.
  for (const json& source : offered)
    EXPECT_EQ(value("main_set_input_source", {"00112233-4455-6677-8899-aabbccddeeff", source[0]}), nullptr);
  EXPECT_EQ(error("main_set_input_source", {"00112233-4455-6677-8899-aabbccddeeff", "Input source 3"}),
            "INVALID_ARGUMENT");
  EXPECT_EQ(value("main_get_input_source"), offered[1][0]) << "the refused one changed nothing";
}

TEST_F(Platform, DefaultShortcutsAreWellFormedBindings) {
  const json bindings = json::parse(value("main_get_default_keyboard_shortcuts").get<std::string>());
  ASSERT_TRUE(bindings.is_array());
  ASSERT_FALSE(bindings.empty());
  const std::set<std::string> mods = {"primary", "ctrl", "alt", "shift"};
  // The modifiers are kept as a set, so their order does not matter: ["alt","shift"] and
  // ["shift","alt"] with the same key count as one combination.
  std::set<std::pair<std::string, std::set<std::string>>> combos;
  for (const json& b : bindings) {
    // ASSERT stops before the loop below converts the modifiers, since the types must be right for
    // that.
    ASSERT_TRUE(b["action"].is_string() && b["key"].is_string() && b["mods"].is_array()) << b.dump();
    std::set<std::string> held;
    for (const json& m : b["mods"]) {
      EXPECT_TRUE(mods.count(m.get<std::string>())) << b.dump();
      held.insert(m.get<std::string>());
    }
    // insert reports false in second when the combination is already there, which means two
    // actions would answer to the same keys.
    EXPECT_TRUE(combos.insert({b["key"], held}).second) << "two actions share " << b.dump();
  }
  value("main_set_local_option", {"keyboard-shortcuts", R"({"enabled":true,"bindings":[]})"});
  EXPECT_EQ(value("main_reload_keyboard_shortcuts"), nullptr);
}

TEST_F(Platform, CountersAndTimesInMemory) {
  // Only the step of one is checked, so the test does not depend on the first key's value.
  const int first = value("get_next_texture_key");
  EXPECT_EQ(value("get_next_texture_key"), first + 1);
  value("main_check_mouse_time");
  EXPECT_EQ(value("main_get_mouse_time"), 0.0) << "no controlling peer moved the mouse";
  EXPECT_EQ(value("main_get_use_texture_render"), false);
  value("main_set_local_option", {"use-texture-render", "Y"});
  EXPECT_EQ(value("main_get_use_texture_render"), true);
  // Without the option the directory lies under the user's home. Once the option is set, its path
  // is returned as given, with no restart.
  EXPECT_EQ(value("main_video_save_directory", {false}), (home() / "Movies" / "Velmoran").string());
  value("main_set_local_option", {"video-save-directory", "/srv/recordings"});
  EXPECT_EQ(value("main_video_save_directory", {false}), "/srv/recordings");
}

TEST_F(Platform, WhatThisComputerCannotGive) {
  // No screens, sound inputs, printers or hardware codecs on this computer, and the cursor
  // cannot be moved: each answers the "none" of its reader.
  EXPECT_EQ(value("main_get_displays"), "");
  EXPECT_EQ(value("main_get_main_display"), "");
  // "None" takes the form each reader expects: a real empty array here, an empty string for
  // displays and printers, and the text "[]" for privacy modes.
  EXPECT_EQ(value("main_get_sound_inputs"), json::array());
  EXPECT_EQ(value("main_get_printer_names"), "");
  EXPECT_EQ(value("main_supported_privacy_mode_impls"), "[]");
  EXPECT_EQ(value("main_set_cursor_position", {10, 10}), false);
  // Both codecs are still named, each with false, so a reader finds the keys it looks for.
  EXPECT_EQ(json::parse(value("main_supported_hwdecodings").get<std::string>()),
            (json{{"h264", false}, {"h265", false}}));
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace standin_test
