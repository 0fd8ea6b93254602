/*
 * Remembers, for the life of the process, which TLS kind worked for a server and whether
 * certificate checks had to be waived. Two maps hold this, both keyed by url_authority and each
 * behind its own lock, so URLs that differ only in path share an entry. tls_cache_kind writes
 * both, the two lookups read one each, and reset_tls_cache empties them.
 */
#include "tls.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/url.h>

namespace vumo_common {
namespace {

constexpr std::string_view kTarget = "vumo_common::tls";

// Lookups take the mutex shared, so they can run side by side; writers take it exclusively.
template <class V>
struct LockedMap {
  std::shared_mutex mutex;
  std::map<std::string, V, std::less<>> values;
};

// The function-local static is built on first use, and the language makes that initialization
// happen once even when threads race.
LockedMap<TlsType>& kind_map() {
  static LockedMap<TlsType> map;
  return map;
}

LockedMap<bool>& leniency_map() {
  static LockedMap<bool> map;
  return map;
}

}  // namespace

bool is_plain_url(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && (parsed->scheme == "ws" || parsed->scheme == "http");
}

std::string_view tls_type_name(TlsType kind) {
  switch (kind) {
    case TlsType::Plain:
      return "Plain";
    case TlsType::NativeTls:
      return "NativeTls";
    case TlsType::Corels:
      return "Corels";
  }
  return "Plain";
}

std::string url_authority(std::string_view url) {
  // A bare authority ("host:port") reads as one: as a URL it would be a scheme.
  auto parsed =
      url.find("://") == std::string_view::npos ? parse_url("https://" + std::string(url)) : parse_url(url);
  if (!parsed || parsed->host.empty()) return {};
  return parsed->port ? parsed->host + ":" + std::to_string(*parsed->port) : parsed->host;
}

std::optional<TlsType> tls_cached_kind(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  const auto key = url_authority(url);
  if (key.empty()) return std::nullopt;
  auto& map = kind_map();
  std::shared_lock lock(map.mutex);
  if (auto it = map.values.find(key); it != map.values.end()) return it->second;
  return std::nullopt;
}

AcceptInvalid tls_insecure_fallback_allowed(std::string_view url) {
  // Tested before the map, so a recorded true has no effect once the option is off.
  if (config::config_get_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain_url(url)) return false;
  const auto key = url_authority(url);
  if (key.empty()) return std::nullopt;
  auto& map = leniency_map();
  std::shared_lock lock(map.mutex);
  if (auto it = map.values.find(key); it != map.values.end()) return it->second;
  return std::nullopt;
}

void tls_cache_kind(std::string_view url, TlsType kind, bool accept_invalid) {
  if (is_plain_url(url)) return;
  const auto key = url_authority(url);
  if (key.empty()) return;
  // Leniency is remembered only where the user allowed the insecure fallback.
  if (accept_invalid && config::config_get_option("allow-insecure-tls-fallback") != "Y") {
    VLOG_DEBUG(kTarget, "Not remembering {} for {}: it only worked without certificate checks",
               tls_type_name(kind), key);
    return;
  }
  {
    auto& map = kind_map();
    std::unique_lock lock(map.mutex);
    map.values.insert_or_assign(key, kind);
  }
  {
    auto& map = leniency_map();
    std::unique_lock lock(map.mutex);
    // A connection that verified stores false, which replaces "unset" in later lookups and so
    // rules out a lenient retry for that server until the entry is overwritten or cleared.
    map.values.insert_or_assign(key, accept_invalid);
  }
}

// Each lock is released before the next is taken, here and in tls_cache_kind, so the two maps need
// no lock order.
void reset_tls_cache() {
  {
    auto& map = kind_map();
    std::unique_lock lock(map.mutex);
    map.values.clear();
  }
  {
    auto& map = leniency_map();
    std::unique_lock lock(map.mutex);
    map.values.clear();
  }
}

}  // namespace vumo_common
