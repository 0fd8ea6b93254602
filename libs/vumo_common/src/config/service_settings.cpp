/*
 * Keeps the service settings record in memory and in its "2" file, and works out effective options
 * from override, stored and default values. Setters change the loaded record under its write lock,
 * and store_service_config then writes a copy of it with the secrets sealed. The proxy password
 * and unlock PIN are opened on load and sealed on store, so the code in between works with their
 * plain values.
 */
#include <vumo_common/config/service_settings.h>

#include <sodium.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/config/store_parts.h>
#include <vumo_common/log.h>

namespace vumo_common::config {
namespace {

LoadedRecord<Config2>& service() {
  return detail::parts().service;
}

std::string socks_password(const Config2& config) {
  return config.socks ? config.socks->password : std::string();
}

tl::expected<void, SecretError> check_secret_lengths(const Config2& next, const Config2& current) {
  // Only a changed secret is measured, so a record that already carries an overlong one can still
  // be updated in its other fields.
  if (next.unlock_pin != current.unlock_pin && text_length(next.unlock_pin) > kSecretTextLimit) {
    return tl::unexpected(SecretError{SecretError::Kind::TooLong, kSecretTextLimit, "unlock_pin"});
  }
  const std::string password = socks_password(next);
  if (password != socks_password(current) && text_length(password) > kSecretTextLimit) {
    return tl::unexpected(SecretError{SecretError::Kind::TooLong, kSecretTextLimit, "proxy password"});
  }
  return {};
}

// The stored form of one secret; a value that cannot be sealed keeps the file's text.
std::string sealed_or_kept(std::string_view plain, const std::string& stored, std::string_view field) {
  // A stored text that already holds this value comes back unchanged. When sealing fails, the
  // file's old text is written again, so the other fields are still saved and the earlier secret
  // is not lost.
  if (auto sealed = encrypt_text_unless_unchanged(plain, stored))
    return std::move(*sealed);
  else {
    VLOG_ERROR(kLogTarget, "Keeping the stored {}: the new {}", field,
               SecretError{sealed.error().kind, sealed.error().limit, std::string(field)}.message());
  }
  return stored;
}

}  // namespace

Config2 load_service_config() {
  Config2 config = load_config_file<Config2>("2");
  bool found_plain = false;
  if (config.socks) {
    OpenedV00 password = decrypt_text_v00(config.socks->password);
    found_plain = password.looks_plain;
    config.socks->password = std::move(password.text);
  }
  OpenedV00 pin = decrypt_text_v00(config.unlock_pin);
  found_plain = found_plain || pin.looks_plain;
  config.unlock_pin = std::move(pin.text);
  // This runs after both fields have received their opened text, because store_service_config
  // seals what it is given.
  if (found_plain) store_service_config(config);
  return config;
}

void store_service_config(const Config2& config) {
  Config2 copy = config;
  // The file is read again for its sealed texts, since the record in memory has only the opened
  // ones to compare. Sealing happens in the copy, so the caller's record stays plain.
  const Config2 file = load_config_file<Config2>("2");
  if (copy.socks) {
    copy.socks->password = sealed_or_kept(copy.socks->password, socks_password(file), "proxy password");
  }
  copy.unlock_pin = sealed_or_kept(copy.unlock_pin, file.unlock_pin, "unlock_pin");
  store_config_file(copy, "2");
}

Config2 config_get_service() {
  return service().copy();
}

tl::expected<bool, SecretError> config_set_service(Config2 config, const KeepService& keep) {
  return service().write([&config, &keep](Config2& record) -> tl::expected<bool, SecretError> {
    // This must run before the comparison, so that fields filled in from the stored record do not
    // count as changes.
    if (keep) keep(record, config);
    if (config == record) return false;
    // The check comes before the assignment, so a refused record leaves both memory and file as
    // they were.
    if (auto fits = check_secret_lengths(config, record); !fits) return tl::unexpected(fits.error());
    record = std::move(config);
    store_service_config(record);
    return true;
  });
}

std::string config_get_option(std::string_view key) {
  return service().read([key](const Config2& record) {
    // The first layer that has the key wins, even with an empty value: an override of "" hides a
    // stored "Y".
    if (auto forced = override_settings().get(key)) return std::move(*forced);
    if (auto stored = record.options.find(std::string(key)); stored != record.options.end())
      return stored->second;
    return default_settings().get(key).value_or(std::string());
  });
}

bool option_can_be_stored(std::string_view key, std::string_view value) {
  if (override_settings().contains(key)) return false;
  return !default_settings().holds(key, value);
}

void config_set_option(std::string key, std::string value) {
  const bool storable = option_can_be_stored(key, value);
  modify_service([&](Config2& record) {
    auto stored = record.options.find(key);
    // A value that may not be stored also removes the old entry, so the option falls back to its
    // other layers. With a default of "Y" and a stored "N", setting "Y" erases the "N" and reads
    // then give the default.
    if (!storable || value.empty()) {
      if (stored == record.options.end()) return false;
      record.options.erase(stored);
      return true;
    }
    if (stored != record.options.end() && stored->second == value) return false;
    record.options[std::move(key)] = std::move(value);
    return true;
  });
}

OptionMap config_get_options() {
  OptionMap options;
  for (auto& [key, value] : default_settings().copy()) options[key] = value;
  service().read([&options](const Config2& record) {
    for (const auto& [key, value] : record.options) options[key] = value;
  });
  for (auto& [key, value] : override_settings().copy()) options[key] = value;
  return options;
}

void config_set_options(OptionMap options) {
  // Filtering first lets the comparison below see just what would be stored. Unlike
  // config_set_option, this keeps an empty value unless the key is forced or its default is empty
  // too.
  std::erase_if(options, [](const auto& entry) { return !option_can_be_stored(entry.first, entry.second); });
  modify_service([&](Config2& record) {
    if (record.options == options) return false;
    record.options = std::move(options);
    return true;
  });
}

int32_t config_get_nat_type() {
  return service().read([](const Config2& record) { return record.nat_type; });
}

void config_set_nat_type(int32_t nat_type) {
  modify_service([nat_type](Config2& record) {
    if (record.nat_type == nat_type) return false;
    record.nat_type = nat_type;
    return true;
  });
}

int32_t config_get_serial() {
  // A stored 1 reads as 3 and a stored 7 as 7; the record itself is not changed.
  return service().read([](const Config2& record) { return std::max(record.serial, 3); });
}

void config_clear_trusted_devices() {
  auto empty_list = encrypt_text_v00("[]", 1048576);
  modify_service([&](Config2& record) {
    // If sealing failed, the empty text takes the list's place, so the old devices are dropped
    // either way.
    record.trusted_devices = empty_list ? *empty_list : std::string();
    return true;
  });
}

void modify_service(const std::function<bool(Config2&)>& change) {
  // The callback edits the record in place. One that returns false must leave it untouched or have
  // stored it itself, or memory and file will differ.
  service().write([&change](Config2& record) {
    if (change(record)) store_service_config(record);
  });
}

}  // namespace vumo_common::config
