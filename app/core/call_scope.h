// Pending work with an owner. An object that calls the core, starts a coroutine
// or arms a timer holds a CallScope as its LAST member and starts all of that
// through it. Members go in reverse order, so the scope goes first: every wait
// still pending completes with CallCancelled, each suspended frame unwinds while
// the owner's other members are still there, and no resumption, callback or
// timer of the scope runs afterwards.
//
//   m_scope.start([&] { return load(id); }, "FFI", "load");  // `[&]`: called inside start
//   m_scope.singleShot(500ms, [this] { refresh(); });
//   connect(button, &QPushButton::clicked, this, m_scope.callback([this] { ... }));
//
// A frame belongs to the scopes it was started in; it meets them again each time
// it suspends on a scoped wait (the bridge's answers, sleep(), dialogs, the
// runner's answers) and carries them across the resumption. Other awaitables
// (Qt signals, QCoro's timers) do not know the scope: await sleep() instead.
#pragma once

#include <QCoroTask>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace app {
class WindowContext;
}

namespace app::models {

// Thrown into a frame whose wait its scope ended. Deliberately not a
// std::exception: handlers of failures must not take it for one (and show an
// error for a window that is gone); the scope that started the frame swallows it.
struct CallCancelled {
  const char* what() const noexcept { return "call cancelled"; }
};

class ScopedWaiter;

// Told of every failure that ended a frame a scope started: the exception's
// type (none when unknown) and its text. One for the process; none at first.
using ScopeFailureHook = void (*)(const std::type_info* type, const char* text);
void setScopeFailureHook(ScopeFailureHook hook);

namespace detail {

struct ScopeState {
  std::vector<ScopedWaiter*> waits;
  std::vector<Timer> timers;
  int running = 0;
  // Bumped by every cancel: callbacks made before it stop working.
  unsigned generation = 0;
  bool cancelling = false;
  bool closed = false;

  bool refuses() const { return cancelling || closed; }
  void cancelAll();
  void keep(Timer timer);
};

// The scopes a running frame belongs to.
struct Context {
  std::vector<std::shared_ptr<ScopeState>> scopes;
  bool refuses() const;
};

std::shared_ptr<const Context> currentContext();
std::shared_ptr<const Context> contextOf(std::shared_ptr<ScopeState> state);
// `current` with `state` added (once).
std::shared_ptr<const Context> joined(const std::shared_ptr<const Context>& current,
                                      std::shared_ptr<ScopeState> state);

// Makes `context` the running frame's while it lives; never held across a suspension.
class ContextGuard {
 public:
  explicit ContextGuard(std::shared_ptr<const Context> context);
  ~ContextGuard();
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;

 private:
  std::shared_ptr<const Context> m_previous;
};

// Logs it, and tells the failure hook (the exception's type; none when unknown).
void logFailure(const char* component, const char* what, const char* error,
                const std::type_info* type = nullptr);

// Counts a started frame until it ends.
struct Running {
  std::shared_ptr<ScopeState> state;
  explicit Running(std::shared_ptr<ScopeState> s) : state(std::move(s)) { ++state->running; }
  ~Running() { --state->running; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

template <class Factory>
QCoro::Task<void> drive(Factory factory, std::shared_ptr<const Context> context,
                        std::shared_ptr<ScopeState> state, const char* component, const char* what) {
  Running running(std::move(state));
  try {
    auto task = [&] {
      ContextGuard guard(context);
      return factory();
    }();
    co_await std::move(task);
  } catch (const CallCancelled&) {
    // The owner went or cancelled its work: nothing failed.
  } catch (const std::exception& e) {
    logFailure(component, what, e.what(), &typeid(e));
  } catch (...) {
    logFailure(component, what, "unknown error");
  }
}

template <class T, class Factory>
QCoro::Task<T> runIn(Factory factory, std::shared_ptr<const Context> context) {
  if (context->refuses()) throw CallCancelled{};
  auto task = [&] {
    ContextGuard guard(context);
    return factory();
  }();
  if constexpr (std::is_void_v<T>)
    co_await std::move(task);
  else
    co_return co_await std::move(task);
}

template <class>
struct TaskValue;
template <class T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};

}  // namespace detail

// The one frame suspended on an answer, resumed by the answer or ended by one of
// the frame's scopes. It sits where the answer finds it and must not move while
// a frame waits (an awaiter's member, or a shared slot).
class ScopedWaiter {
 public:
  ScopedWaiter() = default;
  ~ScopedWaiter() { forget(); }
  ScopedWaiter(const ScopedWaiter&) = delete;
  ScopedWaiter& operator=(const ScopedWaiter&) = delete;

