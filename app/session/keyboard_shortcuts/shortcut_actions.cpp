/*
 * Holds the fixed catalogue of bindable session actions and derives two views from it: a flat list
 * of entries and a copy reduced to what a platform supports. A group's children are either single
 * entries or titled subgroups, and a subgroup holds entries only, so two levels of loops reach
 * everything. Both views keep the catalogue's order and return copies, leaving the shared
 * catalogue unchanged.
 */
#include "session/keyboard_shortcuts/shortcut_actions.h"

namespace app::common {

namespace {

using Entry = KeyboardShortcutActionEntry;
using Subgroup = KeyboardShortcutActionSubgroup;

// Ids are compared exactly, so a misspelt id in unsupportedActionIds removes nothing.
// "reset_canvas" is refused whatever the capabilities say, although the catalogue lists it.
bool allowed(const QString& id, const ShortcutPlatformCapabilities& capabilities) {
  return id != QLatin1String("reset_canvas") && !capabilities.unsupportedActionIds.count(id);
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Stored bindings refer to actions by id, so changing an id here cuts existing bindings off
// from their action, while a label or title can change without touching them.
const KeyboardShortcutActionGroups& kKeyboardShortcutActionGroups() {
  static const KeyboardShortcutActionGroups groups = {
      {"Monitor",
       {
           Entry{"switch_display_next", "Switch to next display"},
           Entry{"switch_display_prev", "Switch to previous display"},
           Entry{"switch_display_all", "All monitors"},
       }},
      {"Control Actions",
       {
           Entry{"send_clipboard_keystrokes", "Send clipboard keystrokes"},
           Entry{"reset_canvas", "Reset canvas"},
           Entry{"send_ctrl_alt_del", "Insert Ctrl + Alt + Del"},
           Entry{"restart_remote", "Restart remote device"},
           Entry{"insert_lock", "Insert Lock"},
           Entry{"toggle_block_input", "Block user input"},
           Entry{"switch_sides", "Switch Sides"},
           Entry{"refresh", "Refresh"},
           Entry{"toggle_recording", "Toggle session recording"},
           Entry{"screenshot", "Take screenshot"},
       }},
      {"Display",
       {
           Subgroup{"View Mode",
                    {{"view_mode_original", "Scale original"},
                     {"view_mode_adaptive", "Scale adaptive"},
                     {"view_mode_custom", "Scale custom"}}},
           Subgroup{"Image Quality",
                    {{"image_quality_best", "Good image quality"},
                     {"image_quality_balanced", "Balanced"},
                     {"image_quality_low", "Optimize reaction time"}}},
           Subgroup{"Codec",
                    {{"codec_auto", "Auto"},
                     {"codec_vp8", "VP8"},
                     {"codec_vp9", "VP9"},
                     {"codec_av1", "AV1"},
                     {"codec_h264", "H264"},
                     {"codec_h265", "H265"}}},
           Subgroup{"Virtual display", {{"plug_out_all_virtual_displays", "Plug out all"}}},
           Entry{"toggle_show_remote_cursor", "Show remote cursor"},
           Entry{"toggle_follow_remote_cursor", "Follow remote cursor"},
           Entry{"toggle_follow_remote_window", "Follow remote window focus"},
           Entry{"toggle_zoom_cursor", "Zoom cursor"},
           Entry{"toggle_quality_monitor", "Show quality monitor"},
           Entry{"toggle_mute", "Mute"},
           Entry{"toggle_enable_file_copy_paste", "Enable file copy and paste"},
           Entry{"toggle_disable_clipboard", "Disable clipboard"},
           Entry{"toggle_lock_after_session_end", "Lock after session end"},
           Entry{"toggle_true_color", "True color (4:4:4)"},
           Subgroup{"Privacy mode",
                    {{"privacy_mode_1", "privacy_mode_impl_mag_tip"},
                     {"privacy_mode_2", "privacy_mode_impl_virtual_display_tip"}}},
       }},
      {"Keyboard",
       {
           Subgroup{"Keyboard mode",
                    {{"keyboard_mode_legacy", "Legacy mode"},
                     {"keyboard_mode_map", "Map mode"},
                     {"keyboard_mode_translate", "Translate mode"}}},
           Entry{"toggle_view_only", "View Mode"},
           Entry{"toggle_show_my_cursor", "Show my cursor"},
           Entry{"toggle_swap_ctrl_cmd", "Swap control-command key"},
           Entry{"toggle_relative_mouse_mode", "Relative mouse mode"},
           Entry{"toggle_reverse_mouse_wheel", "Reverse mouse wheel"},
           Entry{"toggle_swap_left_right_mouse", "swap-left-right-mouse"},
       }},
      {"Chat",
       {
           Entry{"toggle_chat", "Text chat"},
           Entry{"toggle_voice_call", "Voice call"},
       }},
      {"Other",
       {
           Entry{"pin_toolbar", "Pin Toolbar"},
           Entry{"toggle_fullscreen", "Toggle fullscreen"},
           Entry{"toggle_toolbar", "Toggle toolbar"},
           Entry{"close_tab", "Close tab"},
           Entry{"switch_tab_next", "Switch to next tab"},
           Entry{"switch_tab_prev", "Switch to previous tab"},
       }},
  };
  return groups;
}

// Group and subgroup titles are lost in the flat list. For "Display" it starts with the three view
// modes, then the image qualities, codecs and the virtual display action, and goes on with
// "toggle_show_remote_cursor". It works on the groups passed in, so a filtered catalogue gives a
// filtered list.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const KeyboardShortcutActionGroups& groups) {
  std::vector<KeyboardShortcutActionEntry> out;
  for (const auto& group : groups)
    for (const auto& child : group.children) {
      // The variant has just two alternatives, so a child that is no entry must be a subgroup and
      // std::get cannot throw. A third kind of child would need its own branch here and in the
      // filter below.
      if (const auto* entry = std::get_if<Entry>(&child))
        out.push_back(*entry);
      else
        for (const auto& e : std::get<Subgroup>(child).entries) out.push_back(e);
    }
  return out;
}

KeyboardShortcutActionGroups filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities) {
  KeyboardShortcutActionGroups out;
  for (const auto& group : kKeyboardShortcutActionGroups()) {
    // Starts with the title alone, and children are added as they pass the test.
    KeyboardShortcutActionGroup kept{group.title, {}};
    for (const auto& child : group.children) {
      if (const auto* entry = std::get_if<Entry>(&child)) {
        if (allowed(entry->id, capabilities)) kept.children.push_back(*entry);
        continue;
      }
      const auto& sub = std::get<Subgroup>(child);
      Subgroup keptSub{sub.title, {}};
      for (const auto& e : sub.entries)
        if (allowed(e.id, capabilities)) keptSub.entries.push_back(e);
      // With "privacy_mode_1" and "privacy_mode_2" both unsupported, keptSub ends up empty and the
      // "Privacy mode" title goes too. With one of them unsupported, the subgroup stays with a
      // single entry.
      if (!keptSub.entries.empty()) kept.children.push_back(std::move(keptSub));
    }
    // Tested after the subgroups have been dropped, so a group whose subgroups all came out empty
    // goes as well. "Chat", for example, disappears when both "toggle_chat" and
    // "toggle_voice_call" are unsupported.
    if (!kept.children.empty()) out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace app::common
