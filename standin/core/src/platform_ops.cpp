// What this computer offers the UI (displays, pointer timing, audio, codecs,
// keyboard input sources and shortcuts, printers), and the platform settings the
// core keeps for it.
#include <vumo_common/config/files.h>
#include <vumo_common/config/local_config.h>
#include <vumo_common/config/service_settings.h>

#include "connections.h"
#include "family_util.h"

namespace standin_core {
namespace {

namespace config = vumo_common::config;
using json = nlohmann::json;

constexpr int32_t kDoubleClickMs = 500;
// Position matters: the second entry is the fallback in storedInputSource(), and the first decides
// which tip a source gets. The texts are also what the configuration stores, so a renamed source
// would make an earlier choice unknown.
const char* const kInputSources[] = {"Input source 1", "Input source 2"};

// Nothing here takes the keyboard below the UI, so the source that the UI feeds
// is the one that works until the user chooses otherwise.
std::string storedInputSource() {
  // A stored name that is missing or not in the table falls back without being written, so the
  // configuration keeps what it had until the user picks a source.
  const std::string stored = config::local_config_get_option("input-source");
  for (const char* known : kInputSources)
    if (stored == known) return stored;
  return kInputSources[1];
}

// Each binding uses a different key, so no two of them answer the same combination; keep it so
// when adding one. The user's own shortcuts are held apart from these, in the "keyboard-shortcuts"
// option.
std::string defaultShortcuts() {
  const json bindings = json::array({
      {{"action", "toggle_fullscreen"}, {"key", "f"}, {"mods", {"primary", "ctrl"}}},
      {{"action", "send_ctrl_alt_del"}, {"key", "delete"}, {"mods", {"primary", "alt"}}},
      {{"action", "reset_canvas"}, {"key", "digit0"}, {"mods", {"primary", "alt"}}},
      {{"action", "screenshot"}, {"key", "s"}, {"mods", {"primary", "alt", "shift"}}},
      {{"action", "toggle_show_remote_cursor"}, {"key", "m"}, {"mods", {"primary", "alt"}}},
      {{"action", "view_mode_original"}, {"key", "digit1"}, {"mods", {"primary", "alt"}}},
      {{"action", "view_mode_adaptive"}, {"key", "digit2"}, {"mods", {"primary", "alt"}}},
      {{"action", "switch_sides"}, {"key", "x"}, {"mods", {"primary", "alt", "shift"}}},
  });
  return jsonText(bindings);
}

}  // namespace

// Settings live in three places with different lifetimes: configuration options, the core's own
// store, which needs save() after a change, and the runtime state, which is lost when the process
// ends.
void servePlatform(Registry& r) {
  // ---- displays and pointer: no screens, cursor or input of a controlling peer here ----
  r.serve(OpId::main_get_displays, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_get_main_display, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_current_is_wayland, [](Call&) -> Answer { return false; });
  r.serve(OpId::main_handle_wayland_screencast_restore_token, [](Call& c) -> Answer {
    namespace a = arg::main_handle_wayland_screencast_restore_token;
    // The key is checked before the action, so an unknown key is refused even with a valid "get"
    // or "clear".
    if (c[a::key] != "wayland-restore-token") return invalidArgument("unknown token key " + c[a::key]);
    // A reference into the store: clearing it below changes the stored token itself, and save()
    // makes that last.
    std::string& token = c.state().own.waylandToken();
    if (c[a::value] == "get") return token;
    if (c[a::value] != "clear")
      return invalidArgument("the token action is get or clear, not " + c[a::value]);
    token.clear();
    c.state().own.save();
    return std::string();
  });
  r.serve(OpId::main_set_cursor_position, [](Call&) -> Answer { return false; });
  // Takes a snapshot that main_get_mouse_time reports. With input at 100, a check, then input at
  // 250, the reported time stays 100 until the next check.
  r.serve(OpId::main_check_mouse_time, [](Call& c) -> Answer {
    c.state().runtime.checkedMouseMs = c.state().runtime.controlInputMs;
    return Value{};
  });
  r.serve(OpId::main_get_mouse_time, [](Call& c) -> Answer { return c.state().runtime.checkedMouseMs; });
  r.serve(OpId::get_double_click_time, [](Call&) -> Answer { return kDoubleClickMs; });

  // ---- audio and recording ----
  r.serve(OpId::main_get_sound_inputs, [](Call& c) -> Answer {
    Array inputs;
    for (const std::string& name : world(c.state()).fixture->soundInputs) inputs.push_back(Value{name});
    return inputs;
  });
  r.serve(OpId::main_audio_support_loopback,
          [](Call& c) -> Answer { return world(c.state()).fixture->loopback; });
  r.serve(OpId::get_voice_call_input_device,
          [](Call&) -> Answer { return config::config_get_option("voice-call-input"); });
  r.serve(OpId::set_voice_call_input_device, [](Call& c) -> Answer {
    config::config_set_option("voice-call-input", c[arg::set_voice_call_input_device::device]);
    return Value{};
  });
  r.serve(OpId::main_video_save_directory, [](Call&) -> Answer {
    // The user's choice wins. Otherwise a home of /home/me and an application named App give
    // /home/me/Movies/App.
    const std::string chosen = config::local_config_get_option("video-save-directory");
    if (!chosen.empty()) return chosen;
    const auto home = config::home_dir();
    // Without a home directory the answer is empty; joining the parts anyway would give a path
    // relative to the working directory.
    return home.empty() ? std::string() : (home / "Movies" / config::config_app_name()).string();
  });
  r.serve(OpId::main_support_remove_wallpaper, [](Call&) -> Answer { return false; });
  r.serve(OpId::main_test_wallpaper, [](Call&) -> Answer { return Value{}; });

  // ---- privacy mode, codecs and rendering ----
  r.serve(OpId::main_supported_privacy_mode_impls,
          [](Call& c) -> Answer { return world(c.state()).fixture->privacyImpls; });
  r.serve(OpId::main_default_privacy_mode_impl, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_has_hwcodec, [](Call&) -> Answer { return false; });
  r.serve(OpId::main_has_vram, [](Call&) -> Answer { return false; });
  r.serve(OpId::main_check_hwcodec, [](Call&) -> Answer { return Value{}; });
  // Both entries have to agree with main_has_hwcodec above, which also answers that there is no
  // hardware codec.
  r.serve(OpId::main_supported_hwdecodings,
          [](Call&) -> Answer { return std::string(R"({"h264":false,"h265":false})"); });
  // Anything but a stored "Y" counts as off, including an option that was not set.
  r.serve(OpId::main_get_use_texture_render,
          [](Call&) -> Answer { return config::local_config_get_option("use-texture-render") == "Y"; });
  r.serve(OpId::main_has_gpu_texture_render, [](Call&) -> Answer { return false; });
  // The counter starts at 0 and is raised before it is returned, so the first key is 1 and the
  // next is 2.
  r.serve(OpId::get_next_texture_key, [](Call& c) -> Answer { return ++c.state().runtime.lastTextureKey; });
  r.serve(OpId::main_has_file_clipboard, [](Call&) -> Answer { return true; });

  // ---- keyboard ----
  r.serve(OpId::main_init_input_source, [](Call& c) -> Answer {
    // Reads the configuration again even when a source is already held, unlike
    // main_get_input_source, which keeps the held one.
    c.state().runtime.inputSource = storedInputSource();
    return Value{};
  });
  r.serve(OpId::main_get_input_source, [](Call& c) -> Answer {
    std::string& source = c.state().runtime.inputSource;
    // Loads the source on first use, so the answer is right even when main_init_input_source has
    // not run. The reference makes the loaded value stay in the runtime state.
    if (source.empty()) source = storedInputSource();
    return source;
  });
  r.serve(OpId::main_supported_input_source, [](Call&) -> Answer {
    json list = json::array();
    for (const char* source : kInputSources) {
      // Making a string of one side compares the texts; two plain character pointers would be
      // compared by address.
      const std::string tip =
          source == std::string(kInputSources[0]) ? "input_source_1_tip" : "input_source_2_tip";
      // Each source is a pair in an array, such as ["Input source 1", "input_source_1_tip"].
      list.push_back({source, tip});
    }
    return jsonText(list);
  });
  r.serve(OpId::main_set_input_source, [](Call& c) -> Answer {
    const std::string& value = c[arg::main_set_input_source::value];
    // Names outside the table are refused before anything is stored, so a choice saved here is one
    // that storedInputSource() will find again.
    if (value != kInputSources[0] && value != kInputSources[1])
      return invalidArgument("unknown input source " + value);
    config::local_config_set_option("input-source", value);
    // The held copy is updated together with the option; otherwise main_get_input_source would go
    // on answering with the earlier source.
    c.state().runtime.inputSource = value;
    return Value{};
  });
  r.serve(OpId::get_local_kb_layout_type,
          [](Call&) -> Answer { return config::local_config_get().kb_layout_type; });
  r.serve(OpId::set_local_kb_layout_type, [](Call& c) -> Answer {
    namespace a = arg::set_local_kb_layout_type;
    config::modify_local_config([&](config::LocalConfig& local) {
      // Choosing the current layout type again leaves the configuration as it is.
      if (local.kb_layout_type == c[a::kbLayoutType]) return false;
      local.kb_layout_type = c[a::kbLayoutType];
      return true;
    });
    return Value{};
  });
  r.serve(OpId::main_get_default_keyboard_shortcuts, [](Call&) -> Answer { return defaultShortcuts(); });
  r.serve(OpId::main_reload_keyboard_shortcuts, [](Call& c) -> Answer {
    // The held copy follows the option just when this is called, so shortcuts edited in the
    // configuration do not show here until a reload.
    c.state().runtime.keyboardShortcuts = config::local_config_get_option("keyboard-shortcuts");
    return Value{};
  });
  r.serve(OpId::host_stop_system_key_propagate, [](Call& c) -> Answer {
    c.state().runtime.systemKeysStopped = c[arg::host_stop_system_key_propagate::stopped];
    return Value{};
  });

  // ---- printers and RDP ----
  r.serve(OpId::main_get_printer_names, [](Call&) -> Answer { return std::string(); });
  r.serve(OpId::main_is_share_rdp, [](Call& c) -> Answer { return c.state().own.shareRdp(); });
  r.serve(OpId::main_set_share_rdp, [](Call& c) -> Answer {
    // The accessor returns a reference, so this assigns into the store, and the save that follows
    // writes it.
    c.state().own.shareRdp() = c[arg::main_set_share_rdp::enable];
    c.state().own.save();
    return Value{};
  });
}

}  // namespace standin_core
