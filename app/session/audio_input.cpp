/*
 * Reads and stores the chosen sound input, either the general option or the voice-call device. The
 * default device is shown under its translated name but stored as empty text: getValue turns empty
 * into the name, and setDevice turns the name back into empty.
 */
#include "session/audio_input.h"

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/translate.h"

namespace app::models {

QString AudioInput::getDefault(WindowContext& ctx) {
  return ctx.bind().mainAudioSupportLoopback() ? common::translate(ctx, QStringLiteral("System Sound"))
                                               : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  if (isVoiceCall) co_return co_await ctx.bind().getVoiceCallInputDevice(isCm);
  co_return co_await ctx.bind().mainGetOption(QStringLiteral("audio-input"));
}

QCoro::Task<QString> AudioInput::getValue(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  const QString stored = co_await getAudioInput(ctx, isCm, isVoiceCall);
  co_return stored.isEmpty() ? getDefault(ctx) : stored;
}

QCoro::Task<AudioInputs> AudioInput::getDevicesInfo(WindowContext& ctx, bool isCm, bool isVoiceCall) {
  AudioInputs out;
  out.defaultDevice = getDefault(ctx);
  QStringList devices = co_await ctx.bind().mainGetSoundInputs();
  // Devices "Mic" and "Line" become "System Sound", "Mic", "Line"; without loopback the list stays
  // as the core gave it.
  if (!out.defaultDevice.isEmpty()) devices.prepend(out.defaultDevice);
  out.devices = devices;
  out.current = co_await getValue(ctx, isCm, isVoiceCall);
  co_return out;
}

QCoro::Task<void> AudioInput::setDevice(WindowContext& ctx, const QString& device, bool isCm,
                                        bool isVoiceCall) {
  // The bridge takes its arguments before it returns.
  const QString stored = device == getDefault(ctx) ? QString() : device;
  // Not a coroutine: it hands back the bridge's own task, so the device reference is not needed
  // after the return. The name must match getDefault exactly, translation included, to be stored
  // as empty.
  if (isVoiceCall) return ctx.bind().setVoiceCallInputDevice(isCm, stored);
  return ctx.bind().mainSetOption(QStringLiteral("audio-input"), stored);
}

QCoro::Task<AudioInputs> voiceCallInputs(WindowContext& ctx) {
  return AudioInput::getDevicesInfo(ctx, false, true);
}

QCoro::Task<void> setVoiceCallInput(WindowContext& ctx, QString device) {
  return AudioInput::setDevice(ctx, device, false, true);
}

}  // namespace app::models
