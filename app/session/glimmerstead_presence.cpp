/*
 * Judges each computer from the last inventory answer and the time elapsed since. received pairs
 * the server's time with a stopwatch reading, and status tests a record's limit against that
 * stored time and then against the estimated present. A computer in service reads as checking
 * without a server time or once the answer is 15 seconds old; one out of service reads as offline
 * regardless.
 */
#include "session/glimmerstead_presence.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <stdexcept>

#include "core/clock.h"

namespace app::models {

namespace {

bool outOfService(const QJsonObject& computer) {
  if (computer.value(QLatin1String("paused")) == QJsonValue(true)) return true;
  const QJsonValue revoked = computer.value(QLatin1String("revoked"));
  // Being in service takes an explicit numeric 0: a missing or non-numeric `revoked` counts as
  // revoked.
  return !revoked.isDouble() || revoked.toDouble() != 0;
}

}  // namespace

QString statusText(GlimmersteadStatus status) {
  switch (status) {
    case GlimmersteadStatus::online:
      return QStringLiteral("GlimmersteadStatus.online");
    case GlimmersteadStatus::offline:
      return QStringLiteral("GlimmersteadStatus.offline");
    case GlimmersteadStatus::checking:
      break;
  }
  return QStringLiteral("GlimmersteadStatus.checking");
}

GlimmersteadPresence::GlimmersteadPresence(const Clock& clock)
    : m_clock(clock), m_start(clock.steadyMilliseconds()) {}

void GlimmersteadPresence::received(const QJsonObject& inventory) {
  const QJsonValue time = inventory.value(QLatin1String("serverTime"));
  qint64 serverTime = 0;
  if (time.isUndefined()) {
    serverTime = m_clock.now().toMSecsSinceEpoch();
  } else if (time.isDouble() && std::isfinite(time.toDouble())) {
    serverTime = static_cast<qint64>(std::trunc(time.toDouble()));
  } else {
    throw std::invalid_argument("serverTime is no number");
  }
  m_serverTime = serverTime;
  m_receivedAt = elapsed();
  m_hasServerTime = true;
}

qint64 GlimmersteadPresence::elapsed() const {
  return m_clock.steadyMilliseconds() - m_start;
}

qint64 GlimmersteadPresence::serverNow() const {
  // With a server time of 1000000 taken at stopwatch 2000, a reading of 7000 gives 1005000.
  return m_hasServerTime ? m_serverTime + (elapsed() - m_receivedAt) : m_serverTime;
}

qint64 GlimmersteadPresence::ageMilliseconds() const {
  return m_hasServerTime ? elapsed() - m_receivedAt : 0;
}

bool GlimmersteadPresence::onlineAt(const QJsonObject& computer, qint64 t) {
  if (outOfService(computer)) return false;
  // Only an explicit false decides; an absent flag leaves it to the time limit.
  if (computer.value(QLatin1String("online")) == QJsonValue(false)) return false;
  const QJsonValue until = computer.value(QLatin1String("onlineUntil"));
  QJsonValue limit = until;
  if (until.isNull() || until.isUndefined()) {
    const QJsonValue lastSeen = computer.value(QLatin1String("lastSeen"));
    // Without `onlineUntil` the limit is 75 seconds after `lastSeen`, so 1000000 gives 1075000. An
    // `onlineUntil` of another type, such as text, gets no such fallback and reads as not online.
    limit = lastSeen.isDouble() ? QJsonValue(lastSeen.toDouble() + 75000) : QJsonValue();
  }
  return limit.isDouble() && static_cast<double>(t) < limit.toDouble();
}

bool GlimmersteadPresence::reportedOnline(const QJsonObject& computer) const {
  return onlineAt(computer, m_serverTime);
}

GlimmersteadStatus GlimmersteadPresence::status(const QJsonObject& computer) const {
  if (outOfService(computer)) return GlimmersteadStatus::offline;
  if (!m_hasServerTime || ageMilliseconds() >= 15000) return GlimmersteadStatus::checking;
  // A record that was online in the answer but has since run out becomes checking, not offline.
  // With a limit 5000 ms past the server time, it is online at age 4999 and checking at 5000.
  if (reportedOnline(computer))
    return onlineAt(computer, serverNow()) ? GlimmersteadStatus::online : GlimmersteadStatus::checking;
  return GlimmersteadStatus::offline;
}

QString statusSnapshot(const QJsonArray& computers, const GlimmersteadPresence& presence) {
  QString out;
  bool first = true;
  for (const QJsonValue& v : computers) {
    const QJsonObject c = v.toObject();
    if (!first) out += QLatin1Char('|');
    first = false;
    // An id that is no text adds nothing, leaving the entry to start with its colon.
    out += c.value(QLatin1String("id")).toString();
    out += QLatin1Char(':');
    out += statusText(presence.status(c));
  }
  return out;
}

}  // namespace app::models
