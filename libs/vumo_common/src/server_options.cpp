/*
 * Answers option queries for request handling, adding defaults that depend on which rendezvous
 * server is in use, and provides a coroutine pause. Service options come from a process-wide copy
 * guarded by a mutex and filled on first use, while local options are read afresh at each call.
 */
#include "server_options.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vumo_common/config/local_config.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/url.h>

namespace vumo_common {
namespace {

struct CachedOptions {
  std::mutex mutex;
  // Empty means not read yet, which differs from a map that was read and has no entries.
  std::optional<config::OptionMap> options;
};

CachedOptions& cached_options() {
  static CachedOptions cache;
  return cache;
}

// Folds A to Z only, so the result does not depend on the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view public_server_domain() {
  return "glimmerstead.example";
}

bool is_public_server_host(std::string_view host_or_url) {
  std::string text(host_or_url);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = parse_url(text);
  if (!url || url->host_kind != UrlHostKind::Domain) return false;
  std::string_view host = url->host;
  // A fully qualified name ("example.com.") is the same host.
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view domain = public_server_domain();
  if (ascii_iequal(host, domain)) return true;
  // The dot in front of the suffix is required: "a.glimmerstead.example" matches,
  // "aglimmerstead.example" does not. The size test comes first so that the index is valid.
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' &&
         ascii_iequal(host.substr(host.size() - domain.size()), domain);
}

std::string get_cached_option(std::string_view key) {
  auto& cache = cached_options();
  std::lock_guard lock(cache.mutex);
  // Filled under the lock, so threads arriving together at the first call cause one read.
  if (!cache.options) cache.options = config::config_get_options();
  auto found = cache.options->find(std::string(key));
  return found == cache.options->end() ? std::string() : found->second;
}

void detail::reset_cached_options() {
  auto& cache = cached_options();
  std::lock_guard lock(cache.mutex);
  cache.options.reset();
}

std::string get_option_with_server_defaults(std::string_view key) {
  std::string value = config::local_config_get_option(key);
  if (key == "lang") return value == "pt" || value == "br" ? "pt-br" : value;
  // The server lookup stands last, so it runs only for these three keys and only when they are
  // unset.
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty() &&
      !is_public_server_host(get_rendezvous_server())) {
    return "N";
  }
  return value;
}

boost::asio::awaitable<void> sleep_seconds(float seconds) {
  constexpr double kLongest = 946080000.0;  // 30 years of 365 days
  // The cap keeps the conversion in range: 946080000 s is about 9.5e17 ns, below the signed 64-bit
  // limit of about 9.2e18.
  const double capped = std::min(static_cast<double>(seconds), kLongest);
  const auto wait = std::chrono::nanoseconds(std::llround(std::max(capped, 0.0) * 1e9));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  // With as_tuple a cancelled wait arrives as a discarded error code, so the coroutine resumes
  // without an exception.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace vumo_common
