/*
 * Plays the server's side of a signed key exchange on loopback, then answers encrypted payloads,
 * with faults put in where the configuration asks for them. The accept loop gives each connection
 * a session record and a serve coroutine, which normally runs exchange and then serve_payloads; a
 * stream accepted elsewhere enters through stream_handler and takes the same two steps. The cipher
 * is set on the stream only when the exchange succeeds, and serve_payloads answers nothing without
 * it. Coroutines share Impl by shared_ptr, and session records are changed and copied under its
 * mutex.
 */
#include "rendezvous_server.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include <sodium.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <vumo_common/bytes_codec.h>
#include <vumo_common/secure_tcp.h>
#include <vumo_common/stream_tcp.h>

namespace standin {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vumo_common;

namespace {

// A long-term Ed25519 pair made afresh with each server, so clients must take the public half from
// public_key(). The secret half is wiped on destruction.
struct SigningKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  SigningKey() { crypto_sign_ed25519_keypair(pk.data(), sk.data()); }
  ~SigningKey() { sodium_memzero(sk.data(), sk.size()); }
};

// Returns the signature followed by the message itself, not a detached signature: a 32-byte key
// gives 64 + 32 = 96 bytes.
std::string sign(std::span<const std::uint8_t> message, const SigningKey& key) {
  std::string out(message.size() + crypto_sign_BYTES, '\0');
  unsigned long long length = 0;
  crypto_sign_ed25519(reinterpret_cast<unsigned char*>(out.data()), &length, message.data(), message.size(),
                      key.sk.data());
  return out;
}

// The key pair of one offer. exchange keeps it in its coroutine frame until the client's answer is
// opened, since the secret half is needed for that.
struct Ephemeral {
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> sk{};
  Ephemeral() { crypto_box_keypair(pk.data(), sk.data()); }
  ~Ephemeral() { sodium_memzero(sk.data(), sk.size()); }
};

}  // namespace

struct RendezvousServer::Impl {
  Impl(asio::io_context& io, RendezvousServerConfig config)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), config(config) {}

  // Members are initialised in the order declared, so this has to stay above identity and
  // stranger. sodium_init gives 0 the first time and 1 when it was already done, and both count as
  // ready.
  bool sodium_ready = sodium_init() >= 0;  // before the keys below are made
  tcp::acceptor acceptor;
  RendezvousServerConfig config;
  SigningKey identity;
  // Signs in place of identity when the offer asks for a wrong signer. Its public half is not
  // handed out, so a client checking against public_key() sees a signature that does not verify.
  SigningKey stranger;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<RendezvousSession>> sessions;

  // Session changes go through here because sessions() copies the records under the same lock. The
  // mutex is not recursive, so change must not call update again.
  template <class F>
  void update(RendezvousSession& session, F&& change) {
    std::lock_guard lock(mutex);
    change(session);
  }

  // Builds the signed offer and bends it as configured. It also changes ephemeral.pk in place, and
  // exchange later derives the keys from those changed bytes, so the caller must go on using the
  // same object.
  KeyExchangeData make_offer(Ephemeral& ephemeral) const {
    const RendezvousOffer& offer = config.offer;
    // Curve25519 ignores this bit, so the key works whichever way it is set.
    if (offer.marker) {
      ephemeral.pk[31] |= 0x80;
    } else {
      ephemeral.pk[31] &= 0x7F;
    }
    KeyExchangeData data;
    data.version = offer.version;
    // The length must not exceed 32, the size of the key. A length of 31 signs a cut key and gives
    // an entry of 64 + 31 = 95 bytes.
    const auto announced = std::span(ephemeral.pk).first(offer.ephemeral_length);
    data.keys.push_back(sign(announced, offer.key_signed_by_stranger ? stranger : identity));
    if (offer.extra_key) data.keys.push_back(data.keys.front());
    if (offer.signed_params) {
      std::array<std::uint8_t, 32> other{};
      randombytes_buf(other.data(), other.size());
      // The parameters normally repeat the announced key and the offer's version. With version 1
      // and params_version 2, the two parts of the offer disagree although both signatures verify.
      auto params = key_exchange_params(offer.params_for_other_key ? std::span(other) : announced,
                                        offer.params_version.value_or(offer.version));
      // The label is cut before signing, so the signature still matches the bytes sent and the
      // absent label is the only thing for the client to object to.
      if (offer.params_without_label)
        params.erase(params.begin(), params.begin() + kKeyExchangeParamsLabel.size());
      data.signed_params = sign(params, offer.params_signed_by_stranger ? stranger : identity);
    }
    return data;
  }
};