  // For await_suspend: false when a scope of the running frame has ended, so the
  // frame goes straight on to await_resume, which throws.
  bool suspend(std::coroutine_handle<> frame);
  // The answer came: resumes the waiting frame, if any, inside its scopes.
  void resume();
  // For await_resume: throws CallCancelled when a scope ended the wait.
  void throwIfCancelled() const {
    if (m_cancelled) throw CallCancelled{};
  }
  bool waiting() const { return bool(m_frame); }
  // Lets go of the frame without resuming it (the frame is being destroyed).
  void forget();

 private:
  friend struct detail::ScopeState;
  void cancel();
  void leaveScopes();

  std::coroutine_handle<> m_frame;
  std::shared_ptr<const detail::Context> m_context;
  bool m_cancelled = false;
};

// Resumes after `delay` on `clock`; ended early by the frame's scopes.
class Sleep {
 public:
  Sleep(Clock& clock, std::chrono::milliseconds delay) : m_clock(clock), m_delay(delay) {}
  ~Sleep() { m_timer.cancel(); }
  // The compiler may move the awaitable into the frame before it suspends.
  Sleep(Sleep&& other) noexcept : m_clock(other.m_clock), m_delay(other.m_delay) {}
  Sleep& operator=(const Sleep&) = delete;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> frame);
  void await_resume() {
    m_timer.cancel();
    m_waiter.throwIfCancelled();
  }

 private:
  Clock& m_clock;
  std::chrono::milliseconds m_delay;
  Timer m_timer;
  ScopedWaiter m_waiter;
};

namespace detail {

// The outcome of a task that knows no scopes, for the frame awaiting it.
template <class T>
struct Handoff {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  ScopedWaiter waiter;
  bool done() const { return value || error; }
};

template <class T>
QCoro::Task<void> feed(QCoro::Task<T> task, std::shared_ptr<Handoff<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out->value = true;
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->waiter.resume();
}

template <class T>
struct HandoffAwaiter {
  std::shared_ptr<Handoff<T>> out;
  ~HandoffAwaiter() {
    if (out) out->waiter.forget();
  }
  bool await_ready() const noexcept { return out->done(); }
  bool await_suspend(std::coroutine_handle<> frame) { return out->waiter.suspend(frame); }
  T await_resume() {
    out->waiter.throwIfCancelled();
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
  }
};

}  // namespace detail

// A task that knows no scopes (a call to another window, a wait on a Qt signal)
// awaited so that the frame's scopes can end the wait: the awaiting frame
// unwinds at once, the task itself runs on to its end on its own.
template <class T>
QCoro::Task<T> cancellable(QCoro::Task<T> task) {
  auto out = std::make_shared<detail::Handoff<T>>();
  {
    detail::ContextGuard unowned(nullptr);
    detail::feed(std::move(task), out);
  }
  // Named: with a temporary awaiter here GCC 12 releases the hand-off once too
  // often, and frees it under the task that still feeds it.
  detail::HandoffAwaiter<T> answer{out};
  if constexpr (std::is_void_v<T>)
    co_await answer;
  else
    co_return co_await answer;
}

// The scopes of one window: closed together when the window goes, after its
// widgets and before the rest of its context.
class ScopeGroup {
 public:
  ScopeGroup() = default;
  ScopeGroup(const ScopeGroup&) = delete;
  ScopeGroup& operator=(const ScopeGroup&) = delete;

