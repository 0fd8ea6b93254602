/*
 * Finds out which settings differ after a change and asks for a restart of the parts that depend
 * on them. The caller takes a snapshot before writing and hands it back afterwards; the handler
 * then reads the current values itself, so a snapshot taken after the write would show no
 * difference. Connection mode is followed separately, by comparing a flag taken beforehand and
 * running a replaceable callback from process-wide state under a mutex.
 */
#include <libvelmoran/server/network_settings.h>

#include <mutex>

#include <libvelmoran/common/nat_test.h>
#include <libvelmoran/server/audio_service.h>
#include <libvelmoran/server/connection.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/tls.h>

namespace libvelmoran::server {

namespace {

namespace config = vumo_common::config;

struct ProbeStarter {
  std::mutex mutex;
  std::function<void()> start = common::restart_network_probes;
};

ProbeStarter& probe_starter() {
  static ProbeStarter starter;
  return starter;
}

// Whether the mediator must reconnect: a changed TLS fallback (the TLS memory
// is emptied first) or a changed server, transport or service switch.
bool mediator_settings_changed(const NetworkSettingsSnapshot& before) {
  // Emptying the cache makes this more than a test, so call it once per change. One difference is
  // enough, so the rest can be skipped.
  if (before.allow_insecure_tls_fallback != config::config_get_option("allow-insecure-tls-fallback")) {
    vumo_common::reset_tls_cache();
    return true;
  }
  return before.stop_service != config::config_get_option("stop-service") ||
         before.rendezvous_servers != vumo_common::get_rendezvous_servers() ||
         before.allow_websocket != config::config_get_option("allow-websocket") ||
         before.disable_udp != config::config_get_option("disable-udp") ||
         before.api_server != config::config_get_option("api-server");
}

}  // namespace

NetworkSettingsSnapshot network_settings_snapshot() {
  // Filled by position: the order must match the struct's fields, and two swapped strings would
  // still compile.
  return {config::config_get_option("stop-service"),
          vumo_common::get_rendezvous_servers(),
          config::config_get_option("audio-input"),
          config::config_get_option("voice-call-input"),
          config::config_get_option("allow-websocket"),
          config::config_get_option("disable-udp"),
          config::config_get_option("allow-insecure-tls-fallback"),
          config::config_get_option("api-server")};
}

void handle_network_settings_change(NetworkSettingsSnapshot before) {
  if (mediator_settings_changed(before)) connection::request_mediator_restart();
  if (before.audio_input != config::config_get_option("audio-input")) audio_service::request_audio_restart();
  if (before.voice_call_input != config::config_get_option("voice-call-input"))
    audio_service::set_voice_call_input(config::config_get_option("voice-call-input"), true);
}

void check_direct_network_change(bool was_direct) {
  if (common::direct_network_in_use() == was_direct) return;
  std::function<void()> start;
  {
    // Copied under the lock and called outside it, so a callback may itself replace the starter
    // without deadlock.
    std::lock_guard lock(probe_starter().mutex);
    start = probe_starter().start;
  }
  if (start) start();
}

void set_network_probe_starter(std::function<void()> start) {
  std::lock_guard lock(probe_starter().mutex);
  probe_starter().start = std::move(start);
}

}  // namespace libvelmoran::server
