// A timer that runs its work once on the next turn and then once per period, on
// the window's clock. Runs are not serialised: work that waits on the core may
// still be under way when the next run starts.
#pragma once

#include <chrono>
#include <functional>

#include "core/clock.h"

namespace app::models {

class PeriodicTimer {
 public:
  PeriodicTimer(Clock& clock, std::chrono::milliseconds period, std::function<void()> tick);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void cancel();

 private:
  void schedule(std::chrono::milliseconds delay);

  Clock& m_clock;
  std::chrono::milliseconds m_period;
  std::function<void()> m_tick;
  Timer m_timer;
};

}  // namespace app::models
