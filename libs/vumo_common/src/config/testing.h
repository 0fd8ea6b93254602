// For tests only: puts the configuration store's process-wide state (naming
// values, settings maps, loaded records and caches) back to its start.
#pragma once

namespace vumo_common::config {

void reset_process_state_for_tests();
void reset_settings_for_tests();

}  // namespace vumo_common::config
