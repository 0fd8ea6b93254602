// The local settings record (<app>_local.toml): per-account options of the user
// side, the options only the user interface reads, and a few remembered values.
// Never synchronised. Loaded once per store on first use.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <vumo_common/config/records.h>

namespace vumo_common::config {

LocalConfig load_local_config();
void store_local_config(const LocalConfig& config);

// The effective local option: forced, then stored, then default; empty when none.
std::string local_config_get_option(std::string_view key);
// Stores, replaces or removes one local option; a forced key or a default value
// leaves no stored entry; "lang" set to "default" stores the empty text.
void local_config_set_option(std::string key, std::string value);

// A copy of the whole record.
LocalConfig local_config_get();
// For the other fields: runs change under the record's write lock and stores the
// record when change returns true.
void modify_local_config(const std::function<bool(LocalConfig&)>& change);

}  // namespace vumo_common::config
