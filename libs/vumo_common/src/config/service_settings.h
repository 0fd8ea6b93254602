// The service settings record (<app>2.toml) and the option layer around it:
// forced values, then stored options, then default values. Loaded once per
// store on first use; every setter compares first and stores only a change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <vumo_common/config/password_security.h>
#include <vumo_common/config/records.h>

namespace vumo_common::config {

using OptionMap = std::map<std::string, std::string>;

// The record as first read; a proxy password or unlock PIN found in the clear
// is sealed in the file at once.
Config2 load_service_config();
// Writes the record's file with its secrets sealed (unchanged ciphertexts kept).
void store_service_config(const Config2& config);

// A copy of the whole record.
Config2 config_get_service();
// Replaces the whole record from a synchronised copy: false when equal (nothing
// stored). A record whose secrets are too long to be sealed is refused whole.
// `keep`, when given, first fills in from the stored record, under the same
// lock, what the copy cannot replace.
using KeepService = std::function<void(const Config2& stored, Config2& copy)>;
tl::expected<bool, SecretError> config_set_service(Config2 config, const KeepService& keep = {});

// The effective value of one option; the empty text when no layer has it.
std::string config_get_option(std::string_view key);
// Stores, replaces or removes one option; an empty value, a default value or a
// forced key leaves no stored entry.
void config_set_option(std::string key, std::string value);
// All effective options: defaults, overlaid by stored, overlaid by forced.
OptionMap config_get_options();
// Replaces the stored options by those of the map that may be stored.
void config_set_options(OptionMap options);
// False for a forced key, or for a value equal to the key's default.
bool option_can_be_stored(std::string_view key, std::string_view value);

int32_t config_get_nat_type();
void config_set_nat_type(int32_t nat_type);
// The stored serial, at least 3.
int32_t config_get_serial();

// Stores the empty trusted-device list (sealed "[]"), as a new permanent password requires.
void config_clear_trusted_devices();

// For the other setters of the record: runs change under the record's write
// lock and stores the record when change returns true.
void modify_service(const std::function<bool(Config2&)>& change);

}  // namespace vumo_common::config
