// A rendezvous server on 127.0.0.1 (port 0) that speaks the key exchange from the
// server's side, then answers NAT probes and relayed HTTP requests (by script)
// and echoes any other payload. Its offer and its conduct can be bent to test
// every failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <vumo_common/rendezvous.h>
#include <vumo_common/stream.h>

namespace standin {

struct RendezvousOffer {
  std::uint32_t version = 1;
  bool marker = false;  // top bit of the ephemeral key's last byte
  bool signed_params = true;
  std::optional<std::uint32_t> params_version;  // another version than the offer's
  bool params_for_other_key = false;
  bool params_without_label = false;
  bool params_signed_by_stranger = false;
  bool key_signed_by_stranger = false;
  bool extra_key = false;
  std::size_t ephemeral_length = 32;  // at most 32
};

enum class RendezvousConduct {
  Exchange,       // the offer, then answers
  Silent,         // never sends anything
  CloseAtOnce,    // closes right after accepting
  CloseMidOffer,  // sends half of the offer's frame, then closes
  WrongMember,    // sends a NatProbeReply in place of the offer
};

// How a relayed HTTP request is answered.
enum class RelayAnswer {
  Echo,            // status 200 with the request's body
  ServerError500,  // status 500, body "server trouble"
  ErrorText,       // the error "upstream unreachable": the request could not be performed
  WrongMember,     // a NatProbeReply
  NoMember,        // an envelope with nothing in it
  Unparsable,      // bytes that are no rendezvous message
  Close,           // closes the connection without a word
  Silent,          // keeps the connection and never answers
};

struct RendezvousServerConfig {
  RendezvousOffer offer;
  RendezvousConduct conduct = RendezvousConduct::Exchange;
  RelayAnswer relay = RelayAnswer::Echo;
};

// What the server saw of one connection.
struct RendezvousSession {
  std::size_t frames_received = 0;  // every frame, before or after the exchange
  std::optional<vumo_common::KeyExchangeData> answer;
  std::optional<vumo_common::SessionKey> session_key;  // opened from the answer
  std::size_t decryption_failures = 0;
  std::vector<std::string> payloads;                     // decrypted, after the exchange
  std::vector<vumo_common::RelayedHttpRequest> relayed;  // requests it was asked to perform
  bool closed = false;
};

class RendezvousServer {
 public:
  explicit RendezvousServer(boost::asio::io_context& io, RendezvousServerConfig config = {});
  ~RendezvousServer();
  RendezvousServer(const RendezvousServer&) = delete;
  RendezvousServer& operator=(const RendezvousServer&) = delete;

  std::uint16_t port() const;
  // The long-term public key as 44 characters of Base64.
  std::string public_key() const;
  std::vector<RendezvousSession> sessions() const;
  // Serves a connection that another server accepted (a WebSocket one) the way
  // it serves its own, on that server's thread.
  std::function<boost::asio::awaitable<void>(vumo_common::FrameStream)> stream_handler() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
