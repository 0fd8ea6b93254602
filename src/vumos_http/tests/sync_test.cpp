#include <libvelmoran/vumos_http/sync.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <standin_api/api_server.h>
#include <temp_home.h>
#include <vumo_common/api_request.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/settings.h>
#include <vumo_common/log.h>
#include <vumo_common/server_options.h>

namespace libvelmoran::vumos_http {
namespace {

using standin::ApiServer;
using standin::GrantAnswer;
using namespace vumo_common;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr std::int64_t kNow = 1'800'000'000;

// Built here with libsodium directly rather than with the code under test.
std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

class SwitchGrant : public vumo_common::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_GE(sodium_init(), 0);
    detail::reset_cached_options();
    const auto pair = config::config_get_key_pair();
    public_key_.assign(pair.second.begin(), pair.second.end());
  }
  void TearDown() override {
    detail::reset_cached_options();
    TempHome::TearDown();
  }

  std::unique_ptr<ApiServer> serve(GrantAnswer answer, std::int64_t server_time = kNow - 100) {
    auto server = std::make_unique<ApiServer>(
        nullptr,
        standin::ApiServerConfig{standin::TlsServerMode::Plain, answer, server_time, 200, public_key_});
    config::config_set_option("api-server", server->url());
    detail::reset_cached_options();
    return server;
  }
  void register_code(const std::string& code) {
    boost::asio::io_context io;
    auto done =
        boost::asio::co_spawn(io, register_switch_grant(code, [] { return kNow; }), boost::asio::use_future);
    io.run();
    done.get();
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.target == "libvelmoran::vumos_http::sync") out.push_back(line.message);
    return out;
  }

  std::string public_key_;
  log::CaptureSink log_;
};

TEST_F(SwitchGrant, ARegistrationTheServerCanCheck) {
  auto server = serve(GrantAnswer::Accepted);
  register_code("3f0c2a9e-6a4e-4f7e-9a51-0d8e2b7c1a11");
  ASSERT_EQ(server->grants().size(), 1u);
  const auto grant = server->grants()[0];
  EXPECT_TRUE(grant.well_formed) << server->requests()[0].body;
  EXPECT_TRUE(grant.signature_valid);
  EXPECT_EQ(grant.id, config::config_get_id());
  EXPECT_EQ(grant.timestamp, std::to_string(kNow));
  const std::string code_hash = sha256_base64("3f0c2a9e-6a4e-4f7e-9a51-0d8e2b7c1a11");
  EXPECT_EQ(grant.verifier, sha256_base64(std::string(kSwitchGrantVerifierLabel) + '\0' + code_hash));
  EXPECT_EQ(code_hash.size(), 44u);
  EXPECT_EQ(grant.verifier.size(), 44u);
  // Neither the code nor its hash leaves the device.
  const auto request = server->requests()[0];
  EXPECT_EQ(request.body.find(code_hash), std::string::npos);
  EXPECT_EQ(request.body.find("3f0c2a9e"), std::string::npos);
  EXPECT_EQ(request.target, "/api/switch-grant");
  EXPECT_THAT(request.body, StartsWith(R"({"id":")"));
  EXPECT_NE(request.body.find(R"(","timestamp":")" + std::to_string(kNow) + "\"}"), std::string::npos);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SwitchGrant, ARejectedTimeIsRetriedOnceWithTheServersTime) {
  auto server = serve(GrantAnswer::RejectedOnceWithServerTime, kNow - 3600);
  register_code("code");
  ASSERT_EQ(server->grants().size(), 2u);
  EXPECT_EQ(server->grants()[1].timestamp, std::to_string(kNow - 3600));
  EXPECT_TRUE(server->grants()[1].signature_valid);
  EXPECT_THAT(log_lines(), ElementsAre("Switch grant timestamp rejected, retrying with server time"));

  log_.clear();
  auto stubborn = serve(GrantAnswer::RejectedWithServerTime, kNow + 3600);
  register_code("code");
  EXPECT_EQ(stubborn->grants().size(), 2u);
  EXPECT_THAT(log_lines(), ElementsAre("Switch grant timestamp rejected, retrying with server time",
                                       "Failed to register switch grant after retrying with server time"));
}

// A server time far from ours is never signed: a registration for a moment of
// someone else's choosing could be stored and played back later.
TEST_F(SwitchGrant, AServerTimeFarFromOursIsNotSigned) {
  for (std::int64_t far : {kNow - 2 * 86400, kNow + 86401, std::int64_t{-5}}) {
    log_.clear();
    auto server = serve(GrantAnswer::RejectedWithServerTime, far);
    register_code("code");
    EXPECT_EQ(server->grants().size(), 1u) << far;
    EXPECT_THAT(log_lines(), ElementsAre(StartsWith("Failed to register switch grant: server time "))) << far;
  }
}

TEST_F(SwitchGrant, EachBadAnswerGivesItsError) {
  const std::pair<GrantAnswer, std::string> cases[] = {
      {GrantAnswer::RejectedWithoutTime, "Failed to register switch grant: rejected by server"},
      {GrantAnswer::AcceptedAsText, "Failed to register switch grant: missing accepted response"},
      {GrantAnswer::ArrayAnswer, "Failed to register switch grant: missing accepted response"},
      {GrantAnswer::NotJson, "Failed to register switch grant: invalid response: "},
      // A 404 is an answer like any other: its body is no JSON.
      {GrantAnswer::NotFound404, "Failed to register switch grant: invalid response: "},
  };
  for (const auto& [answer, expected] : cases) {
    log_.clear();
    auto server = serve(answer);
    register_code("code");
    EXPECT_EQ(server->grants().size(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre(StartsWith(expected)));
  }
  // Nobody there.
  log_.clear();
  std::uint16_t gone;
  {
    auto server = serve(GrantAnswer::Accepted);
    gone = server->port();
  }
  config::config_set_option("api-server", "http://127.0.0.1:" + std::to_string(gone) + "?token=secret");
  // Its fallback finds no rendezvous server either.
  config::config_set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(gone));
  detail::reset_cached_options();
  register_code("code");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("Failed to register switch grant: "));
  EXPECT_EQ(lines[0].find("secret"), std::string::npos);
}

TEST_F(SwitchGrant, NoApiServerNoRegistration) {
  auto server = serve(GrantAnswer::Accepted);
  config::config_set_option("api-server", "https://api." + std::string(public_server_domain()));
  detail::reset_cached_options();
  register_code("code");
  ASSERT_TRUE(config::seed_custom_settings({}, {{"register-device", "N"}}));
  config::config_set_option("api-server", server->url());
  detail::reset_cached_options();
  register_code("code");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(log_lines().empty());
}

}  // namespace
}  // namespace libvelmoran::vumos_http
