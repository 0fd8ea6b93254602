// An answer that arrives on a later turn of the GUI thread's event loop and is
// awaited by one coroutine. The first answer wins; later ones are dropped.
#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace runner {

template <typename T>
class Pending {
 public:
  Pending() : state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return state_->value.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
  T await_resume() { return std::move(*state_->value); }

  // Resumes the waiter inline: call it from its own turn of the event loop.
  void resolve(T value) const {
    if (state_->value) return;
    state_->value = std::move(value);
    if (auto waiter = std::exchange(state_->waiter, {}); waiter && !state_->abandoned) waiter.resume();
  }
  // The waiter's window is gone: it is never resumed (its frame is left
  // behind), so none of its code runs against a torn-down window.
  void abandon() const { state_->abandoned = true; }
  bool settled() const { return state_->value.has_value() || state_->abandoned; }

 private:
  struct State {
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    bool abandoned = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace runner
