// A WebSocket server on 127.0.0.1 (port 0), plain or over TLS in the ways the
// two TLS profiles tell apart, serving "/ws/id", "/ws/relay" and "/". It echoes
// every message, or hands each connection over as a framed stream (to the
// rendezvous stand-in, say); it can send a script of messages first, and it can
// misbehave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <standin_tls/pki.h>
#include <vumo_common/stream.h>

namespace standin {

enum class WsTls {
  None,              // ws://
  TestCa,            // a chain from the test CA, modern suites
  SelfSigned,        // a certificate nobody vouches for
  LegacyOnly,        // TLS 1.2 with CBC suites only (test-CA chain)
  LegacySelfSigned,  // both of the above: only the lenient system profile gets in
};

enum class UpgradeAnswer {
  Accept,
  Moved301,     // an ordinary redirect in place of the switch of protocols
  NotFound404,  // likewise "not found"
  Silent,       // takes the TCP connection and never says a word
};

struct WsMessage {
  enum class Kind { Binary, Text, Ping, Pong, Close };
  Kind kind = Kind::Binary;
  std::string bytes;
};

struct WebSocketServerConfig {
  WsTls tls = WsTls::None;
  UpgradeAnswer answer = UpgradeAnswer::Accept;
  // Sent right after the upgrade, in order.
  std::vector<WsMessage> script;
  // After the script, reads nothing ever again (a peer that stops taking data).
  bool never_read = false;
  // When set, each upgraded connection is handed over as a framed stream
  // instead of being echoed. It runs on the server's own thread.
  std::function<boost::asio::awaitable<void>(vumo_common::FrameStream)> serve;
};

// One upgrade request as received.
struct UpgradeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // in order
};

class WebSocketServer {
 public:
  // `pki` may be null for plain WebSocket; it must outlive the server.
  explicit WebSocketServer(const TestPki* pki, WebSocketServerConfig config = {});
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port><path>", or "wss://".
  std::string url(std::string_view path = "/ws/id") const;
  std::size_t connections() const;  // TCP connections accepted
  std::size_t handshakes() const;   // TLS handshakes completed
  std::size_t upgrades() const;     // WebSocket connections opened
  std::size_t closed() const;       // connections that have ended
  std::vector<UpgradeRequest> requests() const;
  // Binary and text messages received, in order (echo mode).
  std::vector<std::string> received() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
