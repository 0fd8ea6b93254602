#include "tls.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>

namespace vumo_common {
namespace {

constexpr std::string_view kTarget = "vumo_common::tls";

template <class V>
struct LockedMap {
  std::shared_mutex mutex;
  std::map<std::string, V, std::less<>> values;
};

LockedMap<TlsType>& kind_map() {
  static LockedMap<TlsType> map;
  return map;
}

LockedMap<bool>& leniency_map() {
  static LockedMap<bool> map;
  return map;
}

bool is_plain_url(std::string_view url) {
  return url.starts_with("ws://") || url.starts_with("http://");
}

}  // namespace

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
  std::string_view rest = url;
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos)
    rest.remove_prefix(scheme_end + 3);
  if (auto at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest.substr(0, rest.find_first_of("/?")));
}

std::optional<TlsType> tls_cached_kind(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  const auto key = url_authority(url);
  auto& map = kind_map();
  std::shared_lock lock(map.mutex);
  if (auto it = map.values.find(key); it != map.values.end()) return it->second;
  return std::nullopt;
}

AcceptInvalid tls_insecure_fallback_allowed(std::string_view url) {
  if (config::config_get_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain_url(url)) return false;
  const auto key = url_authority(url);
  auto& map = leniency_map();
  std::shared_lock lock(map.mutex);
  if (auto it = map.values.find(key); it != map.values.end()) return it->second;
  return std::nullopt;
}

void tls_cache_kind(std::string_view url, TlsType kind, bool accept_invalid) {
  if (is_plain_url(url)) return;
  const auto key = url_authority(url);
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
    map.values.insert_or_assign(key, accept_invalid);
  }
}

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
