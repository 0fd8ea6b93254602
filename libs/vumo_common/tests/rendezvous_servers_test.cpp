#include <vumo_common/rendezvous_servers.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <vumo_common/config/files.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/server_address.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

using RendezvousServers = testing::TempHome;
using List = std::vector<std::string>;

void set_serial(int32_t serial) {
  config::modify_service([serial](config::Config2& c) {
    c.serial = serial;
    return true;
  });
}

void set_stored_choice(std::string server) {
  config::modify_service([&](config::Config2& c) {
    c.rendezvous_server = server;
    return true;
  });
}

TEST_F(RendezvousServers, TheListComesFromTheOptionsOnlyWithALaterSerial) {
  const std::string builtin(default_rendezvous_host());
  EXPECT_EQ(get_rendezvous_servers(), List{builtin});
  config::config_set_option("rendezvous-servers", "a.example, b.example,localhost,,c");
  for (int32_t serial : {-1, 0, 3}) {
    set_serial(serial);
    EXPECT_EQ(get_rendezvous_servers(), List{builtin}) << serial;
  }
  set_serial(4);
  EXPECT_EQ(get_rendezvous_servers(), (List{"a.example", " b.example"}));
  config::config_set_option("rendezvous-servers", "localhost,c");
  EXPECT_EQ(get_rendezvous_servers(), List{builtin});
  // A custom server is the whole list, taken as written.
  config::config_set_option("custom-rendezvous-server", "my server,x.example");
  EXPECT_EQ(get_rendezvous_servers(), List{"my server,x.example"});
}

TEST_F(RendezvousServers, TheServerInUse) {
  EXPECT_EQ(get_rendezvous_server(), std::string(default_rendezvous_host()) + ":21116");
  set_serial(4);
  config::config_set_option("rendezvous-servers", "a.example,b.example");
  EXPECT_EQ(get_rendezvous_server(), "a.example:21116");
  set_stored_choice("[2001:db8::1]");  // holds colons: no port is added
  EXPECT_EQ(get_rendezvous_server(), "[2001:db8::1]");
  config::config_set_option("custom-rendezvous-server", "example.net");
  EXPECT_EQ(get_rendezvous_server(), "example.net:21116");
  config::config_set_option("custom-rendezvous-server", "example.net:9000");
  EXPECT_EQ(get_rendezvous_server(), "example.net:9000");
}

// The stored choice as the settings file holds it (read afresh).
std::string stored_choice() {
  return config::read_config_file<config::Config2>(config::config_file_path("2"))
      .value_or(config::Config2{})
      .rendezvous_server;
}

class Latencies : public RendezvousServers {
 protected:
  void SetUp() override {
    RendezvousServers::SetUp();
    clear_server_latencies();
  }
  void TearDown() override {
    clear_server_latencies();
    RendezvousServers::TearDown();
  }
  std::filesystem::file_time_type stored_at() const {
    std::error_code ec;
    return std::filesystem::last_write_time(config_dir() / "Velmoran2.toml", ec);
  }
};

TEST_F(Latencies, TheFastestMeasuredServerBecomesTheStoredChoice) {
  update_server_latency("a.example", 120000);
  EXPECT_EQ(stored_choice(), "a.example");
  const auto after_a = stored_at();
  update_server_latency("b.example", -1);
  EXPECT_EQ(stored_choice(), "a.example");
  EXPECT_EQ(stored_at(), after_a);  // nothing changed, nothing written
  update_server_latency("c.example", 80000);
  EXPECT_EQ(stored_choice(), "c.example");
  // A report for the fastest server that is already chosen writes nothing.
  const auto after_c = stored_at();
  update_server_latency("c.example", 70000);
  EXPECT_EQ(stored_at(), after_c);
  // A tie does not move the choice.
  update_server_latency("d.example", 70000);
  EXPECT_EQ(stored_choice(), "c.example");
  // A server that stops answering loses its place.
  update_server_latency("c.example", -1);
  EXPECT_EQ(stored_choice(), "d.example");
}

TEST_F(Latencies, FailedAndUnusableMeasurementsAreNeverChosen) {
  set_stored_choice("kept.example");
  update_server_latency("a.example", -1);
  update_server_latency("b.example", 0);
  EXPECT_EQ(stored_choice(), "kept.example");
  update_server_latency("a.example", 5);
  clear_server_latencies();
  update_server_latency("b.example", -1);
  EXPECT_EQ(stored_choice(), "a.example");
}

TEST_F(RendezvousServers, TheWebSocketEndpointFollowsTheServerInUse) {
  config::config_set_option("allow-websocket", "Y");
  config::config_set_option("custom-rendezvous-server", "r.example:30000");
  EXPECT_EQ(websocket_endpoint_url("203.0.113.5:29999"), "ws://203.0.113.5:30002");
  EXPECT_EQ(websocket_endpoint_url("203.0.113.5:21116"), "ws://203.0.113.5:21118");
  EXPECT_EQ(websocket_endpoint_url("h.example:30000"), "ws://h.example/ws/id");
  EXPECT_EQ(websocket_endpoint_url("h.example:21116"), "ws://h.example/ws/relay");
}

}  // namespace
}  // namespace vumo_common
