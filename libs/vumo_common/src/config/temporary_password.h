// The one-time password: kept in memory only, made from the current options,
// renewed on request; and whether the connection-manager window may stay hidden.
#pragma once

#include <string>

namespace vumo_common::config {

// A new one-time password: 6, 8 or 10 characters ("temporary-password-length"),
// digits only when "allow-numeric-one-time-password" is "Y".
std::string temporary_password_new();
// The current one-time password, made at the first use.
std::string get_temporary_password();
void update_temporary_password();
// "approve-mode" is "password", "verification-method" is
// "use-permanent-password" and "allow-hide-cm" is "Y".
bool can_hide_cm();

}  // namespace vumo_common::config