  // Ends every scope of the group for good; scopes made later start closed.
  void closeAll();

  // Sees the group's scopes after they and the group are gone: whatever still
  // holds one of them is a frame left behind.
  class Watch {
   public:
    // Frames left (at least one for each scope still held).
    int framesLeft() const;

   private:
    friend class ScopeGroup;
    std::vector<std::weak_ptr<detail::ScopeState>> m_states;
  };
  Watch watch() const;

 private:
  friend class CallScope;
  void add(const std::shared_ptr<detail::ScopeState>& state);

  std::vector<std::weak_ptr<detail::ScopeState>> m_states;
  bool m_closed = false;
};

class CallScope {
 public:
  // Timers run on Qt's timers of the thread.
  CallScope();
  // Timers run on `clock`, which must outlive the scope.
  explicit CallScope(Clock& clock);
  // A scope of the window: timers on the window's clock, closed with the window.
  explicit CallScope(WindowContext& ctx);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Calls `factory` (returning a QCoro::Task) at once, inside the scope, and lets
  // the task run on; a failure is logged as "[component] what failed: error" and
  // never escapes. The factory is kept until the task ends, so a coroutine lambda
  // may capture by value; nothing starts on a cancelled or closing scope.
  template <class Factory>
  void start(Factory factory, const char* component, const char* what) {
    if (m_state->refuses()) return;
    detail::drive(std::move(factory), detail::contextOf(m_state), m_state, component, what);
  }

  // The task of `factory`, for a caller to await: its waits belong to this scope
  // as well as to the caller's, so whichever goes first ends them.
  template <class Factory>
  auto run(Factory factory) -> decltype(factory()) {
    using T = typename detail::TaskValue<decltype(factory())>::type;
    return detail::runIn<T>(std::move(factory), detail::joined(detail::currentContext(), m_state));
  }

  // Runs `fire` once after `delay`, inside the scope, unless cancelled first.
  Timer singleShot(std::chrono::milliseconds delay, std::function<void()> fire);
  // Runs `tick` every `period`, the first time after `first`, until cancelled.
  Timer repeat(std::chrono::milliseconds period, std::function<void()> tick);
  Timer repeat(std::chrono::milliseconds period, std::function<void()> tick, std::chrono::milliseconds first);
  // For `co_await scope.sleep(ms)`: on the scope's clock, ended by the frame's scopes.
  Sleep sleep(std::chrono::milliseconds delay) { return Sleep(clock(), delay); }

  // `fn` as a callback (for signals, streams, other windows' answers) that does
  // nothing once the scope is gone or was cancelled after it was made.
  template <class Fn>
  auto callback(Fn fn) {
    return [state = std::weak_ptr<detail::ScopeState>(m_state), generation = m_state->generation,
            fn = std::move(fn)](auto&&... args) mutable {
      auto s = state.lock();
      if (!s || s->refuses() || s->generation != generation) return;
      detail::ContextGuard guard(detail::contextOf(std::move(s)));
      fn(std::forward<decltype(args)>(args)...);
    };
  }

  // Ends every pending wait, timer and callback of the scope; new work may start after.
  void cancel();
  // Frames started here that have not ended.
  int running() const { return m_state->running; }
  // Frames suspended on a scoped wait of this scope.
  int waiting() const { return int(m_state->waits.size()); }

 private:
  // The window's clock may be replaced (by a test) after the scope was made.
  Clock& clock() const;

  SystemClock m_systemClock;
  Clock* m_clock;
  WindowContext* m_ctx = nullptr;
  std::shared_ptr<detail::ScopeState> m_state = std::make_shared<detail::ScopeState>();
};

}  // namespace app::models
