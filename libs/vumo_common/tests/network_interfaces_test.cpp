#include <vumo_common/network_interfaces.h>

#include <gtest/gtest.h>

#include <string_view>

namespace vumo_common {
namespace {

// An entry as the system would lay it out: the name, then the address bytes.
LinkLevelEntry entry(std::string_view name, std::vector<std::uint8_t> address, std::uint8_t length = 20) {
  LinkLevelEntry e;
  e.length = length;
  e.name_length = static_cast<std::uint8_t>(name.size());
  e.address_length = static_cast<std::uint8_t>(address.size());
  std::size_t at = 0;
  for (char c : name)
    if (at < e.data.size()) e.data[at++] = static_cast<std::uint8_t>(c);
  for (auto b : address)
    if (at < e.data.size()) e.data[at++] = b;
  return e;
}

const std::vector<std::uint8_t> kMac{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
const MacAddress kFound{0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};

TEST(HardwareAddress, OnlyEntriesThatHoldSixBytesAfterTheirNameCount) {
  struct Case {
    const char* name;
    std::vector<LinkLevelEntry> entries;
    std::optional<MacAddress> expected;
  };
  const Case cases[] = {
      {"an ordinary interface", {entry("en0", kMac)}, kFound},
      {"all zeros are passed over", {entry("lo0", {0, 0, 0, 0, 0, 0}), entry("en0", kMac)}, kFound},
      {"the first one wins", {entry("en0", kMac), entry("en1", {1, 2, 3, 4, 5, 6})}, kFound},
      {"a structure under 20 bytes", {entry("en0", kMac, 19)}, std::nullopt},
      {"no address", {entry("utun0", {})}, std::nullopt},
      {"a six-letter name leaves no room", {entry("bridge", kMac)}, std::nullopt},
      {"a five-letter name still fits", {entry("vlan0", kMac)}, kFound},
      // A short address is read on into the rest of the data area.
      {"a four-byte address", {entry("en0", {9, 8, 7, 6})}, MacAddress{9, 8, 7, 6, 0, 0}},
      {"nothing listed", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_hardware_address(c.entries), c.expected) << c.name;
}

TEST(HardwareAddress, TheListComesThroughTheSeam) {
  set_interface_list([] { return std::vector<LinkLevelEntry>{entry("en0", kMac)}; });
  auto found = scan_interfaces();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, kFound);
  set_interface_list([]() -> tl::expected<std::vector<LinkLevelEntry>, std::error_code> {
    return tl::unexpected(std::make_error_code(std::errc::permission_denied));
  });
  EXPECT_FALSE(scan_interfaces());
  set_interface_list({});
  EXPECT_TRUE(scan_interfaces());  // the system's own list can be read
}

}  // namespace
}  // namespace vumo_common
