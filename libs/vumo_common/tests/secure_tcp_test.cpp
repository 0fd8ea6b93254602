#include <vumo_common/secure_tcp.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include <vumo_common/config/service_settings.h>

#include "support/temp_home.h"

namespace vumo_common {
namespace {

class SessionKeyDerivation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    session.fill(0x11);
    client.fill(0xC1);
    server.fill(0x5E);
  }
  KeyExchangeTranscript transcript(std::uint32_t server_version = 3, std::uint32_t chosen = 1) const {
    return {client, server, server_version, chosen};
  }

  SessionKey session;
  std::array<std::uint8_t, 32> client;
  std::array<std::uint8_t, 32> server;
};

TEST_F(SessionKeyDerivation, HashesLabelVersionsAndKeysInOrder) {
  // The input written out by hand, hashed in one call.
  std::vector<std::uint8_t> input = {'v', 'm', 'k', 'x', '-', 's', 'p', 'l', 2, 3, 0, 0, 0, 1, 0, 0, 0};
  input.insert(input.end(), client.begin(), client.end());
  input.insert(input.end(), server.begin(), server.end());
  SessionKey expected;
  crypto_generichash(expected.data(), expected.size(), input.data(), input.size(), session.data(),
                     session.size());

  auto key = derive_session_key(session, 2, transcript());
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, expected);
}

TEST_F(SessionKeyDerivation, RolesMirrorEachOtherAndWipeTheSessionKey) {
  SessionKey for_client = session, for_server = session;
  auto client_keys = derive_session_keys(for_client, KeyExchangeRole::Client, transcript());
  auto server_keys = derive_session_keys(for_server, KeyExchangeRole::Server, transcript());
  ASSERT_TRUE(client_keys && server_keys);
  EXPECT_EQ(client_keys->send, *derive_session_key(session, 1, transcript()));
  EXPECT_EQ(client_keys->send, server_keys->recv);
  EXPECT_EQ(client_keys->recv, server_keys->send);
  EXPECT_NE(client_keys->send, client_keys->recv);
  EXPECT_EQ(for_client, SessionKey{});
  EXPECT_EQ(for_server, SessionKey{});
}

TEST_F(SessionKeyDerivation, EveryPartOfTheTranscriptCounts) {
  const auto base = *derive_session_key(session, 1, transcript());
  const KeyExchangeTranscript changed[] = {
      {server, client, 3, 1},  // keys swapped
      transcript(4, 1),
      transcript(3, 0),
  };
  for (const auto& t : changed) EXPECT_NE(*derive_session_key(session, 1, t), base);
  SessionKey other_session = session;
  other_session[0] ^= 1;
  EXPECT_NE(*derive_session_key(other_session, 1, transcript()), base);
}

TEST_F(SessionKeyDerivation, PublicKeysMustBe32Bytes) {
  SessionKey copy = session;
  auto keys = derive_session_keys(copy, KeyExchangeRole::Client, {std::span(client).first(31), server, 1, 1});
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message(), "key exchange transcript has a public key of the wrong length");
  EXPECT_EQ(copy, SessionKey{});
}

class RendezvousServerKey : public testing::TempHome {};

TEST_F(RendezvousServerKey, OptionWinsOverTheBuiltInKey) {
  EXPECT_EQ(rendezvous_server_key("abc"), "abc");
  const std::string fallback = rendezvous_server_key("");
  EXPECT_EQ(rendezvous_server_key(), fallback);
  config::config_set_option("key", "abc");
  EXPECT_EQ(rendezvous_server_key(), "abc");
  EXPECT_EQ(fallback.size(), 44u);
  unsigned char decoded[33];
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, fallback.data(), fallback.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, 32u);
}

}  // namespace
}  // namespace vumo_common
