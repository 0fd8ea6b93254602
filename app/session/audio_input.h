// The sound inputs of this computer and the one in use: for sessions in
// general (the option "audio-input") or for voice calls (asked with whether
// the connection manager asks). An empty stored value means the default input,
// "System Sound" when the core can capture what plays, else none.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

namespace app {
class WindowContext;
}

namespace app::models {

struct AudioInputs {
  // "System Sound" (translated) first when the core can capture what plays.
  QStringList devices;
  QString current;
  // The device stored as the empty text.
  QString defaultDevice;
};

struct AudioInput {
  // The choice of the connection manager's window (passed to the voice-call device calls).
  bool isCm = false;
  // The voice-call input device; otherwise the general "audio-input" option.
  bool isVoiceCall = false;

  static QString getDefault(WindowContext& ctx);
  // The stored value.
  static QCoro::Task<QString> getAudioInput(WindowContext& ctx, bool isCm, bool isVoiceCall);
  // The stored value, or the default when it is empty.
  static QCoro::Task<QString> getValue(WindowContext& ctx, bool isCm, bool isVoiceCall);
  static QCoro::Task<AudioInputs> getDevicesInfo(WindowContext& ctx, bool isCm, bool isVoiceCall);
  // The default is stored as the empty text.
  static QCoro::Task<void> setDevice(WindowContext& ctx, const QString& device, bool isCm, bool isVoiceCall);
};

// The voice call's inputs on the controlling side.
QCoro::Task<AudioInputs> voiceCallInputs(WindowContext& ctx);
QCoro::Task<void> setVoiceCallInput(WindowContext& ctx, QString device);

}  // namespace app::models
