// The computer's first usable link-level address, from the interface list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace vumo_common {

using MacAddress = std::array<uint8_t, 6>;

// One link-level entry of the interface list, laid out as the system's
// link-level socket address is: the structure's length, the lengths of the
// interface name and of the address, and the 12-byte data area that holds
// the name and then the address.
struct LinkLevelEntry {
  std::uint8_t length = 0;
  std::uint8_t name_length = 0;
  std::uint8_t address_length = 0;
  std::array<std::uint8_t, 12> data{};
};

using InterfaceList = std::function<tl::expected<std::vector<LinkLevelEntry>, std::error_code>()>;

// The 6 bytes after the name of the first entry, in list order, that is long
// enough (20 bytes or more), has an address, keeps its name (at most 6 bytes)
// and address within 11 bytes of the data area, and whose 6 bytes are not all
// zero; none when no entry has them.
std::optional<MacAddress> first_hardware_address(std::span<const LinkLevelEntry> entries);

// The same over the system's interface list; an error when it cannot be read.
tl::expected<std::optional<MacAddress>, std::error_code> scan_interfaces();

// Replaces the system's interface list; an empty function puts it back.
void set_interface_list(InterfaceList list);

}  // namespace vumo_common
