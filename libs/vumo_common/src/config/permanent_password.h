// The permanent password and its salt, kept in the identity record; a
// deployment's preset password stands in while none is stored.
#pragma once

#include <string>
#include <utility>

namespace vumo_common::config {

// (storage, salt) as the identity record holds them.
std::pair<std::string, std::string> config_get_permanent_password_storage_and_salt();
// A usable stored password, or, with none stored, a usable preset one.
bool has_permanent_password();
// Nothing is stored and the preset password is usable.
bool is_permanent_password_preset();
// The built-in "disable-change-permanent-password" is exactly "Y".
bool is_permanent_password_change_disabled();
// Stores the password as a salted, sealed hash (empty removes it) and clears the
// trusted devices; false when changing is disabled or sealing failed.
bool config_set_permanent_password(const std::string& password);
// The salt; made (32 characters) and stored first when empty.
std::string config_get_salt();
// Replaces the salt unless a hashed password depends on the current one.
void config_set_salt(std::string salt);
// The preset entries "password" and "salt" (empty when absent).
std::pair<std::string, std::string> get_preset_password_and_salt();
// No preset salt: any non-empty preset password; with one: it must be a "00" hash text.
bool preset_password_usable();

}  // namespace vumo_common::config
