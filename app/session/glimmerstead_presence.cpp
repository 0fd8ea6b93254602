#include "session/glimmerstead_presence.h"

namespace app::models {

bool GlimmersteadPresence::onlineAt(const QJsonObject& computer, qint64 t) {
  if (computer.value(QLatin1String("paused")) == QJsonValue(true)) return false;
  const QJsonValue revoked = computer.value(QLatin1String("revoked"));
  if (!revoked.isDouble() || revoked.toDouble() != 0) return false;
  // Only an explicit false decides; an absent flag leaves it to the time limit.
  if (computer.value(QLatin1String("online")) == QJsonValue(false)) return false;
  const QJsonValue until = computer.value(QLatin1String("onlineUntil"));
  QJsonValue limit = until;
  if (until.isNull() || until.isUndefined()) {
    const QJsonValue lastSeen = computer.value(QLatin1String("lastSeen"));
    limit = lastSeen.isDouble() ? QJsonValue(lastSeen.toDouble() + 75000) : QJsonValue();
  }
  return limit.isDouble() && static_cast<double>(t) < limit.toDouble();
}

}  // namespace app::models
