// A value whose action runs once it has rested for a delay: every change
// restarts the wait, so a burst of changes runs the action once, with the last
// value. Timers come from the window's clock, so tests move time by hand.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "core/clock.h"

namespace app::models {

template <class T>
class Debouncer {
 public:
  Debouncer(Clock& clock, std::chrono::milliseconds delay, std::function<void(T)> action, T initial = T{})
      : m_clock(clock), m_delay(delay), m_action(std::move(action)), m_value(std::move(initial)) {}
  ~Debouncer() { m_timer.cancel(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  const T& value() const { return m_value; }
  // Takes the value and restarts the wait, also when the value is unchanged.
  void setValue(T value) {
    m_value = std::move(value);
    m_timer.cancel();
    m_timer = m_clock.oneShot(m_delay, [this] { m_action(m_value); });
  }
  bool pending() const { return m_timer.active(); }
  void cancel() { m_timer.cancel(); }

 private:
  Clock& m_clock;
  std::chrono::milliseconds m_delay;
  std::function<void(T)> m_action;
  T m_value;
  Timer m_timer;
};

}  // namespace app::models
