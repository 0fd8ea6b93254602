/*
 * The password sits in the current store behind a reader-writer lock. Reading and renewing both
 * call ensure_made first, so the optional is filled when they dereference it. New text is made
 * before the exclusive lock is taken, and the old text is wiped on renewal.
 */
#include <vumo_common/config/temporary_password.h>

#include <sodium.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include <vumo_common/config/password_security.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/store_parts.h>

namespace vumo_common::config {
namespace {

constexpr std::string_view kDigits = "0123456789";

// Makes the first password outside the lock, so option reads never happen under it.
void ensure_made(detail::StoreParts& p) {
  {
    std::shared_lock lock(p.temporary_password_mutex);
    if (p.temporary_password) return;
  }
  std::string made = temporary_password_new();
  std::unique_lock lock(p.temporary_password_mutex);
  // Two threads may each have made one; the first to get the lock wins and the other text is
  // dropped, so both callers see the same password.
  if (!p.temporary_password) p.temporary_password = std::move(made);
}

}  // namespace

std::string temporary_password_new() {
  const std::string length = config_get_option("temporary-password-length");
  // Any other value, or none, gives 6.
  const size_t n = length == "10" ? 10 : length == "8" ? 8 : 6;
  const bool numeric = config_get_option("allow-numeric-one-time-password") == "Y";
  return random_text(n, numeric ? kDigits : kSaltAlphabet);
}

std::string get_temporary_password() {
  detail::StoreParts& p = detail::parts();
  ensure_made(p);
  std::shared_lock lock(p.temporary_password_mutex);
  return *p.temporary_password;
}

void update_temporary_password() {
  detail::StoreParts& p = detail::parts();
  ensure_made(p);
  std::string made = temporary_password_new();
  std::unique_lock lock(p.temporary_password_mutex);
  // Wiped first, because the assignment alone could leave the old characters in memory.
  sodium_memzero(p.temporary_password->data(), p.temporary_password->size());
  p.temporary_password = std::move(made);
}

bool can_hide_cm() {
  return config_get_option("approve-mode") == "password" &&
         config_get_option("verification-method") == "use-permanent-password" &&
         config_get_option("allow-hide-cm") == "Y";
}

}  // namespace vumo_common::config
