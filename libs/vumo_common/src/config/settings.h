// The settings a deployment brings in its signed custom-client file: default,
// forced ("override") and built-in values, sorted into seven maps once at
// start-up, plus the preset entries. Afterwards the maps are only read.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vumo_common::config {

using SettingsEntries = std::vector<std::pair<std::string, std::string>>;

// One settings map behind its own reader-writer lock.
class SettingsMap {
 public:
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // True when the key is present with exactly this value.
  bool holds(std::string_view key, std::string_view value) const;
  std::map<std::string, std::string, std::less<>> copy() const;
  bool empty() const;

 private:
  friend bool seed_custom_settings(const SettingsEntries&, const SettingsEntries&);
  friend bool seed_preset_settings(const SettingsEntries&);
  void put(std::string key, const std::string& value);

  mutable std::shared_mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

namespace detail {
// The maps of one store; each is seeded once.
struct SettingsMaps {
  SettingsMap override_settings, default_settings, override_local, default_local, override_display,
      default_display, builtin, preset;
  std::atomic<bool> custom_seeded{false}, preset_seeded{false};
};
}  // namespace detail

SettingsMap& override_settings();
SettingsMap& default_settings();
SettingsMap& override_local_settings();
SettingsMap& default_local_settings();
SettingsMap& override_display_settings();
SettingsMap& default_display_settings();
SettingsMap& builtin_settings();
// Top-level text entries of the custom-client file other than its sections.
SettingsMap& preset_settings();

// The four key tables that route custom-client entries.
std::span<const std::string_view> display_setting_keys();
std::span<const std::string_view> local_setting_keys();
std::span<const std::string_view> service_setting_keys();
std::span<const std::string_view> builtin_setting_keys();

// For the custom-client loader, once at start-up: sorts the text entries of
// "default-settings" and then "override-settings" into the maps. Later calls
// change nothing and return false.
bool seed_custom_settings(const SettingsEntries& default_entries, const SettingsEntries& override_entries);
// For the custom-client loader: the preset entries; once, like the maps.
bool seed_preset_settings(const SettingsEntries& entries);

// A built-in flag is on only when its value is exactly "Y".
bool builtin_flag(std::string_view key);
// "register-device" is off only when it is exactly "N".
bool is_register_device_off();

}  // namespace vumo_common::config
