#include "rendezvous_servers.h"

#include <vumo_common/config/service_settings.h>
#include <vumo_common/server_address.h>

namespace vumo_common {

std::string_view default_rendezvous_host() {
  return "rendezvous.glimmerstead.example";
}

std::vector<std::string> get_rendezvous_servers() {
  if (auto custom = config::config_get_option("custom-rendezvous-server"); !custom.empty()) return {custom};
  std::vector<std::string> servers;
  if (config::config_get_service().serial > 3) {
    const std::string list = config::config_get_option("rendezvous-servers");
    std::string_view rest = list;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (piece.find('.') != std::string_view::npos) servers.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (servers.empty()) servers.emplace_back(default_rendezvous_host());
  return servers;
}

std::string get_rendezvous_server() {
  std::string server = config::config_get_option("custom-rendezvous-server");
  if (server.empty()) server = config::config_get_service().rendezvous_server;
  if (server.empty()) server = get_rendezvous_servers().front();
  if (server.find(':') != std::string::npos) return server;
  return server + ":" + std::to_string(kRendezvousPort);
}

}  // namespace vumo_common
