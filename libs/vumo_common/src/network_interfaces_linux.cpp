/*
 * Turns the list from getifaddrs into link-level entries, one for each AF_PACKET address. Each
 * entry packs the interface name and hardware address into one byte array, with their lengths
 * beside it. The system's list is released once everything has been copied out.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network_interfaces.h"

namespace vumo_common {

// Packet-socket addresses, laid out as link-level socket addresses would be:
// 8 bytes of header, then the name and the address, at least 20 bytes in all.
tl::expected<std::vector<LinkLevelEntry>, std::error_code> system_interface_list() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<LinkLevelEntry> entries;
  for (const struct ifaddrs* item = list; item; item = item->ifa_next) {
    // getifaddrs also lists IPv4 and IPv6 addresses, and ifa_addr may be null, so the null test
    // comes first.
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(item->ifa_addr);
    const std::size_t name_length = std::min<std::size_t>(std::strlen(item->ifa_name), 255);
    const std::size_t address_length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    LinkLevelEntry entry;
    // "eth0" with a 6-byte address gives 8 + 4 + 6 = 18, raised to 20; a 9-character name gives
    // 23.
    entry.length =
        static_cast<std::uint8_t>(std::clamp<std::size_t>(8 + name_length + address_length, 20, 255));
    entry.name_length = static_cast<std::uint8_t>(name_length);
    entry.address_length = static_cast<std::uint8_t>(address_length);
    std::size_t at = 0;
    for (std::size_t i = 0; i < name_length && at < entry.data.size(); ++i)
      entry.data[at++] = static_cast<std::uint8_t>(item->ifa_name[i]);
    // No terminator separates the two: after "eth0" the address starts at index 4.
    for (std::size_t i = 0; i < address_length && at < entry.data.size(); ++i)
      entry.data[at++] = link->sll_addr[i];
    entries.push_back(entry);
  }
  ::freeifaddrs(list);
  return entries;
}

}  // namespace vumo_common
