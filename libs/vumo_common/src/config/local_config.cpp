/*
 * Reads and changes the local settings through the store's LoadedRecord, so readers share its lock
 * and a writer holds it alone. Changes go through modify_local_config, which stores the file
 * before the lock is released, so files are written in the order the record changed.
 */
#include <vumo_common/config/local_config.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/store_parts.h>

namespace vumo_common::config {
namespace {

LoadedRecord<LocalConfig>& local() {
  return detail::parts().local;
}

}  // namespace

LocalConfig load_local_config() {
  return load_config_file<LocalConfig>("_local");
}

void store_local_config(const LocalConfig& config) {
  store_config_file(config, "_local");
}

std::string local_config_get_option(std::string_view key) {
  return local().read([key](const LocalConfig& record) {
    if (auto forced = override_local_settings().get(key)) return std::move(*forced);
    if (auto stored = record.options.find(std::string(key)); stored != record.options.end())
      return stored->second;
    return default_local_settings().get(key).value_or(std::string());
  });
}

void local_config_set_option(std::string key, std::string value) {
  const bool storable =
      !override_local_settings().contains(key) && !default_local_settings().holds(key, value);
  modify_local_config([&](LocalConfig& record) {
    auto stored = record.options.find(key);
    // Returning false when there is no entry to remove spares a write of the file.
    if (!storable || value.empty()) {
      if (stored == record.options.end()) return false;
      record.options.erase(stored);
      return true;
    }
    // An empty value was taken as a removal above, so this is the only way here to store an empty
    // text, which then hides the default.
    if (key == "lang" && value == "default") {
      record.options["lang"] = "";
      return true;
    }
    if (stored != record.options.end() && stored->second == value) return false;
    record.options[std::move(key)] = std::move(value);
    return true;
  });
}

LocalConfig local_config_get() {
  return local().copy();
}

void modify_local_config(const std::function<bool(LocalConfig&)>& change) {
  local().write([&change](LocalConfig& record) {
    if (change(record)) store_local_config(record);
  });
}

}  // namespace vumo_common::config
