// The computer's first usable link-level address, from the interface list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

#include <tl/expected.hpp>

namespace vumo_common {

using MacAddress = std::array<uint8_t, 6>;

// The 6-byte hardware address of the first interface, in the system's order,
// whose address is not all zeros; none when there is none, an error when the
// list cannot be read.
tl::expected<std::optional<MacAddress>, std::error_code> scan_interfaces();

}  // namespace vumo_common
