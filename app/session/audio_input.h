// The sound inputs a voice call can take on the controlling side, and the one
// it takes now.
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

QCoro::Task<AudioInputs> voiceCallInputs(WindowContext& ctx);
// Stores the device the call takes; the default is stored as the empty text.
QCoro::Task<void> setVoiceCallInput(WindowContext& ctx, QString device);

}  // namespace app::models
