#include <vumo_common/secure_tcp.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <standin_rendezvous/rendezvous_server.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous.h>
#include <vumo_common/stream_tcp.h>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using standin::RendezvousConduct;
using standin::RendezvousOffer;
using standin::RendezvousServer;
using testing_support::run;
using namespace std::chrono_literals;
using testing_support::run_until;

FrameStream connect_to(asio::io_context& io, const RendezvousServer& server) {
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  return tcp_frame_stream(std::move(socket));
}

struct Exchange {
  tl::expected<void, IoError> result;
  std::vector<standin::RendezvousSession> sessions;  // after the client has gone
};

// Connects, runs the exchange, lets `then` use the stream, drops it and waits for the
// server to see the connection end.
Exchange exchange_with(standin::RendezvousServerConfig config, KeyExchangeOptions options = {},
                       std::optional<std::string> key_text = std::nullopt,
                       std::function<asio::awaitable<void>(FrameStream&)> then = nullptr) {
  asio::io_context io;
  RendezvousServer server(io, config);
  Exchange outcome;
  {
    FrameStream stream = connect_to(io, server);
    outcome.result = run(io, secure_tcp_connection(stream, key_text.value_or(server.public_key()), options));
    if (outcome.result && then) run(io, then(stream));
    if (!outcome.result) {
      EXPECT_EQ(stream.cipher(), nullptr);
    }
  }
  run_until(io, [&] {
    auto sessions = server.sessions();
    return !sessions.empty() && sessions[0].closed;
  });
  outcome.sessions = server.sessions();
  return outcome;
}

