/*
 * Tests the NAT probe, its retry loop and the pull of the user side's proxy settings against local
 * servers. The servers live on the fixture's io_, while run and nat_type_test_loop block the
 * calling thread on runtimes of their own. Results are read back from the configuration, which
 * keeps its values between calls, so the table tests set the type or the proxy settings anew
 * before each case. What the servers recorded shows whether a probe was made at all.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <libvelmoran/common/nat_test.h>
#include <standin_rendezvous/nat_responder.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/log.h>

#include "support.h"

namespace libvelmoran::common {
namespace {

namespace config = vumo_common::config;
using libvelmoran::testing::UserServerReply;
using standin::NatReply;
using standin::NatResponder;
using standin::NatResponderScript;

// Unlike run_alone this catches nothing: an exception from the coroutine leaves through get and
// fails the test instead of aborting the process.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context runtime(1);
  auto result = boost::asio::co_spawn(runtime, std::move(task), boost::asio::use_future);
  runtime.run();
  return result.get();
}

class NatTest : public testing::ServiceNetTest {
 protected:
  // Two rendezvous servers on neighbouring ports; the configured one is the upper.
  void serve_rendezvous(NatResponderScript first, NatResponderScript second) {
    auto [upper, lower] = standin::neighbouring_nat_responders(io_, first, second);
    // A second call in the same test replaces, and so destroys, the servers of the case before.
    first_ = std::move(upper);
    second_ = std::move(lower);
    // Only the upper address is configured; nat_type_attempt reaches the lower server by taking
    // one from the port.
    config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(first_->port()));
  }
  void TearDown() override {
    // The runtime stops before the servers go, so none of its handlers can run on a destroyed
    // server.
    stop_runtime();
    first_.reset();
    second_.reset();
    ServiceNetTest::TearDown();
  }
  // Quick settings: no one answers past these limits in these tests.
  NatTestSettings settings() const {
    NatTestSettings s;
    s.ipc_timeout_ms = 300;
    s.connect_timeout_ms = 2000;
    s.reply_timeout_ms = 300;
    // Must not be left empty: nat_type_test_loop puts the real sleep in place of an empty
    // function, and the retries would then take seconds.
    s.sleep = [](std::chrono::seconds) {};
    return s;
  }

  std::unique_ptr<NatResponder> first_, second_;
};

TEST_F(NatTest, TheTypeComesFromThePortsBothServersSaw) {
  // The offset is added to the port the second server reports. With 0 both report the same one;
  // with 2 they report, say, 50000 and 50002, which makes the type symmetric.
  const struct {
    const char* name;
    int32_t second_offset;
    int32_t type;
    const char* type_name;
  } cases[] = {
      {"same port twice", 0, kNatAsymmetric, "ASYMMETRIC"},
      {"another port", 2, kNatSymmetric, "SYMMETRIC"},
  };
  for (const auto& c : cases) {
    vumo_common::log::CaptureSink log;
    // Cleared so that a type stored by the case before cannot pass for this one's result.
    config::config_set_nat_type(kNatUnknown);
    // The second offers no key exchange first: the client reads the answer all the same.
    serve_rendezvous({}, {NatReply::ObservedPort, c.second_offset, false});
    auto found = run(nat_type_attempt(settings()));
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_TRUE(*found) << c.name;
    EXPECT_EQ(config::config_get_nat_type(), c.type) << c.name;
    EXPECT_TRUE(log.contains(std::string("Tested nat type: ") + c.type_name + " in ")) << c.name;
    EXPECT_TRUE(log.contains("Got nat response from 127.0.0.1:" + std::to_string(first_->port()))) << c.name;
    // Both probes carried the serial and left from the same local port.
    const auto one = first_->probes(), two = second_->probes();
    // Checked with ASSERT because the lines below index the first element.
    ASSERT_EQ(one.size(), 1u) << c.name;
    ASSERT_EQ(two.size(), 1u) << c.name;
    EXPECT_EQ(one[0].serial, config::config_get_serial()) << c.name;
    // Without a common local port, comparing the ports the servers saw would say nothing about the
    // NAT.
    EXPECT_EQ(one[0].client_port, two[0].client_port) << c.name;
    EXPECT_EQ(config::config_get_option("local-ip-addr"), "127.0.0.1") << c.name;
  }
}

TEST_F(NatTest, AnAnswerThatIsNoPortLeavesTheTypeUnknown) {
  // A first server that is silent or closes ends the attempt before the second probe, whereas
  // another message counts as a reply and the second is still asked. The offset of -70000 makes
  // any port negative: even 65535 becomes -4465.
  const struct {
    const char* name;
    NatResponderScript first, second;
    bool second_probed;
  } cases[] = {
      {"first silent", {NatReply::Silent}, {}, false},
      {"first closes", {NatReply::Close}, {}, false},
      {"second silent", {}, {NatReply::Silent}, true},
      {"other message", {NatReply::OtherMessage}, {}, true},
      {"negative port", {}, {NatReply::ObservedPort, -70000}, true},
  };
  for (const auto& c : cases) {
    config::config_set_nat_type(kNatUnknown);
    // Emptied so that the check below proves this attempt wrote the address, even where no answer
    // came.
    config::config_set_option("local-ip-addr", "");
    serve_rendezvous(c.first, c.second);
    auto found = run(nat_type_attempt(settings()));
    // A missing or unusable answer is the value false; the error is kept for a connection or a
    // send that failed.
    ASSERT_TRUE(found) << c.name << ": " << found.error();
    EXPECT_FALSE(*found) << c.name;
    EXPECT_EQ(config::config_get_nat_type(), kNatUnknown) << c.name;
    EXPECT_EQ(second_->probes().size(), c.second_probed ? 1u : 0u) << c.name;
    // Written before the first probe was sent.
    EXPECT_EQ(config::config_get_option("local-ip-addr"), "127.0.0.1") << c.name;
  }
}

// The attempts go on with a growing wait until a type is known; a type that
// someone else stores ends the loop after its next attempt.
TEST_F(NatTest, FailedAttemptsBackOffUntilATypeIsKnown) {
  vumo_common::log::CaptureSink log;
  {
    // A server that refuses every connection.
    NatResponder closed(io_, 0);
    // The port is read while the server still exists. At the end of the block the server is
    // destroyed, nothing listens there any more, and connections to it are refused.
    config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed.port()));
  }
  std::vector<int64_t> waits;
  auto s = settings();
  // Records the waits in place of sleeping. The tenth call stores a type from outside the loop; an
  // eleventh attempt still runs and fails, then the loop sees the type and returns without another
  // wait, so exactly ten are recorded.
  s.sleep = [&](std::chrono::seconds wait) {
    waits.push_back(wait.count());
    if (waits.size() == 10) config::config_set_nat_type(kNatAsymmetric);
  };
  nat_type_test_loop(s);
  // Each wait is twice the last plus one; after 255 that would be 511, which the limit cuts to
  // 300.
  EXPECT_EQ(waits, (std::vector<int64_t>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300}));
  EXPECT_TRUE(log.contains("test nat: "));
  EXPECT_EQ(config::config_get_nat_type(), kNatAsymmetric);
}

TEST_F(NatTest, ThroughAProxyOrWebSocketTheTypeIsSymmetricWithoutATest) {
  serve_rendezvous({}, {});
  const struct {
    const char* name;
    std::function<void()> configure;
  } cases[] = {
      {"proxy",
       [] {
         config::config_set_socks(config::Socks5Server{"socks5://127.0.0.1:9", "", ""});
       }},
      {"websocket",
       [] {
         // Removes the proxy of the case before, so that the WebSocket switch alone makes the
         // network indirect.
         config::config_set_socks(std::nullopt);
         config::config_set_option("allow-websocket", "Y");
       }},
  };
  for (const auto& c : cases) {
    config::config_set_nat_type(kNatUnknown);
    c.configure();
    nat_type_test_loop(settings());
    EXPECT_EQ(config::config_get_nat_type(), kNatSymmetric) << c.name;
  }
  // The servers were ready to answer, so no connections means the type was stored without a probe.
  EXPECT_EQ(first_->connections(), 0u);
  EXPECT_EQ(second_->connections(), 0u);
}

// The user side's proxy and WebSocket switch are taken only from its right
// answer; whatever else it does leaves the local values.
TEST_F(NatTest, TheUserSidesProxySettingsAreTakenFromItsAnswerOnly) {
  const config::Socks5Server local_proxy{"socks5://10.0.0.1:1080", "me", "secret"};
  // A null proxy in a complete answer is a value and removes the local one. Null content, a single
  // element where a pair belongs, and half a frame are no answers and change nothing.
  const struct {
    const char* name;
    std::optional<UserServerReply> reply;  // none: no server at all
    std::optional<config::Socks5Server> proxy;
    std::string websocket;
  } cases[] = {
      {"a proxy", UserServerReply::answer(R"({"t":"SocksWs","c":[{"proxy":"http://10.9.9.9:3128"},"N"]})"),
       config::Socks5Server{"http://10.9.9.9:3128", "", ""}, "N"},
      {"no proxy", UserServerReply::answer(R"({"t":"SocksWs","c":[null,"Y"]})"), std::nullopt, "Y"},
      {"no content", UserServerReply::answer(R"({"t":"SocksWs","c":null})"), local_proxy, "local"},
      {"wrong variant", UserServerReply::answer(R"({"t":"Socks","c":null})"), local_proxy, "local"},
      {"unreadable", UserServerReply::answer(R"({"t":"SocksWs","c":[null]})"), local_proxy, "local"},
      {"silence", UserServerReply::silent(), local_proxy, "local"},
      {"half a frame", UserServerReply::half(R"({"t":"SocksWs","c":[null,"Y"]})"), local_proxy, "local"},
      {"no server", std::nullopt, local_proxy, "local"},
  };
  for (const auto& c : cases) {
    config::config_set_socks(local_proxy);
    // Neither "Y" nor "N", so a value left untouched cannot be confused with one taken from an
    // answer.
    config::config_set_option("allow-websocket", "local");
    // Removes the server of the case before; otherwise the case without a server would still find
    // one.
    user_server_.reset();
    if (c.reply) serve_user_side({{"SocksWs", *c.reply}});
    (void)run(pull_proxy_settings(300));
    EXPECT_EQ(config::config_get_socks(), c.proxy) << c.name;
    EXPECT_EQ(config::config_get_option("allow-websocket"), c.websocket) << c.name;
    if (c.reply) {
      // The question must have been asked exactly once, also where its answer was refused.
      ASSERT_EQ(user_server_->requests().size(), 1u) << c.name;
      EXPECT_EQ(user_server_->requests()[0], R"({"t":"SocksWs","c":null})") << c.name;
    }
  }
}

TEST_F(NatTest, TheUserSidesProxyMakesTheTestSymmetric) {
  serve_rendezvous({}, {});
  serve_user_side(
      {{"SocksWs", UserServerReply::answer(R"({"t":"SocksWs","c":[{"proxy":"socks5://10.1.1.1:1"},"N"]})")}});
  // No proxy is set locally, so this holds only if the loop pulls the user side's settings before
  // it decides whether the network is direct.
  nat_type_test_loop(settings());
  EXPECT_EQ(config::config_get_nat_type(), kNatSymmetric);
  EXPECT_EQ(config::config_get_socks()->proxy, "socks5://10.1.1.1:1");
  EXPECT_EQ(first_->connections(), 0u);
}

// A second test started while one runs ends at once and touches nothing.
TEST_F(NatTest, OneTestAtATime) {
  {
    // With connections refused, the first attempt fails and the loop soon reaches its wait, where
    // the test can hold it.
    NatResponder closed(io_, 0);
    config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(closed.port()));
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false, release = false;
  auto s = settings();
  s.sleep = [&](std::chrono::seconds) {
    std::unique_lock lock(mutex);
    waiting = true;
    changed.notify_all();
    // Parks the first loop inside its wait, with the running flag still set, until the test lets
    // it go. Storing a type afterwards makes the loop end after one more attempt.
    changed.wait(lock, [&] { return release; });
    config::config_set_nat_type(kNatSymmetric);
  };
  std::thread running([&] { nat_type_test_loop(s); });
  {
    std::unique_lock lock(mutex);
    // From here on the first loop surely holds the flag, so the second call cannot win it by being
    // early.
    changed.wait(lock, [&] { return waiting; });
  }
  // Opened only now: the first loop logged its "Testing nat ..." before it was parked, so such a
  // line in this sink would come from the second.
  vumo_common::log::CaptureSink log;
  auto second = settings();
  std::atomic<int> second_waits{0};
  second.sleep = [&](std::chrono::seconds) { ++second_waits; };
  nat_type_test_loop(second);
  // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
  // std::thread, which terminates the process.
  EXPECT_FALSE(log.contains("Testing nat ..."));
  EXPECT_EQ(second_waits.load(), 0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The flag is cleared as nat_type_test_loop returns, so after the join it is certainly free.
  running.join();
  // The flag is clear again: the next test runs.
  config::config_set_nat_type(kNatUnknown);
  // Makes the next test finish without a network; were the flag still set, it would return at once
  // and leave the type unknown.
  config::config_set_option("allow-websocket", "Y");
  nat_type_test_loop(settings());
  EXPECT_EQ(config::config_get_nat_type(), kNatSymmetric);
}

// The probes run on threads of their own; indirect, the NAT test needs no network.
TEST_F(NatTest, RestartedProbesRunOnTheirOwn) {
  config::config_set_option("allow-websocket", "Y");
  restart_network_probes();
  // The threads are detached and cannot be joined, so the stored type is polled for. What the IPv6
  // discovery finds is not checked.
  EXPECT_TRUE(testing::eventually([] { return config::config_get_nat_type() == kNatSymmetric; }));
}

}  // namespace
}  // namespace libvelmoran::common
