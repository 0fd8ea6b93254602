#include "core/periodic.h"

namespace app::models {

PeriodicTimer::PeriodicTimer(Clock& clock, std::chrono::milliseconds period, std::function<void()> tick)
    : m_clock(clock), m_period(period), m_tick(std::move(tick)) {
  schedule(std::chrono::milliseconds(0));
}

PeriodicTimer::~PeriodicTimer() {
  cancel();
}

void PeriodicTimer::cancel() {
  m_timer.cancel();
  m_timer = Timer();
}

void PeriodicTimer::schedule(std::chrono::milliseconds delay) {
  m_timer = m_clock.oneShot(delay, [this] {
    // The next run is due before this one starts: work that removes the
    // timer's owner cancels it again.
    auto tick = m_tick;
    schedule(m_period);
    tick();
  });
}

}  // namespace app::models