namespace {

using Impl = RendezvousServer::Impl;

// Reads until the client goes, counting what it sends; once the stream is
// encrypted, answers each payload.
asio::awaitable<void> serve_payloads(Impl& server, FrameStream& stream, RendezvousSession& session,
                                     std::uint16_t client_port) {
  for (;;) {
    auto payload = co_await stream_next(stream);
    if (payload && !*payload) co_return;
    // A frame that fails to decrypt is counted and reading goes on; any other error ends the
    // connection. The two are told apart by the error's text, which must stay the same as the one
    // the stream reports.
    if (!payload && payload.error().message() != "decryption error") co_return;
    server.update(session, [&](RendezvousSession& s) {
      ++s.frames_received;
      if (!payload) {
        // Each failure is counted in frames_received as well. Payloads are stored only under a
        // cipher, so for the Silent and WrongMember conducts this loop just counts frames.
        ++s.decryption_failures;
      } else if (stream.cipher()) {
        s.payloads.push_back(std::string((*payload)->text()));
      }
    });
    if (!payload || !stream.cipher()) continue;

    RendezvousEnvelope reply;
    auto message = parse_rendezvous_message((*payload)->span());
    if (message && message->get<NatProbe>()) {
      reply.member = NatProbeReply{client_port, std::nullopt, {}};
    } else if (const auto* request = message ? message->get<RelayedHttpRequest>() : nullptr) {
      // Recorded before the answer is chosen, so requests met with Close or Silent still show up
      // in the session.
      server.update(session, [&](RendezvousSession& s) { s.relayed.push_back(*request); });
      switch (server.config.relay) {
        case RelayAnswer::Echo:
          reply.member =
              RelayedHttpResponse{200, {{"Content-Type", "application/json", {}}}, request->body, {}, {}};
          break;
        case RelayAnswer::ServerError500:
          reply.member = RelayedHttpResponse{500, {}, "server trouble", {}, {}};
          break;
        case RelayAnswer::ErrorText:
          reply.member = RelayedHttpResponse{0, {}, {}, "upstream unreachable", {}};
          break;
        case RelayAnswer::WrongMember:
          reply.member = NatProbeReply{1, std::nullopt, {}};
          break;
        case RelayAnswer::NoMember:
          break;
        case RelayAnswer::Unparsable: {
          // Field 1 announcing 255 bytes that never come.
          std::vector<std::uint8_t> garbage{0x0A, 0xFF, 0xFF};
          if (!co_await stream_send_payload(stream, std::move(garbage))) co_return;
          continue;
        }
        case RelayAnswer::Close:
          co_return;
        case RelayAnswer::Silent:
          continue;
      }
      // Sent here rather than by the code below, because there an envelope with no member means
      // "echo the payload", and NoMember has to send the empty envelope itself.
      if (!co_await stream_send_bytes(stream, reply)) co_return;
      continue;
    }
    // Member field 0 means the payload was neither a probe nor a relayed request, perhaps not even
    // parsable, and its bytes go back unchanged.
    auto sent =
        reply.member_field() != 0
            ? co_await stream_send_bytes(stream, reply)
            : co_await stream_send_payload(stream, {(*payload)->span().begin(), (*payload)->span().end()});
    if (!sent) co_return;
  }
}

// The server's half of the key exchange; false when the client's answer is unusable.
asio::awaitable<bool> exchange(Impl& server, FrameStream& stream, RendezvousSession& session) {
  Ephemeral ephemeral;
  const KeyExchangeData offer = server.make_offer(ephemeral);
  RendezvousEnvelope envelope;
  envelope.member = offer;
  if (!co_await stream_send_bytes(stream, envelope)) co_return false;

  auto payload = co_await stream_next(stream);
  if (!payload || !*payload) co_return false;
  // Counted before parsing, so an unreadable answer still counts as a frame.
  server.update(session, [](RendezvousSession& s) { ++s.frames_received; });
  auto message = parse_rendezvous_message((*payload)->span());
  const KeyExchangeData* answer = message ? message->get<KeyExchangeData>() : nullptr;
  if (!answer) co_return false;
  // Stored before the checks below, so a rejected answer can be inspected too.
  server.update(session, [&](RendezvousSession& s) { s.answer = *answer; });
  // Exactly two entries are needed: the client's 32-byte public key and the sealed session key of
  // 16 + 32 = 48 bytes. The code below reads raw pointers of these sizes and writes 32 bytes into
  // session_key, so the check must come first.
  if (answer->keys.size() != 2 || answer->keys[0].size() != crypto_box_PUBLICKEYBYTES ||
      answer->keys[1].size() != crypto_box_MACBYTES + 32) {
    co_return false;
  }

  const auto* client_public = reinterpret_cast<const std::uint8_t*>(answer->keys[0].data());
  // The client must seal with this same nonce. The server's key pair is new for each exchange, so
  // the fixed nonce does not recur under one pair.
  const std::array<std::uint8_t, crypto_box_NONCEBYTES> zero_nonce{};
  SessionKey session_key;
  // Opening also authenticates the box: a wrong key or altered bytes fail here and end the
  // exchange.
  if (crypto_box_open_easy(session_key.data(), reinterpret_cast<const std::uint8_t*>(answer->keys[1].data()),
                           answer->keys[1].size(), zero_nonce.data(), client_public,
                           ephemeral.sk.data()) != 0) {
    co_return false;
  }
  server.update(session, [&](RendezvousSession& s) { s.session_key = session_key; });
  // An answer of version 0 uses the session key as it is, in a single-key cipher. Any other
  // version derives separate keys for sending and receiving.
  if (answer->version == 0) {
    stream.set_cipher(SessionCipher(session_key));
    co_return true;
  }
  // Takes both public keys and both versions. ephemeral.pk goes in whole, with the marker bit as
  // make_offer left it, even if a shorter key was announced.
  auto keys =
      derive_session_keys(session_key, KeyExchangeRole::Server,
                          {std::span(client_public, 32), ephemeral.pk, offer.version, answer->version});
  if (!keys) co_return false;
  stream.set_cipher(SessionCipher(keys->send, keys->recv));
  co_return true;
}

asio::awaitable<void> serve(std::shared_ptr<Impl> server, tcp::socket socket,
                            std::shared_ptr<RendezvousSession> session) {
  boost::system::error_code ec;
  // Read before the socket is moved into the stream; NAT probes on this connection are answered
  // with it. An error leaves 0.
  const std::uint16_t client_port = socket.remote_endpoint(ec).port();
  const RendezvousConduct conduct = server->config.conduct;

  if (conduct == RendezvousConduct::CloseAtOnce || conduct == RendezvousConduct::CloseMidOffer) {
    if (conduct == RendezvousConduct::CloseMidOffer) {
      Ephemeral ephemeral;
      RendezvousEnvelope envelope;
      envelope.member = server->make_offer(ephemeral);
      BytesMut frame;
      (void)encode_frame(serialize_rendezvous_message(envelope), frame);
      // A frame of 200 bytes is cut to its first 100. The tuple form returns a write error instead
      // of throwing it, so the close and the closed mark below are still reached.
      co_await asio::async_write(socket, asio::buffer(frame.data(), frame.size() / 2),
                                 asio::as_tuple(asio::use_awaitable));
    }
    socket.close(ec);
  } else {
    FrameStream stream = tcp_frame_stream(std::move(socket));
    if (conduct == RendezvousConduct::WrongMember) {
      RendezvousEnvelope envelope;
      envelope.member = NatProbeReply{1, std::nullopt, {}};
      co_await stream_send_bytes(stream, envelope);
    }
    // Only the Exchange conduct runs the exchange, and a failed one skips serving. Silent and
    // WrongMember go straight to the reading loop, which stays without a cipher and sends nothing.
    if (conduct != RendezvousConduct::Exchange || co_await exchange(*server, stream, *session)) {
      co_await serve_payloads(*server, stream, *session, client_port);
    }
  }
  server->update(*session, [](RendezvousSession& s) { s.closed = true; });
}

// Called as soon as a connection is taken, so one that is closed at once is listed too. Records
// are only appended, which keeps them in order of arrival.
std::shared_ptr<RendezvousSession> new_session(Impl& server) {
  auto session = std::make_shared<RendezvousSession>();
  std::lock_guard lock(server.mutex);
  server.sessions.push_back(session);
  return session;
}

// The configured conduct is not consulted here, though the offer and relay settings still apply.
// The client's port is unknown, so a NAT probe on such a stream is answered with port 0.
asio::awaitable<void> serve_handed_over(std::shared_ptr<Impl> server, FrameStream stream) {
  auto session = new_session(*server);
  if (co_await exchange(*server, stream, *session)) co_await serve_payloads(*server, stream, *session, 0);
  server->update(*session, [](RendezvousSession& s) { s.closed = true; });
}

asio::awaitable<void> accept_loop(std::shared_ptr<Impl> server) {
  for (;;) {
    auto [ec, socket] = co_await server->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto session = new_session(*server);
    asio::co_spawn(server->acceptor.get_executor(), serve(server, std::move(socket), session),
                   asio::detached);
  }
}

}  // namespace

