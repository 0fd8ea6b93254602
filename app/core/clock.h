// Time as the session models see it: the local time and one-shot timers that
// fire on the window's thread. Tests give a FakeClock and move it by hand.
#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace app::models {

// A pending one-shot timer. Cancelling (or dropping the last handle) keeps it
// from firing; handles are cheap to copy and share the same timer.
class Timer {
 public:
  struct State {
    virtual ~State() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  void cancel() {
    if (m_state) m_state->cancel();
  }
  bool active() const { return m_state && m_state->active(); }

 private:
  std::shared_ptr<State> m_state;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
  // A monotonic reading in milliseconds, for measuring spans the wall clock
  // must not disturb; a fake clock's own time.
  virtual qint64 steadyMilliseconds() const { return now().toMSecsSinceEpoch(); }
  // Runs `fire` once after `delay` unless the timer is cancelled first.
  virtual Timer oneShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// The real time, with Qt timers of the calling thread.
class SystemClock : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  qint64 steadyMilliseconds() const override;
  Timer oneShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
};

// A clock that moves only when told: timers fire inside advance, in the order
// of their due times.
class FakeClock : public Clock {
 public:
  explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
  ~FakeClock() override;

  QDateTime now() const override;
  Timer oneShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  // Moves the time on, firing every timer that falls due on the way.
  void advance(std::chrono::milliseconds by);
  // Timers still waiting.
  int pending() const;
  // Delays of the timers still waiting, from now, soonest first.
  std::vector<std::chrono::milliseconds> pendingDelays() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

}  // namespace app::models
