// Loopback stand-ins for what a proxy connection meets: an echo target, an HTTP
// CONNECT proxy (plain or behind TLS) with its reply modes, and a SOCKS5 proxy
// with both login methods, the three address types and every reply code. The
// proxies only ever connect to loopback targets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <standin_tls/https_server.h>

namespace standin {

// Sends back every byte it receives.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  std::uint16_t port() const;
  std::size_t connections() const;
  // Connections that have ended.
  std::size_t closed() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

enum class ConnectReply {
  Ok,                      // "HTTP/1.1 200 Connection established", then the tunnel
  Http10WithAgent,         // "HTTP/1.0 200 OK" with a Proxy-Agent field
  Auth407,                 // asks for credentials
  BareLf,                  // a 200 head with bare "\n" line ends, then closes
  HeadExactly4096,         // a 200 head of exactly 4096 bytes
  HeadOver4096,            // a 200 head one line longer
  Headers17,               // a 200 head with 17 fields
  TunnelBytesInSameWrite,  // the head and kTunnelGreeting in one write
  Silent,                  // reads the request and never answers
  Garbage,                 // a head that is no HTTP
  CloseMidHead,            // half a status line, then closes
  Endless,                 // a status line that never ends
};

inline constexpr const char* kTunnelGreeting = "greeting-behind-the-head";

struct HttpProxyConfig {
  ConnectReply reply = ConnectReply::Ok;
  // An HTTPS proxy when set: TestCa, SelfSigned or LegacyOnly.
  std::optional<TlsServerMode> tls;
  // When set, a request without exactly these Basic credentials gets 407.
  std::optional<std::pair<std::string, std::string>> credentials;
};

class HttpProxy {
 public:
  // `pki` may be null for a plain proxy; it must outlive the proxy.
  HttpProxy(const TestPki* pki, HttpProxyConfig config);
  ~HttpProxy();
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://..."
  std::string url() const;
  std::vector<std::string> heads() const;  // request heads as received
  std::size_t connections() const;
  std::size_t handshakes() const;
  std::size_t closed() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

enum class Socks5Misbehaviour {
  None,
  BadVersion,           // answers the greeting with version 4
  NoAcceptableMethods,  // refuses every method (0xFF)
  UnknownMethod,        // picks method 0x09
  BadReservedByte,      // a reply with a non-zero reserved byte
  UnknownAddressType,   // a reply with address type 7
  Silent,               // never answers the greeting
};

struct Socks5ProxyConfig {
  // When set, the login is required and must match.
  std::optional<std::pair<std::string, std::string>> credentials;
  std::uint8_t reply_code = 0;  // not 0: the CONNECT is answered with this code
  Socks5Misbehaviour misbehaviour = Socks5Misbehaviour::None;
};

struct Socks5Request {
  std::uint8_t address_type = 0;  // 1 IPv4, 3 domain, 4 IPv6
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // of the login, when one was made
  std::string password;
};

class Socks5Proxy {
 public:
  explicit Socks5Proxy(Socks5ProxyConfig config = {});
  ~Socks5Proxy();
  std::uint16_t port() const;
  std::vector<Socks5Request> requests() const;
  std::size_t connections() const;
  std::size_t closed() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
