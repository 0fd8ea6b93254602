// Which rendezvous servers are configured, and which one to use now.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vumo_common {

// The built-in default rendezvous host, a build setting (no port).
std::string_view default_rendezvous_host();

// The option "custom-rendezvous-server" alone when set; else, while the stored
// serial is above 3, the pieces of the option "rendezvous-servers" that hold a
// full stop; else the built-in list. Never empty.
std::vector<std::string> get_rendezvous_servers();
// The custom server, else the stored choice, else the first configured server,
// with ":21116" added unless the text holds a colon already.
std::string get_rendezvous_server();

// Records a measured connection time in microseconds (-1: the server could not
// be reached, 0: unusable) and makes the fastest measured server the stored
// choice when it is not already.
void update_server_latency(const std::string& server, std::int64_t latency);
// Forgets every measurement, so that the next test run starts afresh.
void clear_server_latencies();
// The largest measurement taken (-1 when every server was unreachable), 0
// when there is none.
std::int64_t largest_server_latency();

}  // namespace vumo_common
