// The blocking HTTP client of the service (the root updater's downloads): libcurl
// on one of the two TLS profiles, through the configured proxy, and the factory
// that probes a server and walks the TLS fallback chain, remembering what worked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include <vumo_common/tls.h>

namespace libvelmoran::vumos_http {

using vumo_common::AcceptInvalid;
using vumo_common::TlsType;

enum class HttpErrorKind {
  Setup,     // the client or its proxy could not be set up
  Connect,   // no connection (refused, unreachable, proxy failed)
  Tls,       // handshake or certificate refused
  Timeout,   // the request's time limit passed
  Send,      // the connection broke while sending or receiving
  Request,   // the request itself is unusable (bad URL, unsupported scheme)
  Redirect,  // too many redirects, or one to a forbidden scheme
  Body,      // reading or decoding the body failed
  Aborted,   // the body receiver asked to stop
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Setup;
  std::string message;
  // The failures of getting a request out at all, after which the next TLS profile is tried.
  bool is_send_failure() const {
    return kind == HttpErrorKind::Connect || kind == HttpErrorKind::Tls || kind == HttpErrorKind::Timeout ||
           kind == HttpErrorKind::Send;
  }
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // the status line's reason phrase, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty when the request streamed its body
  // The first header of that name, in any case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Replaces the client's time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Receives the body piece by piece instead of collecting it; false stops the transfer.
  std::function<bool(std::string_view)> on_body;
};

struct HttpClientSettings {
  std::chrono::milliseconds timeout{30000};  // per request, everything included
};

// Owned by one thread at a time; keeps its connections for reuse.
class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  TlsType tls_type() const;
  bool accepts_invalid_certificates() const;
  // The proxy the client goes through, in log form; empty when direct.
  const std::string& proxy() const;

  tl::expected<HttpResponse, HttpError> send(const HttpRequest& request);
  tl::expected<HttpResponse, HttpError> head(std::string_view url);
  tl::expected<HttpResponse, HttpError> get(std::string_view url);

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend tl::expected<HttpClient, HttpError> build_blocking_http_client(TlsType, bool,
                                                                        const HttpClientSettings&);
  std::unique_ptr<Impl> impl_;
};

// A client on the TLS profile of `kind` (Plain: the library's default TLS),
// through the configured proxy. A configured proxy that cannot be applied is an
// error: the client never goes direct in its place.
tl::expected<HttpClient, HttpError> build_blocking_http_client(TlsType kind, bool accept_invalid,
                                                               const HttpClientSettings& settings = {});

// Builds the client and, unless the kind came from the TLS memory with a set
// leniency, probes `url` with a HEAD request: any answer is success and is
// recorded under `cache_key`; a failed send walks the fallback chain (built-in,
// built-in lenient, system, system lenient, as the flags allow). Returns the
// last client built; errors only when no client can be built.
tl::expected<HttpClient, HttpError> create_http_client(std::string_view url, std::string_view cache_key,
                                                       TlsType kind, bool kind_is_cached,
                                                       AcceptInvalid accept_invalid,
                                                       AcceptInvalid initial_accept_invalid,
                                                       const HttpClientSettings& settings = {});

// For update downloads: the same probe and chain with certificate checks that
// are never switched off, whatever the options or the TLS memory say.
tl::expected<HttpClient, HttpError> create_strict_http_client(std::string_view url,
                                                              std::string_view cache_key, TlsType kind,
                                                              bool kind_is_cached,
                                                              const HttpClientSettings& settings = {});

}  // namespace libvelmoran::vumos_http
