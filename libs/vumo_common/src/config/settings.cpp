/*
 * Holds the tables of known setting names and the locked maps behind the override, default,
 * built-in and preset settings. seed_custom_settings sorts a deployment's entries into those maps
 * by looking each name up in the display, local, service and built-in tables, in that order. Names
 * found in none of them go into three maps under two spellings. Each of the two seeding functions
 * takes effect once. SettingsMap methods lock their own map and hand out copies, so callers never
 * hold a reference into it.
 */
#include <vumo_common/config/settings.h>

#include <algorithm>
#include <array>
#include <mutex>

#include <vumo_common/config/store_parts.h>

namespace vumo_common::config {
namespace {

// The count in the type must follow the list. Too many names do not compile, while too few leave
// empty names at the end, which an entry with an empty name would match. The same holds for the
// tables below. Spellings mix underscores and hyphens on purpose of lookup: display names are
// compared in hyphen form but stored as written here.
constexpr std::array<std::string_view, 29> kDisplayKeys = {
    "view_only",
    "show_monitors_toolbar",
    "collapse_toolbar",
    "show_remote_cursor",
    "follow_remote_cursor",
    "follow_remote_window",
    "zoom-cursor",
    "show_quality_monitor",
    "disable_audio",
    "enable-file-copy-paste",
    "disable_clipboard",
    "lock_after_session_end",
    "privacy_mode",
    "touch-mode",
    "i444",
    "reverse_mouse_wheel",
    "swap-left-right-mouse",
    "displays_as_individual_windows",
    "use_all_my_displays_for_the_remote_session",
    "view_style",
    "terminal-persistent",
    "scroll_style",
    "edge-scroll-edge-thickness",
    "image_quality",
    "custom_image_quality",
    "custom-fps",
    "codec-preference",
    "sync-init-clipboard",
    "trackpad-speed",
};

// These names are matched exactly, including the case of names such as "remoteMenubarState".
// "touch-mode" is also a display name, and that table is searched first, so a seeded entry of that
// name goes to the display map.
constexpr std::array<std::string_view, 49> kLocalKeys = {
    "theme",
    "lang",
    "enable-confirm-closing-tabs",
    "enable-open-new-connections-in-tabs",
    "use-texture-render",
    "allow-d3d-render",
    "sync-ab-with-recent-sessions",
    "sync-ab-tags",
    "filter-ab-by-intersection",
    "remote-menubar-drag-left",
    "remote-menubar-drag-right",
    "hideAbTagsPanel",
    "remoteMenubarState",
    "peer-sorting",
    "peer-tab-index",
    "peer-tab-order",
    "peer-tab-visible",
    "peer-card-ui-type",
    "current-ab-name",
    "disable-floating-window",
    "floating-window-size",
    "floating-window-untouchable",
    "floating-window-transparency",
    "floating-window-svg",
    "keep-screen-on",
    "keep-awake-during-outgoing-sessions",
    "disable-group-panel",
    "disable-discovery-panel",
    "pre-elevate-service",
    "allow-remote-cm-modification",
    "allow-sync-clipboard-between-sessions",
    "enable-check-update",
    "printer-incomming-job-action",
    "allow-printer-auto-print",
    "printer-selected-name",
    "allow-auto-record-outgoing",
    "hide-recording-button",
    "video-save-directory",
    "enable-tcp-punch",
    "enable-udp-punch",
    "enable-ipv6-punch",
    "enable-port-forward-mux",
    "enable-webrtc",
    "relay-fallback-delay",
    "touch-mode",
    "show-virtual-mouse",
    "show-virtual-joystick",
    "enable-ui-http-on-core",
    "allow-ask-for-note",
};

// Only the hyphen spelling matches here. "enable_audio" is not found and takes the path for
// unknown names, which still puts "enable-audio" into the service map.
constexpr std::array<std::string_view, 60> kServiceKeys = {
    "access-mode",
    "enable-keyboard",
    "enable-clipboard",
    "enable-file-transfer",
    "enable-camera",
    "enable-terminal",
    "enable-remote-printer",
    "enable-audio",
    "enable-tunnel",
    "enable-remote-restart",
    "enable-record-session",
    "enable-block-input",
    "enable-privacy-mode",
    "allow-scope-violation-close",
    "allow-scope-violation-alarm",
    "allow-remote-config-modification",
    "allow-numeric-one-time-password",
    "enable-lan-discovery",
    "direct-server",
    "direct-access-port",
    "whitelist",
    "id-whitelist",
    "allow-auto-disconnect",
    "auto-disconnect-timeout",
    "allow-only-conn-window-open",
    "allow-auto-record-incoming",
    "windows-service-video-save-directory",
    "enable-abr",
    "allow-remove-wallpaper",
    "allow-always-software-render",
    "enable-hwcodec",
    "approve-mode",
    "verification-method",
    "temporary-password-length",
    "proxy-url",
    "proxy-username",
    "proxy-password",
    "custom-rendezvous-server",
    "api-server",
    "key",
    "allow-websocket",
    "preset-address-book-name",
    "preset-address-book-tag",
    "preset-address-book-alias",
    "preset-address-book-password",
    "preset-address-book-note",
    "preset-device-username",
    "preset-device-name",
    "preset-note",
    "enable-directx-capture",
    "enable-android-software-encoding-half-scale",
    "enable-trusted-devices",
    "relay-server",
    "ice-servers",
    "disable-udp",
    "allow-insecure-tls-fallback",
    "keep-awake-during-incoming-sessions",
    "allow-auto-update",
    "allow-kcp-congestion-control",
    "allow-webrtc-congestion-control",
};

constexpr std::array<std::string_view, 36> kBuiltinKeys = {
    "display-name",
    "avatar",
    "preset-device-group-name",
    "preset-user-name",
    "preset-strategy-name",
    "remove-preset-password-warning",
    "hide-general-settings",
    "hide-security-settings",
    "hide-network-settings",
    "hide-server-settings",
    "hide-proxy-settings",
    "hide-remote-printer-settings",
    "hide-websocket-settings",
    "hide-stop-service",
    "hide-username-on-card",
    "hide-help-cards",
    "default-connect-password",
    "hide-tray",
    "one-way-clipboard-redirection",
    "allow-logon-screen-password",
    "allow-deep-link-password",
    "allow-deep-link-server-settings",
    "one-way-file-transfer",
    "allow-https-21114",
    "allow-hostname-as-id",
    "register-device",
    "hide-powered-by-me",
    "main-window-always-on-top",
    "file-transfer-max-files",
    "disable-change-permanent-password",
    "disable-change-id",
    "disable-unlock-pin",
    "use-raw-tcp-for-api",
    "enable-perm-change-in-accept-window",
    "hide-elevate-button-in-accept-window",
    "allow-command-line-settings-when-settings-disabled",
};

detail::SettingsMaps& maps() {
  return detail::parts().settings;
}

template <size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Changes each character found in from_chars. For "a-b_c", the characters "_" with '-' give
// "a-b-c", and "-_" with '_' give "a_b_c".
std::string replaced(std::string_view text, std::string_view from_chars, char to) {
  std::string out(text);
  for (char& c : out) {
    if (from_chars.find(c) != std::string_view::npos) c = to;
  }
  return out;
}

}  // namespace

// An absent key gives nullopt, which callers can tell from a key stored with an empty value. The
// shared lock lets readers run side by side, and the returned copy stays valid after it is
// released.
std::optional<std::string> SettingsMap::get(std::string_view key) const {
  std::shared_lock lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool SettingsMap::contains(std::string_view key) const {
  std::shared_lock lock(mutex_);
  return values_.find(key) != values_.end();
}

// An absent key holds nothing, not even the empty value, so holds("x", "") is false until "x" has
// been put.
bool SettingsMap::holds(std::string_view key, std::string_view value) const {
  std::shared_lock lock(mutex_);
  auto it = values_.find(key);
  return it != values_.end() && it->second == value;
}

// The caller can walk the copy without a lock; later puts do not show in it.
std::map<std::string, std::string, std::less<>> SettingsMap::copy() const {
  std::shared_lock lock(mutex_);
  return values_;
}

void SettingsMap::put(std::string key, const std::string& value) {
  std::unique_lock lock(mutex_);
  // A later put replaces an earlier one, which seeding relies on when a name occurs twice.
  values_.insert_or_assign(std::move(key), value);
}

bool SettingsMap::empty() const {
  std::shared_lock lock(mutex_);
  return values_.empty();
}

// This accessor and those after it return the live map, so a put through the reference is seen by
// later readers.
SettingsMap& override_settings() {
  return maps().override_settings;
}
SettingsMap& default_settings() {
  return maps().default_settings;
}
SettingsMap& override_local_settings() {
  return maps().override_local;
}
SettingsMap& default_local_settings() {
  return maps().default_local;
}
SettingsMap& override_display_settings() {
  return maps().override_display;
}
SettingsMap& default_display_settings() {
  return maps().default_display;
}
SettingsMap& builtin_settings() {
  return maps().builtin;
}
SettingsMap& preset_settings() {
  return maps().preset;
}

// The spans point into constant tables that last as long as the program, so callers may keep them.
std::span<const std::string_view> display_setting_keys() {
  return kDisplayKeys;
}
std::span<const std::string_view> local_setting_keys() {
  return kLocalKeys;
}
std::span<const std::string_view> service_setting_keys() {
  return kServiceKeys;
}
std::span<const std::string_view> builtin_setting_keys() {
  return kBuiltinKeys;
}

bool seed_custom_settings(const SettingsEntries& default_entries, const SettingsEntries& override_entries) {
  detail::SettingsMaps& m = maps();
  // The flag is raised and its old value read in one call, so a repeated call returns false and
  // leaves the maps alone. It is raised before the maps are filled, so a false result does not
  // tell that filling has finished.
  if (m.custom_seeded.exchange(true)) return false;
  const auto sort_section = [&m](const SettingsEntries& entries, SettingsMap& display, SettingsMap& local,
                                 SettingsMap& service) {
    const auto put = [](SettingsMap& map, std::string key, const std::string& value) {
      map.put(std::move(key), value);
    };
    for (const auto& entry : entries) {
      const std::string& name = entry.first;
      const std::string& value = entry.second;
      // The table's name is compared in hyphen form: the entry "view-only" matches "view_only". An
      // entry spelled "view_only" does not match and reaches the display map through the last
      // branch instead.
      const auto display_key =
          std::find_if(kDisplayKeys.begin(), kDisplayKeys.end(),
                       [&](std::string_view key) { return replaced(key, "_", '-') == name; });
      if (display_key != kDisplayKeys.end()) {
        // The table's spelling becomes the key, so "view-only" is stored as "view_only".
        put(display, std::string(*display_key), value);
      } else if (in_table(kLocalKeys, name)) {
        put(local, name, value);
      } else if (in_table(kServiceKeys, name)) {
        put(service, name, value);
      } else if (in_table(kBuiltinKeys, name)) {
        // Built-in names have one map for both sections, unlike the other three kinds.
        put(m.builtin, name, value);
      } else {
        // The kind of an unknown name cannot be told, so it goes into all three maps. "new-flag"
        // is stored as "new-flag" and "new_flag"; a mixed "a-b_c" becomes "a-b-c" and "a_b_c" and
        // is not kept as written.
        for (SettingsMap* map : {&display, &local, &service}) {
          put(*map, replaced(name, "_", '-'), value);
          put(*map, replaced(name, "-_", '_'), value);
        }
      }
    }
  };
  // Defaults go first, so a built-in name present in both sections ends with its override value.
  sort_section(default_entries, m.default_display, m.default_local, m.default_settings);
  sort_section(override_entries, m.override_display, m.override_local, m.override_settings);
  return true;
}

bool seed_preset_settings(const SettingsEntries& entries) {
  detail::SettingsMaps& m = maps();
  // This flag is separate from the one for custom settings, so the two seedings can run in either
  // order.
  if (m.preset_seeded.exchange(true)) return false;
  // Keys are kept exactly as given, with no table lookup or respelling;
  // get_preset_password_and_salt reads "password" and "salt" from here.
  for (const auto& [key, value] : entries) m.preset.put(key, value);
  return true;
}

bool builtin_flag(std::string_view key) {
  // Only an exact "Y" counts: an absent key, "y" or "true" gives false.
  return builtin_settings().holds(key, "Y");
}

bool is_register_device_off() {
  // Here the exact "N" is what counts, so an absent key leaves the result false.
  return builtin_settings().holds("register-device", "N");
}

}  // namespace vumo_common::config
