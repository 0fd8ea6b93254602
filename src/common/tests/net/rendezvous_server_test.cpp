/*
 * Runs the rendezvous server test against loopback responders and checks which server the service
 * settings hold afterwards. The fixture first stores "before.example:21116" as a marker, so a run
 * that changes nothing can be told from one that stores a server. Each test then sets the list
 * option, runs the measurement and reads the setting back.
 */
#include <libvelmoran/common/rendezvous_test.h>
#include <standin_rendezvous/nat_responder.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/rendezvous_servers.h>

#include "support.h"

namespace libvelmoran::common {
namespace {

namespace config = vumo_common::config;
using standin::NatResponder;

class RendezvousServerTest : public testing::ServiceNetTest {
 protected:
  void SetUp() override {
    ServiceNetTest::SetUp();
    // The list of servers counts from serial 4 on.
    config::modify_service([](config::Config2& settings) {
      settings.serial = 4;
      settings.rendezvous_server = "before.example:21116";
      return true;
    });
  }
  // The runtime thread is joined before the responders built on its io_context are destroyed. The
  // base class stops it again, which does nothing once the thread is joined.
  void TearDown() override {
    stop_runtime();
    servers_.clear();
    ServiceNetTest::TearDown();
  }
  std::string serve() {
    servers_.push_back(std::make_unique<NatResponder>(io_, 0));
    return "127.0.0.1:" + std::to_string(servers_.back()->port());
  }
  // The responder is destroyed on return, so its port was free a moment ago and has no listener
  // now.
  std::string refusing() {
    NatResponder gone(io_, 0);
    return "127.0.0.1:" + std::to_string(gone.port());
  }
  void configure(const std::vector<std::string>& servers) {
    std::string list;
    for (const auto& s : servers) list += (list.empty() ? "" : ",") + s;
    config::config_set_option("rendezvous-servers", list);
  }
  std::string stored() const { return config::config_get_service().rendezvous_server; }

  std::vector<std::unique_ptr<NatResponder>> servers_;
};

TEST_F(RendezvousServerTest, TheFastestReachableServerIsStored) {
  const std::string a = serve(), b = serve(), down = refusing();
  configure({down, a, b});
  run_rendezvous_server_test();
  // Both run on loopback, so either may prove the faster one.
  EXPECT_TRUE(stored() == a || stored() == b) << stored();
  for (const auto& server : servers_)
    EXPECT_TRUE(testing::eventually([&] { return server->connections() == 1; }));
  // The measurements are gone: the next test starts from nothing.
  EXPECT_EQ(vumo_common::largest_server_latency(), 0);
}

TEST_F(RendezvousServerTest, NothingChangesWithOneServerOrNoneReachable) {
  const std::string only = serve();
  configure({only});
  run_rendezvous_server_test();
  // Had it been measured, it would be the fastest.
  EXPECT_EQ(stored(), "before.example:21116");

  configure({refusing(), refusing()});
  run_rendezvous_server_test();
  EXPECT_EQ(stored(), "before.example:21116");
  EXPECT_EQ(vumo_common::largest_server_latency(), 0);
}

}  // namespace
}  // namespace libvelmoran::common
