#include <vumo_common/config/temporary_password.h>

#include <sodium.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include <vumo_common/config/password_security.h>
#include <vumo_common/config/service_settings.h>

namespace vumo_common::config {
namespace {

constexpr std::string_view kDigits = "0123456789";

struct Current {
  std::shared_mutex mutex;
  std::optional<std::string> password;
};

Current& current() {
  static Current c;
  return c;
}

// Makes the first password outside the lock, so option reads never happen under it.
void ensure_made() {
  {
    std::shared_lock lock(current().mutex);
    if (current().password) return;
  }
  std::string made = temporary_password_new();
  std::unique_lock lock(current().mutex);
  if (!current().password) current().password = std::move(made);
}

}  // namespace

std::string temporary_password_new() {
  const std::string length = config_get_option("temporary-password-length");
  const size_t n = length == "10" ? 10 : length == "8" ? 8 : 6;
  const bool numeric = config_get_option("allow-numeric-one-time-password") == "Y";
  return random_text(n, numeric ? kDigits : kSaltAlphabet);
}

std::string get_temporary_password() {
  ensure_made();
  std::shared_lock lock(current().mutex);
  return *current().password;
}

void update_temporary_password() {
  ensure_made();
  std::string made = temporary_password_new();
  std::unique_lock lock(current().mutex);
  sodium_memzero(current().password->data(), current().password->size());
  current().password = std::move(made);
}

bool can_hide_cm() {
  return config_get_option("approve-mode") == "password" &&
         config_get_option("verification-method") == "use-permanent-password" &&
         config_get_option("allow-hide-cm") == "Y";
}

namespace detail {

void reset_temporary_password_for_tests() {
  std::unique_lock lock(current().mutex);
  current().password.reset();
}

}  // namespace detail
}  // namespace vumo_common::config
