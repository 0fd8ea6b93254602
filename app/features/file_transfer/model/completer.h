// A result that comes later, awaited by any number of frames on the window's
// thread: the first completion or failure wins, later ones are ignored. Each
// wait is a scoped one: a scope of the waiting frame that ends ends the wait.
#pragma once

#include <qcoro/qcorotask.h>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/call_scope.h"

namespace app::models {

template <class T>
class Completer {
  struct Awaiter;
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool completed = false;
    std::vector<Awaiter*> waiting;
  };

  struct Awaiter {
    explicit Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
    // Moved only before it suspends.
    Awaiter(Awaiter&& other) noexcept : state(other.state) {}
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() { std::erase(state->waiting, this); }

    bool await_ready() const noexcept { return state->completed; }
    bool await_suspend(std::coroutine_handle<> h) {
      if (!waiter.suspend(h)) return false;
      state->waiting.push_back(this);
      return true;
    }
    T await_resume() {
      waiter.throwIfCancelled();
      if (state->error) std::rethrow_exception(state->error);
      return *state->value;
    }

    std::shared_ptr<State> state;
    ScopedWaiter waiter;
  };

 public:
  bool isCompleted() const { return m_state->completed; }
  void complete(T value) const {
    if (m_state->completed) return;
    m_state->value = std::move(value);
    finish();
  }
  void fail(std::exception_ptr error) const {
    if (m_state->completed) return;
    m_state->error = std::move(error);
    finish();
  }
  template <class E>
  void fail(E error) const {
    fail(std::make_exception_ptr(std::move(error)));
  }
  // For co_await: the value, or the failure thrown.
  Awaiter future() const { return Awaiter(m_state); }

 private:
  void finish() const {
    m_state->completed = true;
    // One at a time: a resumed frame may end the frame of another waiter, which
    // then leaves the list itself.
    const auto keep = m_state;
    while (!keep->waiting.empty()) {
      Awaiter* next = keep->waiting.front();
      keep->waiting.erase(keep->waiting.begin());
      next->waiter.resume();
    }
  }

  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A completion without a value.
using Signal = Completer<std::monostate>;

}  // namespace app::models
