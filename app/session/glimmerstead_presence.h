// Presence of a fleet computer, judged by the account server's clock: each
// inventory answer carries the server's time, and between two answers a local
// monotonic stopwatch carries it on, so a wrong clock on this computer changes
// nothing and an online window that runs out shows without a new request.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace app::models {

class Clock;

enum class GlimmersteadStatus { online, offline, checking };

// "GlimmersteadStatus." and the value's name.
QString statusText(GlimmersteadStatus status);

class GlimmersteadPresence {
 public:
  // The stopwatch is the clock's monotonic reading from now on.
  explicit GlimmersteadPresence(const Clock& clock);

  // Takes the answer's `serverTime` (whole milliseconds, a fraction cut off),
  // or the local wall clock when it has none. Throws std::invalid_argument for
  // a `serverTime` that is no number, and changes nothing then.
  void received(const QJsonObject& inventory);
  // Every computer reads as checking until the next answer.
  void forget() { m_hasServerTime = false; }

  qint64 serverNow() const;
  qint64 elapsed() const;
  qint64 ageMilliseconds() const;
  bool hasServerTime() const { return m_hasServerTime; }

  // Whether the record says the computer is online at `t` (milliseconds since the epoch).
  static bool onlineAt(const QJsonObject& computer, qint64 t);
  // Online at the server's time of the last answer.
  bool reportedOnline(const QJsonObject& computer) const;
  GlimmersteadStatus status(const QJsonObject& computer) const;
  bool online(const QJsonObject& computer) const { return status(computer) == GlimmersteadStatus::online; }
  bool checking(const QJsonObject& computer) const {
    return status(computer) == GlimmersteadStatus::checking;
  }

 private:
  const Clock& m_clock;
  qint64 m_start;
  qint64 m_receivedAt = 0;
  qint64 m_serverTime = 0;
  bool m_hasServerTime = false;
};

// For each computer in order, its `id`, ":" and its status text, joined with "|".
QString statusSnapshot(const QJsonArray& computers, const GlimmersteadPresence& presence);

}  // namespace app::models
