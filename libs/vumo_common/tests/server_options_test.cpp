/*
 * Checks which host texts count as the public server, how options are cached and defaulted, and
 * that a zero-length sleep completes. The fixture gives each test a fresh home and store and
 * empties the option cache before and after, so a value cached by one test cannot answer another.
 */
#include <vumo_common/server_options.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <vumo_common/config/local_config.h>
#include <vumo_common/config/service_settings.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

class ServerOptions : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // Emptied after the new store is installed, so a test's first lookup reads that store.
    detail::reset_cached_options();
  }
  void TearDown() override {
    detail::reset_cached_options();
    TempHome::TearDown();
  }
};

TEST_F(ServerOptions, PublicServerHosts) {
  const std::string domain(public_server_domain());
  // A longer name matches only at a dot: "rs." before the domain passes, "not" before it fails.
  // Scheme, port and path are ignored.
  const std::pair<std::string, bool> cases[] = {
      {domain, true},
      {"rs." + domain, true},
      {"https://API." + domain + ":443/x", true},
      {"rs." + domain + ":21116", true},
      {"not" + domain, false},
      {domain + ".elsewhere", false},
      {"example.net", false},
      {"203.0.113.5:21116", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_public_server_host(text), expected) << text;
}

TEST_F(ServerOptions, CachedOptionsAreTakenOnce) {
  config::config_set_option("api-server", "https://first.example");
  EXPECT_EQ(get_cached_option("api-server"), "https://first.example");
  config::config_set_option("api-server", "https://second.example");
  // The first lookup fixes the value; the later write stays unseen until the cache is reset.
  EXPECT_EQ(get_cached_option("api-server"), "https://first.example");
  EXPECT_EQ(get_cached_option("no-such-option"), "");
}

TEST_F(ServerOptions, LocalOptionsWithServerDefaults) {
  struct Case {
    std::string key, stored, custom_server, expected;
  };
  const std::string public_server = "rs." + std::string(public_server_domain());
  // The language aliases are case sensitive, so "BR" comes back unchanged. The "N" defaults need
  // an empty stored value and a custom server that is not the public one; a stored "Y" wins.
  const Case cases[] = {
      {"lang", "br", "", "pt-br"},
      {"lang", "pt", "", "pt-br"},
      {"lang", "BR", "", "BR"},
      {"lang", "de", "", "de"},
      {"enable-udp-punch", "", "my.example", "N"},
      {"enable-webrtc", "", "my.example", "N"},
      {"enable-ipv6-punch", "", "my.example:21116", "N"},
      {"enable-udp-punch", "", public_server, ""},
      {"enable-udp-punch", "Y", "my.example", "Y"},
      {"enable-other", "", "my.example", ""},
  };
  for (const auto& c : cases) {
    config::local_config_set_option(c.key, c.stored);
    config::config_set_option("custom-rendezvous-server", c.custom_server);
    EXPECT_EQ(get_option_with_server_defaults(c.key), c.expected) << c.key << "=" << c.stored;
  }
}

TEST_F(ServerOptions, AZeroSleepEndsWithoutBlocking) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await sleep_seconds(0.0f);
        done = true;
      },
      boost::asio::detached);
  // Returns as soon as no work is left; the five seconds only bound a hang.
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vumo_common
