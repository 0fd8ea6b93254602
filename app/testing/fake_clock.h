// A clock that tests move by hand.
#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.h"

namespace app::models {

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
