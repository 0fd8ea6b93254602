// Presence of a fleet computer, judged by the account server's clock.
#pragma once

#include <QJsonObject>
#include <QtGlobal>

namespace app::models {

struct GlimmersteadPresence {
  // Whether the computer record says it is online at `t` (milliseconds since the epoch).
  static bool onlineAt(const QJsonObject& computer, qint64 t);
};

}  // namespace app::models