RendezvousServer::RendezvousServer(asio::io_context& io, RendezvousServerConfig config)
    : impl_(std::make_shared<Impl>(io, config)) {
  // Thrown before the accept loop is started, so no connection is served with unusable keys.
  if (!impl_->sodium_ready) throw std::runtime_error("libsodium is not usable");
  asio::co_spawn(io, accept_loop(impl_), asio::detached);
}

RendezvousServer::~RendezvousServer() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t RendezvousServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string RendezvousServer::public_key() const {
  // The length macro includes the closing zero: 32 key bytes make 44 characters, so the buffer
  // holds 45.
  char text[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, impl_->identity.pk.data(), impl_->identity.pk.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return text;
}

std::function<asio::awaitable<void>(FrameStream)> RendezvousServer::stream_handler() const {
  // The lambda passes its copies on to the coroutine, which holds them in its own frame. The
  // handler can therefore outlive the RendezvousServer, and a running connection can outlive the
  // handler.
  return [server = impl_](FrameStream stream) { return serve_handed_over(server, std::move(stream)); };
}

// Returns deep copies taken under the lock, so later traffic does not show in them and a caller
// waiting for a change must ask again.
std::vector<RendezvousSession> RendezvousServer::sessions() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RendezvousSession> copies;
  for (const auto& s : impl_->sessions) copies.push_back(*s);
  return copies;
}

}  // namespace standin
