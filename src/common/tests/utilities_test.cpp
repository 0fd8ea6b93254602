#include <gtest/gtest.h>

#include <libvelmoran/common/utilities.h>
#include <vumo_common/server_address.h>
#include <vumo_common/server_options.h>

namespace libvelmoran::common {
namespace {

TEST(FormatFingerprint, GroupsOfFourHexDigits) {
  const struct {
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x0a}, "0a"},
      {{0x12, 0x34}, "1234"},
      {{0x12, 0x34, 0xab, 0xcd, 0xef}, "1234 abcd ef"},
      {{0, 0, 0, 0, 0xff, 0xff}, "0000 0000 ffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fingerprint(c.bytes), c.text) << c.text;
  std::vector<uint8_t> key(32, 0xa5);
  const std::string text = format_fingerprint(key);
  EXPECT_EQ(text.size(), 64u + 15u);
  EXPECT_EQ(text.substr(0, 10), "a5a5 a5a5 ");
}

// The service's own view of the public servers: a host, host and port or URL
// whose host is the public domain or under it.
TEST(PublicServerHost, TheDomainAndItsSubdomainsInAnyForm) {
  const std::string domain(vumo_common::public_server_domain());
  const std::pair<std::string, bool> cases[] = {
      {domain + ".", true},
      {"rs." + domain + ".", true},
      {domain + ":21116", true},
      {"rs." + domain + ".:21116", true},
      {"wss://rs." + domain + "/ws/id", true},
      {"ftp://" + domain, true},
      {"x" + domain, false},
      {"192.0.2.7", false},
      {"[2001:db8::1]:21116", false},
      {"no host at all/", false},
      {"::::", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(vumo_common::is_public_server_host(text), expected) << text;
}

// The NAT test's second server is the first with its port one lower; only an
// address with a port above zero has one to lower.
TEST(ServerAddress, TheNatTestsSecondServer) {
  const std::pair<std::string, std::string> cases[] = {
      {"host:21116", "host:21115"},
      {"[2001:db8::1]:21116", "[2001:db8::1]:21115"},
      {"2001:db8::1", "2001:db8::1"},
      {"host", "host"},
      {"host:0", "host:0"},
      {"host:-3", "host:-3"},
      {"host:abc", "host:abc"},
      // Any bracketed address with a port: else both probes would go to one server.
      {"[::1]:21116", "[::1]:21115"},
      {"cafe:8080", "cafe:8080"},  // reads as a bare IPv6 address
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(vumo_common::increase_port(text, -1), expected) << text;
}

}  // namespace
}  // namespace libvelmoran::common
