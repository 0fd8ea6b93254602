/*
 * Keeps connection times per rendezvous server in one process-wide table and turns them, with the
 * configured options, into the server to use. Each measurement passed to update_server_latency
 * enters the table, and the fastest positive one is written to the stored settings.
 * get_rendezvous_server later reads that stored choice, not the table, so clearing the
 * measurements leaves the choice in place.
 */
#include "rendezvous_servers.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/server_address.h>

namespace vumo_common {
namespace {

struct LatencyTable {
  std::mutex mutex;
  std::map<std::string, std::int64_t> latencies;
};

// The function-local static is built on the first call, and the language makes that construction
// thread-safe; access to the map afterwards needs the table's mutex.
LatencyTable& latency_table() {
  static LatencyTable table;
  return table;
}

std::string table_text(const std::map<std::string, std::int64_t>& latencies) {
  std::string text = "{";
  for (const auto& [server, latency] : latencies) {
    if (text.size() > 1) text += ", ";
    text += "\"" + server + "\": " + std::to_string(latency);
  }
  return text + "}";
}

}  // namespace

std::string_view default_rendezvous_host() {
  return "rendezvous.glimmerstead.example";
}

std::vector<std::string> get_rendezvous_servers() {
  if (auto custom = config::config_get_option("custom-rendezvous-server"); !custom.empty()) return {custom};
  std::vector<std::string> servers;
  if (config::config_get_service().serial > 3) {
    // The string_views below point into this string, so it has to outlive the loop.
    const std::string list = config::config_get_option("rendezvous-servers");
    std::string_view rest = list;
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      // Pieces without a full stop are dropped, empty ones included: "a.example,,localhost" yields
      // only "a.example".
      if (piece.find('.') != std::string_view::npos) servers.emplace_back(piece);
      // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
      // loop would never end.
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

void update_server_latency(const std::string& server, std::int64_t latency) {
  auto& table = latency_table();
  {
    std::lock_guard lock(table.mutex);
    table.latencies.insert_or_assign(server, latency);
  }
  std::string fastest;
  {
    std::lock_guard lock(table.mutex);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (const auto& [candidate, measured] : table.latencies) {
      // Skips 0 and -1, which are not usable times. With a=1200, b=-1 and c=900 the result is c;
      // on a tie the name that sorts first stays.
      if (measured > 0 && measured < best) {
        best = measured;
        fastest = candidate;
      }
    }
  }
  if (fastest.empty()) return;
  // The table's mutex is released by now because the callback may lock it again for the debug
  // text, and std::mutex is not recursive.
  config::modify_service([&](config::Config2& settings) {
    if (settings.rendezvous_server == fastest) return false;
    VLOG_DEBUG("vumo_common::config", "Update rendezvous_server in config to {}", fastest);
    if (log::enabled(log::Level::Debug, "vumo_common::config")) {
      std::lock_guard lock(table.mutex);
      VLOG_DEBUG("vumo_common::config", "{}", table_text(table.latencies));
    }
    settings.rendezvous_server = fastest;
    return true;
  });
}

std::int64_t largest_server_latency() {
  auto& table = latency_table();
  std::lock_guard lock(table.mutex);
  if (table.latencies.empty()) return 0;
  // Starting at the minimum rather than 0 lets a table holding only -1 report -1.
  std::int64_t largest = std::numeric_limits<std::int64_t>::min();
  for (const auto& [server, latency] : table.latencies) largest = std::max(largest, latency);
  return largest;
}

void clear_server_latencies() {
  auto& table = latency_table();
  std::lock_guard lock(table.mutex);
  table.latencies = {};
}

}  // namespace vumo_common
