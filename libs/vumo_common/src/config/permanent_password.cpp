/*
 * Reads and changes the permanent password and salt of the identity record, and decides when a
 * deployment's preset password stands in for them. A new password is hashed with the record's
 * salt, sealed and stored, and then the trusted devices are cleared, all inside one
 * modify_identity callback. Storage and salt are taken from a single copy of the record, so the
 * pair belongs together. The preset pair counts only while the stored password is empty.
 */
#include <vumo_common/config/permanent_password.h>

#include <sodium.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/password_security.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>

namespace vumo_common::config {
namespace {

constexpr std::size_t kSaltLength = 32;

// "00" + base64 of exactly 32 bytes: the hash text a preset password must have with a salt.
std::optional<Bytes> preset_hash(std::string_view text) {
  if (text.size() < 2 || text.substr(0, 2) != "00") return std::nullopt;
  // What follows the prefix is the bare hash in base64, not a sealed text as in encrypt_text_v00.
  // 32 bytes encode to 44 characters, so a valid text has 46.
  auto hash = base64_decode(text.substr(2));
  if (!hash || hash->size() != PasswordHash().size()) return std::nullopt;
  return hash;
}

bool is_preset_password(const std::string& password, const std::string& preset,
                        const std::string& preset_salt) {
  if (preset_salt.empty()) return password == preset;
  const std::optional<Bytes> expected = preset_hash(preset);
  if (!expected) return false;
  const PasswordHash hash = hash_password_with_salt(password, preset_salt);
  // Both sides are 32 bytes here, because preset_hash rejects other sizes. The running time of
  // sodium_memcmp does not depend on where the bytes differ.
  return sodium_memcmp(hash.data(), expected->data(), hash.size()) == 0;
}

}  // namespace

std::pair<std::string, std::string> config_get_permanent_password_storage_and_salt() {
  Config config = config_get_identity();
  return {std::move(config.password), std::move(config.salt)};
}

bool has_permanent_password() {
  const auto [storage, salt] = config_get_permanent_password_storage_and_salt();
  if (storage.empty()) return preset_password_usable();
  return permanent_password_storage_ok(storage, !salt.empty());
}

bool is_permanent_password_preset() {
  if (!config_get_permanent_password_storage_and_salt().first.empty()) return false;
  return preset_password_usable();
}

bool is_permanent_password_change_disabled() {
  return builtin_settings().holds("disable-change-permanent-password", "Y");
}

bool config_set_permanent_password(const std::string& password) {
  if (is_permanent_password_change_disabled()) return false;
  const auto [preset, preset_salt] = get_preset_password_and_salt();
  // Entering the preset password while nothing is stored succeeds without a write, so the preset
  // stays in force and the trusted devices are kept.
  if (!password.empty() && !preset.empty() && is_preset_password(password, preset, preset_salt) &&
      config_get_permanent_password_storage_and_salt().first.empty()) {
    return true;
  }
  bool accepted = true;
  modify_identity([&](Config& record) {
    std::string storage;
    if (!password.empty()) {
      if (record.salt.empty()) record.salt = random_text(kSaltLength, kSaltAlphabet);
      std::optional<std::string> sealed = hash_storage_for(password, record.salt);
      if (!sealed) {
        VLOG_ERROR(kLogTarget, "Failed to compute permanent password storage; refusing update");
        accepted = false;
        return false;
      }
      storage = std::move(*sealed);
    }
    // Removing a password that was not stored ends here, with no write and no clearing of trusted
    // devices.
    if (storage == record.password) return false;
    record.password = std::move(storage);
    store_identity_config(record);
    // Devices trusted under the old password must verify again.
    config_clear_trusted_devices();
    return false;  // stored above, before the trusted devices, as the lock order wants
  });
  return accepted;
}

std::string config_get_salt() {
  {
    const std::string salt = config_get_identity().salt;
    if (!salt.empty()) return salt;
  }
  std::string salt = random_text(kSaltLength, kSaltAlphabet);
  config_set_salt(salt);
  return salt;
}

void config_set_salt(std::string salt) {
  modify_identity([&](Config& record) {
    if (record.salt == salt) return false;
    const std::string& password = record.password;
    bool blocked = false;
    if (!password.empty()) {
      const OpenedV00 opened = decrypt_text_v00(password);
      // A password blocks the change when it decodes as a hash, starts with "01", or looks sealed
      // but does not open. A clear text such as "secret" does not depend on the salt, so it does
      // not block.
      blocked = decode_hash_storage(password).has_value() ||
                (password.size() >= 2 &&
                 (password.substr(0, 2) == "01" || (!opened.decrypted && !opened.looks_plain)));
    }
    if (blocked && !record.salt.empty()) {
      VLOG_ERROR(kLogTarget, "Refusing to set salt because permanent password is hashed");
      return false;
    }
    // A missing salt may still be filled in; just the replacement of an existing one is refused.
    if (blocked) VLOG_WARN(kLogTarget, "Salt is empty but permanent password is hashed and salt is empty");
    record.salt = std::move(salt);
    return true;
  });
}

std::pair<std::string, std::string> get_preset_password_and_salt() {
  return {preset_settings().get("password").value_or(std::string()),
          preset_settings().get("salt").value_or(std::string())};
}

bool preset_password_usable() {
  const auto [preset, preset_salt] = get_preset_password_and_salt();
  if (preset.empty()) return false;
  if (preset_salt.empty()) return true;
  return preset_hash(preset).has_value();
}

}  // namespace vumo_common::config
