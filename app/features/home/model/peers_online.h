// Keeps the online dots of the cards on screen up to date: the ids shown are
// queried after a load, again once the shown set has been still for a second,
// and then every period while the window is active (on the public server at
// most three times until something resets the count).
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "core/clock.h"

namespace app::models {

class OnlineQueryLoop {
 public:
  using Query = std::function<void(const QStringList& ids)>;
  OnlineQueryLoop(Clock& clock, Query query);
  ~OnlineQueryLoop();
  OnlineQueryLoop(const OnlineQueryLoop&) = delete;
  OnlineQueryLoop& operator=(const OnlineQueryLoop&) = delete;

  // Starts the 300 ms cycle once the server kind is known.
  void start(bool publicServer);
  void stop();

  // A card came into view or left it.
  void setShown(const QString& id, bool visible);
  // After a load the shown set is every listed id, queried at once.
  void loaded(const QStringList& ids);
  void setWindowFocused(bool focused);

  const QSet<QString>& shownPeerIds() const { return m_shown; }
  std::chrono::milliseconds queryPeriod() const { return m_period; }
  int periodicQueries() const { return m_periodic; }

  static constexpr std::chrono::milliseconds kCycle{300};

 private:
  enum class Kind { load, change };
  void queryOnlines(Kind kind);
  void cycle();

  Clock& m_clock;
  Query m_query;
  QSet<QString> m_shown, m_queried;
  QDateTime m_shownChangedAt, m_queriedAt;
  int m_periodic = 0;
  bool m_public = true;
  std::chrono::milliseconds m_period{20000};
  bool m_focused = true;
  bool m_stopped = false;
  Timer m_next;
};

}  // namespace app::models
