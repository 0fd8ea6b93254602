/*
 * Picks a hardware address from the system's interface list, or from a replacement list when one
 * has been set.
 */
#include "network_interfaces.h"

#include <algorithm>
#include <mutex>

namespace vumo_common {

tl::expected<std::vector<LinkLevelEntry>, std::error_code> system_interface_list();

namespace {

std::mutex list_mutex;
InterfaceList list_override;

}  // namespace

std::optional<MacAddress> first_hardware_address(std::span<const LinkLevelEntry> entries) {
  for (const auto& entry : entries) {
    // The name limit keeps the copy below inside the data area: 6 + 6 = 12 bytes. A 3-byte name
    // with a 6-byte address makes 9 and passes.
    if (entry.length < 20 || entry.address_length < 1 || entry.name_length + entry.address_length > 11 ||
        entry.name_length > 6)
      continue;
    MacAddress mac;
    std::copy_n(entry.data.begin() + entry.name_length, mac.size(), mac.begin());
    if (std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; })) return mac;
  }
  return std::nullopt;
}

tl::expected<std::optional<MacAddress>, std::error_code> scan_interfaces() {
  InterfaceList list;
  {
    // The function is copied out so that it runs without the lock and a slow list does not block
    // set_interface_list.
    std::lock_guard lock(list_mutex);
    list = list_override;
  }
  auto entries = list ? list() : system_interface_list();
  if (!entries) return tl::unexpected(entries.error());
  return first_hardware_address(*entries);
}

void set_interface_list(InterfaceList list) {
  std::lock_guard lock(list_mutex);
  list_override = std::move(list);
}

}  // namespace vumo_common
