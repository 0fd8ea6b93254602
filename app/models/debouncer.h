// A value whose action runs once it has rested for a delay: every change
// restarts the wait, so a burst of changes runs the action once, with the last
// value. Timers come from the window's clock, so tests move time by hand.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "models/clock.h"

namespace app::models {

template <class T>
class Debouncer {
 public:
  Debouncer(Clock& clock, std::chrono::milliseconds delay, std::function<void(T)> action, T initial = T{})
      : clock_(clock), delay_(delay), action_(std::move(action)), value_(std::move(initial)) {}
  ~Debouncer() { timer_.cancel(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  const T& value() const { return value_; }
  // Takes the value and restarts the wait, also when the value is unchanged.
  void setValue(T value) {
    value_ = std::move(value);
    timer_.cancel();
    timer_ = clock_.oneShot(delay_, [this] { action_(value_); });
  }
  bool pending() const { return timer_.active(); }
  void cancel() { timer_.cancel(); }

 private:
  Clock& clock_;
  std::chrono::milliseconds delay_;
  std::function<void(T)> action_;
  T value_;
  Timer timer_;
};

}  // namespace app::models
