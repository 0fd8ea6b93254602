#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "network_interfaces.h"

namespace vumo_common {

tl::expected<std::optional<MacAddress>, std::error_code> scan_interfaces() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
  std::optional<MacAddress> found;
  for (const struct ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    MacAddress mac;
    std::copy_n(link->sll_addr, mac.size(), mac.begin());
    if (std::any_of(mac.begin(), mac.end(), [](uint8_t b) { return b != 0; })) found = mac;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace vumo_common