TEST(SecureTcp, FullExchangeEncryptsBothWays) {
  struct Case {
    const char* name;
    RendezvousOffer offer;
    std::uint32_t chosen;
  };
  const Case cases[] = {
      {"version 0 without parameters", {.version = 0, .signed_params = false}, 0},
      {"version 0 with parameters", {.version = 0}, 0},
      {"version 1", {.version = 1}, 1},
      {"version 2 with the marker", {.version = 2, .marker = true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t local_port = 0;
    std::optional<SessionKey> send_key;
    bool has_recv_key = false;
    auto outcome = exchange_with({.offer = c.offer}, {}, std::nullopt,
                                 [&](FrameStream& stream) -> asio::awaitable<void> {
                                   local_port = stream.local_address().port;
                                   send_key = stream.cipher()->send_key();
                                   has_recv_key = stream.cipher()->recv_key().has_value();

                                   RendezvousEnvelope probe;
                                   probe.member = NatProbe{7, {}};
                                   EXPECT_TRUE(co_await stream_send_bytes(stream, probe));
                                   auto reply = co_await stream_next(stream);
                                   auto parsed = reply && *reply ? parse_rendezvous_message((*reply)->span())
                                                                 : tl::unexpected(RendezvousParseError{});
                                   EXPECT_TRUE(parsed && parsed->get<NatProbeReply>());
                                   if (parsed && parsed->get<NatProbeReply>()) {
                                     EXPECT_EQ(parsed->get<NatProbeReply>()->value, local_port);
                                   }

                                   RendezvousEnvelope request;
                                   request.member = RelayedHttpRequest{"POST", "/api/x", {}, "{\"a\":1}", {}};
                                   EXPECT_TRUE(co_await stream_send_bytes(stream, request));
                                   reply = co_await stream_next(stream);
                                   parsed = reply && *reply ? parse_rendezvous_message((*reply)->span())
                                                            : tl::unexpected(RendezvousParseError{});
                                   EXPECT_TRUE(parsed && parsed->get<RelayedHttpResponse>());
                                   if (parsed && parsed->get<RelayedHttpResponse>()) {
                                     EXPECT_EQ(parsed->get<RelayedHttpResponse>()->body, "{\"a\":1}");
                                   }
                                   EXPECT_EQ(stream.cipher()->send_counter(), 2u);
                                   EXPECT_EQ(stream.cipher()->recv_counter(), 2u);
                                 });
    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    ASSERT_EQ(outcome.sessions.size(), 1u);
    const auto& session = outcome.sessions[0];
    ASSERT_TRUE(session.answer);
    EXPECT_EQ(session.answer->version, c.chosen);
    EXPECT_EQ(session.answer->keys.size(), 2u);
    EXPECT_TRUE(session.answer->signed_params.empty());
    EXPECT_EQ(session.decryption_failures, 0u);
    EXPECT_EQ(session.payloads.size(), 2u);
    // Version 0 uses the session key itself both ways; later versions derive two keys.
    ASSERT_TRUE(session.session_key && send_key);
    EXPECT_EQ(*send_key == *session.session_key, c.chosen == 0);
    EXPECT_EQ(has_recv_key, c.chosen != 0);
  }
}

TEST(SecureTcp, RefusedOffersSendNothing) {
  const char* kInvalidMessage = "Handshake failed: invalid key exchange message";
  const char* kBadParams = "Missing or invalid signed key exchange parameters";
  const char* kMismatch = "Key exchange version or public key does not match its signature";
  struct Case {
    const char* name;
    standin::RendezvousServerConfig config;
    const char* error;
  };
  const Case cases[] = {
      {"two keys", {.offer = {.extra_key = true}}, kInvalidMessage},
      {"another member", {.conduct = RendezvousConduct::WrongMember}, kInvalidMessage},
      {"closes at once", {.conduct = RendezvousConduct::CloseAtOnce}, kInvalidMessage},
      {"closes inside the offer", {.conduct = RendezvousConduct::CloseMidOffer}, kInvalidMessage},
      {"key signed by a stranger",
       {.offer = {.key_signed_by_stranger = true}},
       "Signature mismatch in key exchange"},
      {"31-byte key",
       {.offer = {.signed_params = false, .ephemeral_length = 31}},
       "Wrong their public length in key exchange"},
      {"marker without parameters",
       {.offer = {.version = 0, .marker = true, .signed_params = false}},
       kBadParams},
      {"parameters without their label", {.offer = {.params_without_label = true}}, kBadParams},
      {"parameters signed by a stranger", {.offer = {.params_signed_by_stranger = true}}, kBadParams},
      {"parameters name version 1, offer says 2", {.offer = {.version = 2, .params_version = 1}}, kMismatch},
      {"parameters name another key", {.offer = {.params_for_other_key = true}}, kMismatch},
  };
  for (const auto& c : cases) {
    auto outcome = exchange_with(c.config);
    ASSERT_FALSE(outcome.result) << c.name;
    EXPECT_EQ(outcome.result.error().message(), c.error) << c.name;
    ASSERT_EQ(outcome.sessions.size(), 1u) << c.name;
    EXPECT_EQ(outcome.sessions[0].frames_received, 0u) << c.name;
  }
}

TEST(SecureTcp, SilentServerRunsIntoTheTimeLimit) {
  auto outcome =
      exchange_with({.conduct = RendezvousConduct::Silent}, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().kind(), IoErrorKind::TimedOut);
  EXPECT_EQ(outcome.result.error().message(), "deadline has elapsed");
  EXPECT_EQ(outcome.sessions[0].frames_received, 0u);
}

TEST(SecureTcp, BadServerKeyTextFailsBeforeAnyTraffic) {
  const std::string texts[] = {
      "not base64 at all",
      std::string(42, 'A') + "B=",                     // stray bits in the padding
      std::string(43, 'A') + "=\n",                    // 32 bytes and a line end
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 31 bytes
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 33 bytes
      "",
  };
  for (const auto& text : texts) {
    // A silent server: waiting for it would end in the time limit, not this error.
    auto outcome = exchange_with({.conduct = RendezvousConduct::Silent}, {.timeout = 2000ms}, text);
    ASSERT_FALSE(outcome.result) << text;
    EXPECT_EQ(outcome.result.error().message(), "Handshake failed: invalid public key from rendezvous server")
        << text;
    EXPECT_EQ(outcome.sessions[0].frames_received, 0u);
  }
}

TEST(SecureTcp, SuccessIsLoggedOnlyWhenAsked) {
  for (bool asked : {false, true}) {
    log::CaptureSink capture;
    auto outcome = exchange_with({}, {.log_success = asked});
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(capture.contains("Connection secured", "libvelmoran::common"), asked);
  }
}

}  // namespace
}  // namespace vumo_common
