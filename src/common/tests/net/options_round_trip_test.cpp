/*
 * Tests what ipc_options_round_trip takes over from the user side's options and what it returns.
 * Each call blocks the test's thread on a runtime of its own while the fixture's server answers.
 * Two views are compared: the options stored for the service, and the effective ones, which must
 * equal what config_get_options gives afterwards.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <libvelmoran/common/utilities.h>
#include <vumo_common/config/service_settings.h>

#include "support.h"

namespace libvelmoran::common {
namespace {

namespace config = vumo_common::config;
using libvelmoran::testing::UserServerReply;

std::map<std::string, std::string> round_trip() {
  boost::asio::io_context runtime(1);
  auto result = boost::asio::co_spawn(runtime, ipc_options_round_trip(), boost::asio::use_future);
  runtime.run();
  return result.get();
}

using OptionsRoundTrip = testing::ServiceNetTest;

// Of the user side's options only those that say where the servers are and
// how to reach them are taken; the service keeps the rest as it has them.
TEST_F(OptionsRoundTrip, OnlyAllowedKeysAreTakenFromTheUserSide) {
  config::config_set_options({{"custom-rendezvous-server", "old.example"},
                              {"relay-server", "relay.old.example"},
                              {"stop-service", "Y"}});
  serve_user_side(
      {{"Options",
        UserServerReply::answer(R"({"t":"Options","c":{"custom-rendezvous-server":"new.example",)"
                                R"("api-server":"https://api.new.example","allow-insecure-tls-fallback":"Y",)"
                                R"("stop-service":"N","whitelist":"0.0.0.0/0"}})")}});
  const auto effective = round_trip();
  // The allowed keys are replaced as a group: the local "relay-server" disappears because the
  // answer lacks it. "stop-service" keeps its local "Y" against the answer's "N", and "whitelist"
  // and "allow-insecure-tls-fallback" are not taken.
  const config::OptionMap expected = {{"custom-rendezvous-server", "new.example"},
                                      {"api-server", "https://api.new.example"},
                                      {"stop-service", "Y"}};
  EXPECT_EQ(config::config_get_service().options, expected);
  EXPECT_EQ(effective, config::config_get_options());
  // One question, without content: the local options are not sent along.
  EXPECT_EQ(user_server_->requests(), std::vector<std::string>{R"({"t":"Options","c":null})"});
}

TEST_F(OptionsRoundTrip, AnythingButOptionsLeavesTheLocalOnes) {
  const struct {
    const char* name;
    std::optional<UserServerReply> reply;  // none: no server
  } cases[] = {
      {"no content", UserServerReply::answer(R"({"t":"Options","c":null})")},
      {"wrong variant", UserServerReply::answer(R"({"t":"Socks","c":null})")},
      {"unreadable", UserServerReply::answer(R"({"t":"Options","c":{"api-server":5}})")},
      {"silence", UserServerReply::silent()},
      {"half a frame", UserServerReply::half(R"({"t":"Options","c":{"api-server":"https://x.example"}})")},
      {"no server", std::nullopt},
  };
  // Set once for all the cases, since none of them may change it; a case that did would also fail
  // those after it.
  config::config_set_options({{"api-server", "https://mine.example"}});
  const auto stored = config::config_get_service().options;
  for (const auto& c : cases) {
    // Removes the earlier server, so that the last case really finds none.
    user_server_.reset();
    if (c.reply) serve_user_side({{"Options", *c.reply}});
    EXPECT_EQ(round_trip(), config::config_get_options()) << c.name;
    // The half frame carries a well-formed "api-server", so this also shows that nothing is taken
    // from an answer cut short.
    EXPECT_EQ(config::config_get_service().options, stored) << c.name;
  }
}

}  // namespace
}  // namespace libvelmoran::common
