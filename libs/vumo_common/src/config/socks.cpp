/*
 * The proxy is looked up in the forced, stored and default sources, and the first source that has
 * one supplies the whole record, so fields are never mixed between sources. Changes go through
 * modify_service, whose callback returns whether it altered the record.
 */
#include <vumo_common/config/socks.h>

#include <vumo_common/config/service_settings.h>

namespace vumo_common::config {

std::optional<Socks5Server> socks_from_settings(const SettingsMap& map) {
  auto proxy = map.get("proxy-url");
  // A map with a user name or password but no "proxy-url" counts as having no proxy.
  if (!proxy) return std::nullopt;
  return Socks5Server{std::move(*proxy), map.get("proxy-username").value_or(std::string()),
                      map.get("proxy-password").value_or(std::string())};
}

bool socks_matches_default(std::string_view key, std::string_view text) {
  return default_settings().holds(key, text);
}

std::optional<Socks5Server> config_get_socks() {
  if (auto forced = socks_from_settings(override_settings())) return forced;
  if (auto stored = config_get_service().socks) return stored;
  return socks_from_settings(default_settings());
}

void config_set_socks(std::optional<Socks5Server> socks) {
  if (override_settings().contains("proxy-url")) return;
  modify_service([&](Config2& record) {
    // A stored proxy is replaced without a look at the defaults; storing none lets the defaults
    // show through again.
    if (record.socks) {
      if (socks == record.socks) return false;
      record.socks = std::move(socks);
      return true;
    }
    if (!socks) return false;
    if (socks_matches_default("proxy-url", socks->proxy) &&
        socks_matches_default("proxy-username", socks->username) &&
        socks_matches_default("proxy-password", socks->password)) {
      return false;
    }
    record.socks = std::move(socks);
    return true;
  });
}

}  // namespace vumo_common::config
