// What follows a change of settings: the values that matter to the network
// are taken before the change and compared after it, and what changed is
// restarted (the rendezvous mediator, the audio service, the TLS memory, the
// voice-call input). A change of connection mode restarts the network probes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace libvelmoran::server {

struct NetworkSettingsSnapshot {
  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
};

NetworkSettingsSnapshot network_settings_snapshot();
void handle_network_settings_change(NetworkSettingsSnapshot before);

// Restarts the network probes when the connection mode is no longer what it
// was (direct_network_in_use before the change).
void check_direct_network_change(bool was_direct);

// What a change of connection mode starts: the service's network probes,
// unless something else is put in their place.
void set_network_probe_starter(std::function<void()> start);

}  // namespace libvelmoran::server
