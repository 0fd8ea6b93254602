#include <vumo_common/server_address.h>

#include <gtest/gtest.h>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

using ServerAddress = testing::TempHome;

TEST_F(ServerAddress, HostAndPort) {
  using R = std::optional<std::pair<std::string, std::int32_t>>;
  const std::pair<const char*, R> cases[] = {
      {"203.0.113.5:21116", R({"203.0.113.5", 21116})},
      {"[2001:db8::1]:21116", R({"[2001:db8::1]", 21116})},
      {"host.example:+21116", R({"host.example", 21116})},
      {"host.example:70000", R({"host.example", 70000})},
      {"host.example:0", R()},
      {"host.example:-5", R()},
      {"host.example:abc", R()},
      {"host.example:", R()},
      {"host.example:99999999999", R()},
      {"203.0.113.5", R()},
      {"2001:db8::1", R()},
      {"[::1]:21116", R()},
      {"a:b:c", R()},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_host_port(text), expected) << text;
  EXPECT_TRUE(is_ipv6_text("2001:db8::1"));
  EXPECT_FALSE(is_ipv6_text("::1"));
  EXPECT_TRUE(is_ipv4_text("203.0.113.5:1"));
  EXPECT_FALSE(is_ipv4_text("203.0.113.256"));
}

TEST_F(ServerAddress, AddressPatterns) {
  struct Case {
    std::string text;
    bool ipv6, ipv4;
  };
  const Case cases[] = {
      {"2001:db8::1", true, false},     {"[2001:db8::1]:21116", true, false},
      {"[2001:db8::1]:", false, false}, {"[2001:db8::1]", false, false},
      {"fe80:::1", false, false},       {"12345::1", false, false},
      {"1:2:", false, false},           {"abcd", false, false},
      {"203.0.113.5", false, true},     {"203.0.113.5:21116", false, true},
      {"203.0.113.5:", false, false},   {"255.249.099.0", false, true},
      {"1.2.3.4.5", false, false},      {"1.2.3", false, false},
      {"1..2.3", false, false},         {"1.2.3.4:5:6", false, false},
      {"0001.2.3.4", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ipv6_text(c.text), c.ipv6) << c.text;
    EXPECT_EQ(is_ipv4_text(c.text), c.ipv4) << c.text;
  }
}

// A relay address comes from the rendezvous server: a long one must not take
// the service down.
TEST_F(ServerAddress, LongAddressesAreReadWithoutRecursion) {
  std::string groups;
  for (int i = 0; i < 100000; ++i) groups += "1:";
  const std::string v6 = groups + "1";
  const std::string v4 = "1.1.1.1:" + std::string(200000, '7');
  EXPECT_TRUE(is_ipv6_text(v6));
  EXPECT_TRUE(is_ipv4_text(v4));
  EXPECT_FALSE(is_ipv6_text(groups + "x"));
  EXPECT_FALSE(split_host_port(v6));
  config::config_set_option("allow-websocket", "Y");
  EXPECT_EQ(websocket_endpoint_url(v6, "rs.example:21116"), v6);
}

TEST_F(ServerAddress, PortShift) {
  const std::pair<const char*, const char*> cases[] = {
      {"host:21116", "host:21114"},   {"[2001:db8::1]:21116", "[2001:db8::1]:21114"},
      {"2001:db8::1", "2001:db8::1"}, {"host", "host"},
      {"host:0", "host:0"},           {"a:b:c", "a:b:c"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(increase_port(text, -2), expected) << text;
}

TEST_F(ServerAddress, DefaultPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"host.example", "host.example:21116"},
      {"host.example:9000", "host.example:9000"},
      {"fe80::1", "[fe80::1]:21116"},
      {"[fe80::1]:9000", "[fe80::1]:9000"},
      {"::1", "::1"},
      {"cafe:8080", "[cafe:8080]:21116"},
      {"203.0.113.5", "203.0.113.5:21116"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(with_default_port(text, 21116), expected) << text;
}

TEST_F(ServerAddress, WebSocketEndpoints) {
  const std::pair<const char*, const char*> off[] = {{"203.0.113.5:21116", "203.0.113.5:21116"}};
  for (const char* value : {"", "N", "y"}) {
    config::config_set_option("allow-websocket", value);
    EXPECT_EQ(websocket_endpoint_url(off[0].first, ""), off[0].second) << value;
    EXPECT_EQ(websocket_endpoint_url("wss://x/ws/id", ""), "wss://x/ws/id");
  }
  config::config_set_option("allow-websocket", "Y");
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.5:21116", "ws://203.0.113.5:21118"},
      {"203.0.113.5:21115", "ws://203.0.113.5:21118"},
      {"203.0.113.5:21117", "ws://203.0.113.5:21119"},
      {"203.0.113.5:1", "ws://203.0.113.5:3"},
      {"203.0.113.5:70000", "ws://203.0.113.5:70002"},
      {"[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
      {"2001:db8::1", "2001:db8::1"},
      {"[::1]:21116", "[::1]:21116"},
      {"203.0.113.5", "203.0.113.5"},
      {"203.0.113.5:0", "203.0.113.5:0"},
      {"", ""},
      {"ws://h:1/x", "ws://h:1/x"},
      {"rendezvous.example:21116", "ws://rendezvous.example/ws/id"},
      {"relay.example:21117", "ws://relay.example/ws/relay"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(websocket_endpoint_url(text, ""), expected) << text;
  config::config_set_option("api-server", "https://api.example");
  EXPECT_EQ(websocket_endpoint_url("rendezvous.example:21116", ""), "wss://rendezvous.example/ws/id");
  config::config_set_option("api-server", "HTTPS://api.example");
  EXPECT_EQ(websocket_endpoint_url("rendezvous.example:21116", ""), "ws://rendezvous.example/ws/id");
  // Another rendezvous port moves the rule along.
  EXPECT_EQ(websocket_endpoint_url("203.0.113.5:30000", "r.example:30000"), "ws://203.0.113.5:30002");
  EXPECT_EQ(websocket_endpoint_url("203.0.113.5:29999", "r.example:30000"), "ws://203.0.113.5:30002");
  EXPECT_EQ(websocket_endpoint_url("h.example:21116", "r.example:30000"), "ws://h.example/ws/relay");
}

TEST_F(ServerAddress, ApiServer) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://api.example//", "", "https://api.example/"},
      {"http://api.example:21114", "", "http://api.example:21114"},
      {"https://api.example:21114", "", "https://api.example"},
      {"", "rendezvous.example:21116", "http://rendezvous.example:21114"},
      {"", "rendezvous.example", "http://rendezvous.example:21114"},
      {"", "[2001:db8::1]:21116", "http://[2001:db8::1]:21114"},
  };
  for (const auto& [api, custom, expected] : cases)
    EXPECT_EQ(get_api_server(api, custom), expected) << api << custom;
  EXPECT_EQ(get_api_server("", ""), default_api_origin());
}

TEST_F(ServerAddress, BuiltInSwitches) {
  ASSERT_TRUE(config::seed_custom_settings({}, {{"allow-https-21114", "Y"}}));
  EXPECT_EQ(read_builtin_option("allow-https-21114"), "Y");
  EXPECT_EQ(read_builtin_option("no-such-key"), "");
  EXPECT_EQ(get_api_server("https://api.example:21114", ""), "https://api.example:21114");
}

TEST_F(ServerAddress, RegistrationSwitchedOff) {
  ASSERT_TRUE(config::seed_custom_settings({}, {{"register-device", "N"}}));
  EXPECT_EQ(get_api_server("https://api.example", "r.example:21116"), "");
}

}  // namespace
}  // namespace vumo_common
