// Time as the session models see it: the local time and one-shot timers that
// fire on the window's thread. Tests give a clock they move by hand
// (testing/fake_clock.h).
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

}  // namespace app::models
