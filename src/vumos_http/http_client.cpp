/*
 * Wraps a libcurl handle as a blocking HTTP client with a chosen TLS stack and an optional proxy.
 * build_blocking_http_client fills an Impl, sets up its handle and applies the configured proxy;
 * create_http_client goes further, probing the server and falling back to other TLS settings until
 * a probe succeeds or the choices run out. Impl::perform carries out each request, with the
 * callbacks writing into a response it owns for the duration of the call. The handle and the
 * per-request pointers are shared by all requests of a client, so requests on one client must not
 * overlap.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <vumo_common/log.h>
#include <vumo_common/proxy.h>
#include <vumo_common/url.h>
#include <vumo_common/verifier.h>

namespace libvelmoran::vumos_http {

namespace {

constexpr std::string_view kTarget = "libvelmoran::vumos_http::http_client";

using vumo_common::redact_url;
using vumo_common::tls_type_name;

// curl_global_init has to run before handles are made and is not thread-safe in all builds of
// libcurl, so call_once lets concurrent first clients wait for a single run.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The casts are needed because std::tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The kind matters beyond the message: create_http_client asks the error whether it is a send
// failure before trying other TLS settings. perform refines two of these codes, the write error
// and the unsupported protocol, using what it knows about the request.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return HttpErrorKind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return HttpErrorKind::Send;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::Request;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::Redirect;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpErrorKind::Aborted;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::Body;
    default:
      return HttpErrorKind::Send;
  }
}

struct ProxySetup {
  std::string url;  // for libcurl
  std::string shown;
  std::optional<vumo_common::ProxyCredentials> credentials;
  bool socks = false;
};

}  // namespace

// libcurl is given the address of this object for its callbacks and error buffer, so the object
// must not move once setup has run. Holding it through a unique_ptr lets an HttpClient be moved
// while the Impl stays in place.
struct HttpClient::Impl {
  CURL* curl = nullptr;
  TlsType kind = TlsType::Plain;
  bool accept_invalid = false;
  HttpClientSettings settings;
  std::optional<ProxySetup> proxy;
  std::string proxy_shown;

  // Per request.
  HttpResponse* response = nullptr;
  const HttpRequest* request = nullptr;
  // Tells a receiver that asked to stop from other write errors, since libcurl reports both with
  // the same code.
  bool stopped_by_receiver = false;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  // libcurl calls this with a fresh TLS context before the handshake. An error code returned here
  // ends the connection attempt, and kind_of turns this one into a Tls error.
  static CURLcode configure_tls(CURL*, void* ssl_ctx, void* self) {
    auto* impl = static_cast<Impl*>(self);
    auto applied =
        vumo_common::apply_tls_profile(static_cast<SSL_CTX*>(ssl_ctx), impl->kind, impl->accept_invalid);
    if (!applied) {
      VLOG_WARN(kTarget, "TLS set-up failed: {}", applied.error().message);
      return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
  }

  // Called for one header line at a time; the data is not null-terminated, so it is read by
  // length. "HTTP/1.1 404 Not Found" gives the reason "Not Found", while a status line without a
  // second space leaves the reason empty.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response head (after a redirect or an interim answer).
      impl->response->headers.clear();
      impl->response->reason.clear();
      auto first = line.find(' ');
      auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second != std::string_view::npos) impl->response->reason = std::string(line.substr(second + 1));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      impl->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Returning any other count would make libcurl abort the transfer.
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::string_view piece(data, size * count);
    // With a receiver set, the pieces go to it alone and the response's body stays empty.
    if (impl->request->on_body) {
      if (!impl->request->on_body(piece)) {
        impl->stopped_by_receiver = true;
        // Taking fewer bytes than were offered makes libcurl fail with CURLE_WRITE_ERROR; the flag
        // set above lets perform report this as Aborted.
        return 0;
      }
    } else {
      impl->response->body.append(piece);
    }
    return size * count;
  }

  // Reads kind and accept_invalid, so both must be set before the call. The options set here stay
  // on the handle for all later requests, while perform sets those that vary.
  tl::expected<void, HttpError> setup() {
    global_init();
    curl = curl_easy_init();
    if (!curl) return tl::unexpected(HttpError{HttpErrorKind::Setup, "cannot start the HTTP library"});
    // Keeps libcurl from using signals for timeouts, which would be a hazard in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Never a proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // An empty list overrides a no_proxy variable in the environment, so a proxy set later by
    // apply_proxy holds for all hosts.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (kind != TlsType::Plain) {
      // Zero turns off libcurl's caching of the CA store, so a store built for an earlier
      // connection is not reused beside the profile that configure_tls applies.
      curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::configure_tls);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    }
    // Plain keeps the checks on whatever accept_invalid says, in line with
    // accepts_invalid_certificates. For host names 2 is the value that demands a match.
    const long verify = kind != TlsType::Plain && accept_invalid ? 0L : 1L;
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, verify ? 2L : 0L);
    return {};
  }

  // Must follow setup, which creates the handle and sets an empty proxy that this call replaces.
  // libcurl copies these strings, so the caller's ProxySetup may go away afterwards.
  tl::expected<void, HttpError> apply_proxy(const ProxySetup& setup) {
    if (curl_easy_setopt(curl, CURLOPT_PROXY, setup.url.c_str()) != CURLE_OK)
      return tl::unexpected(HttpError{HttpErrorKind::Setup, "the proxy URL is refused: " + setup.shown});
    if (setup.credentials) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, setup.credentials->username.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, setup.credentials->password.c_str());
      // Basic authentication belongs to HTTP and HTTPS proxies; for SOCKS the user name and
      // password are used by the SOCKS handshake itself.
      if (!setup.socks) curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    proxy = setup;
    proxy_shown = setup.shown;
    return {};
  }

  // Any status from 100 to 599 counts as success here, so a 404 comes back as a response and the
  // caller must look at the status. An error means that no usable answer arrived.
  tl::expected<HttpResponse, HttpError> perform(const HttpRequest& req) {
    HttpResponse out;
    response = &out;
    request = &req;
    stopped_by_receiver = false;
    // Cleared so that a failure without details does not show the text of an earlier request.
    error_buffer[0] = 0;

    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    // An HTTPS request is never redirected to plain HTTP, whatever the case of
    // its scheme; a URL we cannot read is held to HTTPS as well.
    const auto parsed = vumo_common::parse_url(req.url);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     parsed && parsed->scheme == "http" ? "http,https" : "https");
    const auto timeout = req.timeout.value_or(settings.timeout);
    // The limit covers the whole transfer, body included, and libcurl takes 0 to mean no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Set for each request because the handle remembers it: a GET or POST after a HEAD would
    // otherwise still skip the body.
    curl_easy_setopt(curl, CURLOPT_NOBODY, req.method == "HEAD" ? 1L : 0L);
    if (req.method == "HEAD" || req.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, req.method == "GET" ? 1L : 0L);
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
      // The explicit size lets a body contain null bytes; without it libcurl would measure the
      // text with strlen.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      // Setting the body already selects POST, so a custom name is needed just for other methods
      // such as PUT. Null removes the name left by an earlier request.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method == "POST" ? nullptr : req.method.c_str());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : req.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // libcurl keeps the pointer to this list and does not copy it, so the list must outlive the
    // transfer. It is detached from the handle before it is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    // The body belongs to the caller's request and is not copied by libcurl either, so the handle
    // must not keep pointing at it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_slist_free_all(headers);
    // Both pointers refer to objects that may be gone once this call returns.
    response = nullptr;
    request = nullptr;
    if (code != CURLE_OK) {
      HttpErrorKind kind = kind_of(code);
      // A write error that the receiver did not ask for means the body could not be processed, so
      // it is reported as Body and not as Aborted.
      if (code == CURLE_WRITE_ERROR && !stopped_by_receiver) kind = HttpErrorKind::Body;
      // A redirect to a scheme we do not follow fails as an unsupported protocol.
      long status = 0;
      // The status tells the two cases apart. An HTTPS request answered with a 302 to an "http"
      // address has 302 recorded and becomes Redirect; a request whose own scheme is unsupported
      // has no such status and stays Request.
      if (code == CURLE_UNSUPPORTED_PROTOCOL &&
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 300 &&
          status <= 399)
        kind = HttpErrorKind::Redirect;
      std::string message = curl_easy_strerror(code);
      if (error_buffer[0]) message += ": " + std::string(error_buffer);
      return tl::unexpected(HttpError{kind, std::move(message)});
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    // A head the library read without a status in the HTTP range is no answer.
    if (out.status < 100 || out.status > 599)
      return tl::unexpected(
          HttpError{HttpErrorKind::Send, "invalid HTTP status " + std::to_string(out.status)});
    return out;
  }
};

// Names are compared without regard to case and the first match wins. on_header clears the list at
// each new status line, so after redirects this searches the last answer's headers.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// The moves and the destructor are defined here, where Impl is complete, because destroying the
// unique_ptr's object needs its full type. A client that has been moved from holds no Impl and
// must not be used until it is assigned again.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

TlsType HttpClient::tls_type() const {
  return impl_->kind;
}
bool HttpClient::accepts_invalid_certificates() const {
  return impl_->kind != TlsType::Plain && impl_->accept_invalid;
}
// The reference points into the Impl and is valid as long as that lives; the text is empty when no
// proxy was applied.
const std::string& HttpClient::proxy() const {
  return impl_->proxy_shown;
}

tl::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  return impl_->perform(request);
}

tl::expected<HttpResponse, HttpError> HttpClient::head(std::string_view url) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = std::string(url);
  return send(request);
}

tl::expected<HttpResponse, HttpError> HttpClient::get(std::string_view url) {
  HttpRequest request;
  request.url = std::string(url);
  return send(request);
}

// The fields are filled before setup because setup reads them. A proxy that is configured but
// unusable fails the whole build, so requests do not quietly go out without it.
tl::expected<HttpClient, HttpError> build_blocking_http_client(TlsType kind, bool accept_invalid,
                                                               const HttpClientSettings& settings) {
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->kind = kind;
  impl->accept_invalid = accept_invalid;
  impl->settings = settings;
  if (auto ready = impl->setup(); !ready) {
    VLOG_INFO(kTarget, "Failed to create a client: {}", ready.error().message);
    return tl::unexpected(ready.error());
  }

  auto configured = vumo_common::configured_proxy(static_cast<std::uint64_t>(settings.timeout.count()));
  // There are two layers: an empty outer value means that no proxy is configured, while an inner
  // error means that the configuration could not be used.
  if (configured) {
    if (!*configured) {
      const auto text = configured->error().text();
      VLOG_INFO(kTarget, "Failed to configure proxy: {}", text);
      return tl::unexpected(HttpError{HttpErrorKind::Setup, "Failed to configure proxy: " + text});
    }
    const auto& connector = **configured;
    ProxySetup setup;
    auto address = vumo_common::proxy_target_address(connector);
    if (!address) {
      VLOG_INFO(kTarget, "Failed to set up proxy: {}", address.error().text());
      return tl::unexpected(
          HttpError{HttpErrorKind::Setup, "Failed to set up proxy: " + address.error().text()});
    }
    setup.socks = connector.kind.is_socks5();
    setup.url = (connector.kind.is_http()    ? "http://"
                 : connector.kind.is_https() ? "https://"
                                             : "socks5://") +
                *address;
    setup.shown = setup.url;
    setup.credentials = connector.kind.credentials();
    if (auto applied = impl->apply_proxy(setup); !applied) {
      VLOG_INFO(kTarget, "Failed to set up proxy: {}", applied.error().message);
      return tl::unexpected(applied.error());
    }
  }
  return HttpClient(std::move(impl));
}

// Builds a client, probes the server with HEAD and, on a send failure, calls itself with the next
// setting. With Corels, nothing remembered and both accept values unset, the order is Corels,
// Corels accepting invalid certificates, NativeTls, then NativeTls accepting them. A client is
// returned even when the last probe fails, so success here does not prove that the server can be
// reached.
tl::expected<HttpClient, HttpError> create_http_client(std::string_view url, std::string_view cache_key,
                                                       TlsType kind, bool kind_is_cached,
                                                       AcceptInvalid accept_invalid,
                                                       AcceptInvalid initial_accept_invalid,
                                                       const HttpClientSettings& settings) {
  auto client = build_blocking_http_client(kind, accept_invalid.value_or(false), settings);
  if (!client) return client;
  // A remembered stack together with an explicit certificate choice leaves nothing to find out, so
  // the probe is skipped.
  if (kind_is_cached && initial_accept_invalid.has_value()) return client;

  const std::string key = redact_url(cache_key);
  const auto name = tls_type_name(kind);
  auto probe = client->head(url);
  // Any HTTP status passes the probe, since it is the connection that is being tested and not the
  // resource.
  if (probe) {
    VLOG_INFO(kTarget, "Successfully connected to server {} with {}", key, name);
    vumo_common::tls_cache_kind(cache_key, kind, accept_invalid.value_or(false));
    return client;
  }
  const auto& error = probe.error().message;
  // Other TLS settings would not help with a failure of this sort, so the client is returned as it
  // is and nothing is remembered.
  if (!probe.error().is_send_failure()) {
    VLOG_WARN(kTarget, "Failed to connect to server {} with {}, err: {}.", key, name, error);
    return client;
  }
  // This tests whether a choice was made, not its value: an explicit false skips the step just as
  // true does. That also ends the recursion, because the nested call passes true.
  if (kind == TlsType::NativeTls && !accept_invalid) {
    VLOG_WARN(kTarget, "Failed to connect to server {} with native-tls: {}, trying accept invalid cert", key,
              error);
    return create_http_client(url, cache_key, TlsType::NativeTls, kind_is_cached, true,
                              initial_accept_invalid, settings);
  }
  if (kind == TlsType::Corels && !accept_invalid) {
    VLOG_WARN(kTarget, "Failed to connect to server {} with corels-tls: {}, trying accept invalid cert", key,
              error);
    return create_http_client(url, cache_key, TlsType::Corels, kind_is_cached, true, initial_accept_invalid,
                              settings);
  }
  if (kind == TlsType::Corels && !kind_is_cached) {
    VLOG_WARN(kTarget, "Failed to connect to server {} with corels-tls: {}, trying native-tls", key, error);
    // Passes the caller's initial choice and not the current one, which may have become true on
    // the way, so NativeTls starts with the same certificate rule as the first attempt.
    return create_http_client(url, cache_key, TlsType::NativeTls, false, initial_accept_invalid,
                              initial_accept_invalid, settings);
  }
  VLOG_ERROR(kTarget, "Failed to connect to server {} with {}, err: {}.", key, name, error);
  return client;
}

// Passing false, where an unset value would allow the fallback, rules out the attempts that accept
// invalid certificates. What remains is Corels and then NativeTls, or no probe at all when the
// stack is remembered.
tl::expected<HttpClient, HttpError> create_strict_http_client(std::string_view url,
                                                              std::string_view cache_key, TlsType kind,
                                                              bool kind_is_cached,
                                                              const HttpClientSettings& settings) {
  return create_http_client(url, cache_key, kind, kind_is_cached, false, false, settings);
}

}  // namespace libvelmoran::vumos_http
