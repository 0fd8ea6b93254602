// Awaiting a task that knows no scope (a network answer, a Qt signal) as a
// scoped wait: the task runs on to its end on its own, and its waiter is
// resumed by the answer or ended by the frame's scopes, whichever comes first.
// So a page that goes while its request is out is never resumed by the answer.
//
//   const QJsonObject me = co_await models::scoped(api->request("/api/me"));
#pragma once

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/call_scope.h"

namespace app::models {

namespace detail {

template <class T>
struct ScopedSlot {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  bool done = false;
  ScopedWaiter waiter;
};

struct AwaitSlot {
  ScopedWaiter& waiter;
  bool ready;
  bool await_ready() const noexcept { return ready; }
  bool await_suspend(std::coroutine_handle<> frame) { return waiter.suspend(frame); }
  void await_resume() { waiter.throwIfCancelled(); }
};

}  // namespace detail

template <class T>
QCoro::Task<T> scoped(QCoro::Task<T> task) {
  auto slot = std::make_shared<detail::ScopedSlot<T>>();
  // Runs on by itself when dropped; only the slot outlives the waiting frame.
  [](QCoro::Task<T> t, std::shared_ptr<detail::ScopedSlot<T>> s) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>)
        co_await std::move(t);
      else
        s->value = co_await std::move(t);
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
    s->waiter.resume();
  }(std::move(task), slot);
  co_await detail::AwaitSlot{slot->waiter, slot->done};
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*slot->value);
}

}  // namespace app::models
