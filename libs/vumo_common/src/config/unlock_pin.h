// The PIN that locks the settings of the user side, kept in the service
// settings; a deployment can switch the feature off ("disable-unlock-pin").
#pragma once

#include <string>

namespace vumo_common::config {

// The empty text while the feature is off or no PIN is set.
std::string config_get_unlock_pin();
// Does nothing while the feature is off; the empty text clears the PIN.
void config_set_unlock_pin(std::string pin);

}  // namespace vumo_common::config
