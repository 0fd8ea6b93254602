// An HTTP server on 127.0.0.1 (port 0), over TLS in the ways the two TLS
// profiles tell apart, answering every request with one status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <standin_tls/pki.h>

namespace standin {

enum class TlsServerMode {
  TestCa,      // a chain from the test CA, modern suites
  SelfSigned,  // a certificate nobody vouches for
  LegacyOnly,  // TLS 1.2 with CBC suites only (test-CA chain)
  Silent,      // accepts TCP connections and never says a word
  Plain,       // HTTP without TLS
};

class HttpsServer {
 public:
  // port 0: an ephemeral one.
  HttpsServer(const TestPki& pki, TlsServerMode mode, int status = 200, std::uint16_t port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port><path>" ("http://" for Plain).
  std::string url(std::string_view path = "/") const;
  void set_status(int status);
  std::size_t connections() const;            // TCP connections accepted
  std::size_t handshakes() const;             // TLS handshakes completed
  std::vector<std::string> requests() const;  // request lines, in order

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
