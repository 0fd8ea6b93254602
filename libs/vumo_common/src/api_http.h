// The asynchronous HTTP client of the service's API requests: one connection
// per request, directly or through the configured proxy (never through one the
// system or the environment names), TLS on the chosen profile, and one time
// limit from connecting until the body has been read; and the JSON POST with
// its retries across the TLS profiles.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/proxy.h>
#include <vumo_common/tls.h>

namespace vumo_common {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;  // UTF-8, invalid sequences replaced
};

enum class HttpErrorKind {
  Request,  // connecting, TLS, sending, waiting for the answer's head, the time limit
  Body,     // reading the answer's body
  Builder,  // the request cannot be made: its URL, or a proxy setting that cannot be used
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string text;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kApiRequestLimit{12000};

class HttpClient {
 public:
  TlsType tls_type() const { return tls_type_; }
  bool accepts_invalid() const { return accept_invalid_; }

  // A POST of the body with these header fields (in order), a Host field and
  // the body's length.
  boost::asio::awaitable<tl::expected<HttpReply, HttpError>> post(
      std::string url, std::string body, HttpHeaders headers,
      std::chrono::milliseconds limit = kApiRequestLimit) const;

 private:
  friend HttpClient build_http_client_with_proxy(TlsType tls_type, bool accept_invalid);

  TlsType tls_type_ = TlsType::Corels;
  bool accept_invalid_ = false;
  std::optional<ProxyConnector> proxy_;
  // A configured proxy that cannot be used: requests fail rather than go direct.
  std::optional<std::string> unusable_proxy_;
};

// The client for a TLS choice (Plain leaves the default policy; invalid
// certificates are accepted only with NativeTls or Corels) with the configured
// proxy and its credentials when both are set.
HttpClient build_http_client_with_proxy(TlsType tls_type, bool accept_invalid);

// POSTs JSON: the caller's header ("Name: value", sent only when it splits into
// exactly two pieces at ": ") and Content-Type "application/json". Starts from
// the TLS choice remembered for the URL (or for an HTTPS proxy that carries a
// plain URL), retries transport failures with leniency and the system profile
// as far as what is remembered allows, and records what worked.
boost::asio::awaitable<tl::expected<HttpReply, HttpError>> http_post_json(std::string url, std::string body,
                                                                          std::string header);

}  // namespace vumo_common
