// The proxy setting in effect: forced by the custom client, else stored in the
// service settings, else the custom client's default.
#pragma once

#include <optional>
#include <string_view>

#include <vumo_common/config/records.h>
#include <vumo_common/config/settings.h>

namespace vumo_common::config {

std::optional<Socks5Server> config_get_socks();
// Stores the setting (none removes it) unless the proxy is forced; a value the
// defaults already give is not stored.
void config_set_socks(std::optional<Socks5Server> socks);

// The record that the map's "proxy-url", "proxy-username" and "proxy-password" describe.
std::optional<Socks5Server> socks_from_settings(const SettingsMap& map);
bool socks_matches_default(std::string_view key, std::string_view text);

}  // namespace vumo_common::config
