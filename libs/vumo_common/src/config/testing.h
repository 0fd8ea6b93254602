// For tests only: puts the configuration store's process-wide state (naming
// values, settings maps, loaded records and caches) back to its start, with a
// fixed machine identifier and fixed device facts so ids and seals repeat.
#pragma once

#include <string_view>

namespace vumo_common::config {

// The machine identifier and link-level address tests run with.
inline constexpr std::string_view kTestMachineUid = "5D3A1B2C-7E8F-4A6B-9C0D-1E2F3A4B5C6D";

void reset_process_state_for_tests();
void reset_settings_for_tests();

}  // namespace vumo_common::config
