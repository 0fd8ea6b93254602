/*
 * Holds two process-wide values: a restart flag and the voice call input device, where storing a
 * different device also raises the flag. Nothing here lowers the flag, so it stays set after the
 * first request.
 */
#include <libvelmoran/server/audio_service.h>

#include <atomic>
#include <mutex>

#include <vumo_common/log.h>

namespace libvelmoran::server::audio_service {

namespace {

std::atomic<bool>& restart_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct VoiceCallInput {
  std::mutex mutex;
  std::optional<std::string> device;
};

VoiceCallInput& voice_call_input() {
  static VoiceCallInput input;
  return input;
}

}  // namespace

void request_audio_restart() {
  VLOG_INFO(kLogTarget, "restart the audio service, freezing now...");
  restart_flag().store(true, std::memory_order_release);
}

bool audio_restart_requested() {
  return restart_flag().load(std::memory_order_acquire);
}

void set_voice_call_input(std::optional<std::string> device, bool force) {
  VoiceCallInput& input = voice_call_input();
  {
    std::lock_guard lock(input.mutex);
    if (!force && input.device) return;
    // Storing "A" over "A" asks for no restart, even with force. An empty device with force clears
    // the stored one and does ask.
    if (input.device == device) return;
    input.device = std::move(device);
  }
  request_audio_restart();
}

std::optional<std::string> get_voice_call_input() {
  VoiceCallInput& input = voice_call_input();
  std::lock_guard lock(input.mutex);
  return input.device;
}

}  // namespace libvelmoran::server::audio_service
