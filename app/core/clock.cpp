/*
 * Puts the real clock and its one-shot timers on Qt. SystemClock::oneShot wraps a QTimer in a
 * state object shared by the copies of the returned Timer, and the end of that state stops the
 * timer.
 */
#include "core/clock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace app::models {

namespace {

class QtTimerState : public Timer::State {
 public:
  QtTimerState(std::chrono::milliseconds delay, std::function<void()> fire) : m_timer(new QTimer) {
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [fire = std::move(fire)] { fire(); });
    m_timer->start(delay);
  }
  ~QtTimerState() override {
    // Deleted later, so stopped now: a timer whose last handle went must not fire.
    if (m_timer) {
      m_timer->stop();
      // The last handle may be dropped by `fire` itself, inside the timer's own timeout signal, so
      // the timer must outlive that call.
      m_timer->deleteLater();
    }
  }
  void cancel() override {
    if (m_timer) m_timer->stop();
  }
  bool active() const override { return m_timer && m_timer->isActive(); }

 private:
  QPointer<QTimer> m_timer;
};

}  // namespace

qint64 SystemClock::steadyMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Timer SystemClock::oneShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  return Timer(std::make_shared<QtTimerState>(delay, std::move(fire)));
}

}  // namespace app::models
