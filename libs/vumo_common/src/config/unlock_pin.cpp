/*
 * Reads and stores the PIN through the service settings. Both directions test the switch on every
 * call, so a PIN stored earlier is hidden, not erased, while the feature is off.
 */
#include <vumo_common/config/unlock_pin.h>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>

namespace vumo_common::config {

std::string config_get_unlock_pin() {
  if (builtin_flag("disable-unlock-pin")) return {};
  return config_get_service().unlock_pin;
}

void config_set_unlock_pin(std::string pin) {
  if (builtin_flag("disable-unlock-pin")) return;
  modify_service([&](Config2& record) {
    if (record.unlock_pin == pin) return false;
    record.unlock_pin = std::move(pin);
    return true;
  });
}

}  // namespace vumo_common::config
