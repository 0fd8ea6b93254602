// What the request handler asks of the audio service: a restart, and the input
// device for voice calls. The service runs no audio itself: the restart is a
// request that its audio side would act on, and the log line says it was made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace libvelmoran::server::audio_service {

inline constexpr std::string_view kLogTarget = "libvelmoran::server::audio_service";

void request_audio_restart();
bool audio_restart_requested();

// With force false a device is taken only when none is stored yet; a change
// of device asks for an audio restart.
void set_voice_call_input(std::optional<std::string> device, bool force);
std::optional<std::string> get_voice_call_input();

}  // namespace libvelmoran::server::audio_service
