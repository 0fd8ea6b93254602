#include "session/audio_input.h"

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "kit/translate.h"

namespace app::models {

namespace {

QString defaultInput(WindowContext& ctx) {
  return ctx.bind().mainAudioSupportLoopback() ? common::translate(ctx, QStringLiteral("System Sound"))
                                               : QString();
}

}  // namespace

QCoro::Task<AudioInputs> voiceCallInputs(WindowContext& ctx) {
  AudioInputs out;
  out.defaultDevice = defaultInput(ctx);
  QStringList devices = co_await ctx.bind().mainGetSoundInputs();
  if (!out.defaultDevice.isEmpty()) devices.prepend(out.defaultDevice);
  out.devices = devices;
  const QString stored = co_await ctx.bind().getVoiceCallInputDevice(false);
  out.current = stored.isEmpty() ? out.defaultDevice : stored;
  co_return out;
}

QCoro::Task<void> setVoiceCallInput(WindowContext& ctx, QString device) {
  const QString stored = device == defaultInput(ctx) ? QString() : device;
  co_await ctx.bind().setVoiceCallInputDevice(false, stored);
}

}  // namespace app::models
