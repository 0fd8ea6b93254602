/*
 * Decides on a 300 ms cycle when the shown ids go to the query callback. m_queried holds the set
 * last handled: while it differs from m_shown the cycle waits for stillness, and once they match
 * it repeats by period. stop is final, since start and cycle both return once it has run.
 */
#include "features/home/model/peers_online.h"

namespace app::models {

OnlineQueryLoop::OnlineQueryLoop(Clock& clock, Query query)
    : m_clock(clock), m_query(std::move(query)), m_shownChangedAt(clock.now()), m_queriedAt(clock.now()) {}

OnlineQueryLoop::~OnlineQueryLoop() {
  stop();
}

void OnlineQueryLoop::start(bool publicServer) {
  if (m_stopped) return;
  m_public = publicServer;
  if (!publicServer) m_period = std::chrono::seconds(6);
  cycle();
}

void OnlineQueryLoop::stop() {
  m_stopped = true;
  m_next.cancel();
}

void OnlineQueryLoop::setShown(const QString& id, bool visible) {
  if (visible)
    m_shown.insert(id);
  else
    m_shown.remove(id);
  m_shownChangedAt = m_clock.now();
}

void OnlineQueryLoop::loaded(const QStringList& ids) {
  m_shown = QSet<QString>(ids.begin(), ids.end());
  queryOnlines(Kind::load);
}

void OnlineQueryLoop::setWindowFocused(bool focused) {
  m_focused = focused;
  // Without focus the count sits at its limit; regaining focus grants three more periodic queries
  // on the public server.
  m_periodic = focused ? 0 : 3;
}

// A change query dates m_queriedAt back a whole period, so with focus the next cycle already sends
// the first periodic one.
void OnlineQueryLoop::queryOnlines(Kind kind) {
  if (!m_shown.isEmpty()) {
    m_query(QStringList(m_shown.begin(), m_shown.end()));
    m_periodic = 0;
  }
  m_queried = m_shown;
  if (kind == Kind::load)
    m_shownChangedAt = m_clock.now();
  else
    m_queriedAt = m_clock.now().addMSecs(-m_period.count());
}

void OnlineQueryLoop::cycle() {
  if (m_stopped) return;
  const QDateTime now = m_clock.now();
  if (m_shown == m_queried) {
    if (m_focused && (m_periodic < 3 || !m_public) && m_queriedAt.msecsTo(now) >= m_period.count() &&
        !m_shown.isEmpty()) {
      m_query(QStringList(m_shown.begin(), m_shown.end()));
      m_queriedAt = now;
      ++m_periodic;
    }
  } else if (m_shownChangedAt.msecsTo(now) > 1000) {
    queryOnlines(Kind::change);
  }
  m_next = m_clock.oneShot(kCycle, [this] { cycle(); });
}

}  // namespace app::models
