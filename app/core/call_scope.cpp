/*
 * Keeps, for each scope, the waits and timers that its end must stop, and for each thread the
 * scopes of the frame now running. A frame that suspends is listed in all of its scopes. An answer
 * or a cancel takes it off those lists, puts its scopes back as the current ones and resumes it;
 * after a cancel the await throws CallCancelled. Closing a scope sets a lasting flag before it
 * cancels, while a plain cancel leaves the scope usable.
 */
#include "core/call_scope.h"

#include <QDebug>
#include <algorithm>
#include <atomic>

#include "core/log.h"
#include "core/window_context.h"

namespace app::models {

namespace detail {

namespace {

// The process's hook hears every frame's failure (the diagnostics log).
std::atomic<ScopeFailureHook> g_failureHook{nullptr};

// The scopes of the frame running on this thread; none at the event loop's top.
thread_local std::shared_ptr<const Context> t_current;

// A timer that arms itself again before each tick, so a tick that cancels it stays cancelled.
class RepeatState : public Timer::State, public std::enable_shared_from_this<RepeatState> {
 public:
  RepeatState(Clock& clock, std::chrono::milliseconds period, std::function<void()> tick)
      : m_clock(clock), m_period(period), m_tick(std::move(tick)) {}
  void arm(std::chrono::milliseconds delay) {
    m_next = m_clock.oneShot(delay, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->m_stopped) return;
      self->arm(self->m_period);
      // Runs a copy, so values the tick captured and changes are not carried over to the next
      // tick.
      auto tick = self->m_tick;
      tick();
    });
  }
  void cancel() override {
    m_stopped = true;
    m_next.cancel();
  }
  bool active() const override { return !m_stopped; }

 private:
  Clock& m_clock;
  std::chrono::milliseconds m_period;
  std::function<void()> m_tick;
  Timer m_next;
  bool m_stopped = false;
};

}  // namespace

void ScopeState::cancelAll() {
  cancelling = true;
  // Callbacks compare this number with the one they were made with, so older ones stay dead once
  // cancelling is false again.
  ++generation;
  for (Timer& t : std::exchange(timers, {})) t.cancel();
  // A frame that unwinds may wait again: it is refused while cancelling.
  while (!waits.empty()) waits.back()->cancel();
  cancelling = false;
}

void ScopeState::keep(Timer timer) {
  std::erase_if(timers, [](const Timer& t) { return !t.active(); });
  timers.push_back(std::move(timer));
}

bool Context::refuses() const {
  return std::any_of(scopes.begin(), scopes.end(), [](const auto& s) { return s->refuses(); });
}

std::shared_ptr<const Context> currentContext() {
  return t_current;
}

std::shared_ptr<const Context> contextOf(std::shared_ptr<ScopeState> state) {
  auto context = std::make_shared<Context>();
  context->scopes.push_back(std::move(state));
  return context;
}

std::shared_ptr<const Context> joined(const std::shared_ptr<const Context>& current,
                                      std::shared_ptr<ScopeState> state) {
  auto context = std::make_shared<Context>();
  if (current) context->scopes = current->scopes;
  // A scope listed twice would list each waiter twice, and waiting() would count 2 for one frame.
  if (std::find(context->scopes.begin(), context->scopes.end(), state) == context->scopes.end())
    context->scopes.push_back(std::move(state));
  return context;
}

ContextGuard::ContextGuard(std::shared_ptr<const Context> context)
    : m_previous(std::exchange(t_current, std::move(context))) {}

ContextGuard::~ContextGuard() {
  t_current = std::move(m_previous);
}

void logFailure(const char* component, const char* what, const char* error, const std::type_info* type) {
  qCWarning(lcCore).noquote() << QStringLiteral("[%1] %2 failed: %3")
                                     .arg(QLatin1String(component), QLatin1String(what),
                                          QString::fromUtf8(error));
  if (const ScopeFailureHook hook = g_failureHook.load()) hook(type, error);
}

}  // namespace detail

void setScopeFailureHook(ScopeFailureHook hook) {
  detail::g_failureHook.store(hook);
}

// ---- waits ---------------------------------------------------------------------

bool ScopedWaiter::suspend(std::coroutine_handle<> frame) {
  auto context = detail::currentContext();
  if (context && context->refuses()) {
    m_cancelled = true;
    return false;
  }
  m_frame = frame;
  m_context = std::move(context);
  if (m_context)
    for (const auto& s : m_context->scopes) s->waits.push_back(this);
  return true;
}

void ScopedWaiter::leaveScopes() {
  if (!m_context) return;
  for (const auto& s : m_context->scopes) std::erase(s->waits, this);
}

void ScopedWaiter::resume() {
  if (!m_frame) return;
  // The waiter is cleared before the frame runs, since the frame may destroy it. A second answer
  // then finds no frame and does nothing.
  leaveScopes();
  auto frame = std::exchange(m_frame, {});
  detail::ContextGuard guard(std::exchange(m_context, {}));
  frame.resume();
}

void ScopedWaiter::cancel() {
  // Leaves all the scopes, not just the one that ends: with scopes A and B, a cancel by A also
  // takes the waiter out of B. This is also what shrinks the list cancelAll loops over.
  leaveScopes();
  m_cancelled = true;
  auto frame = std::exchange(m_frame, {});
  detail::ContextGuard guard(std::exchange(m_context, {}));
  // The frame unwinds and may destroy this waiter on the way.
  frame.resume();
}

void ScopedWaiter::forget() {
  leaveScopes();
  m_frame = {};
  m_context.reset();
}

bool Sleep::await_suspend(std::coroutine_handle<> frame) {
  // Registering comes first, so a refused sleep arms no timer. The handler points at this object,
  // which therefore cancels the timer on resumption and on destruction.
  if (!m_waiter.suspend(frame)) return false;
  m_timer = m_clock.oneShot(m_delay, [this] { m_waiter.resume(); });
  return true;
}

// ---- the window's scopes ---------------------------------------------------------

void ScopeGroup::closeAll() {
  // Set first, so that a scope made by a frame unwinding below starts closed.
  m_closed = true;
  // Strong references in a separate list: add() may change m_states while frames unwind.
  std::vector<std::shared_ptr<detail::ScopeState>> live;
  for (const auto& w : m_states)
    if (auto s = w.lock()) live.push_back(std::move(s));
  for (const auto& s : live) {
    s->closed = true;
    s->cancelAll();
  }
}

void ScopeGroup::add(const std::shared_ptr<detail::ScopeState>& state) {
  std::erase_if(m_states, [](const auto& w) { return w.expired(); });
  m_states.push_back(state);
  if (m_closed) state->closed = true;
}

ScopeGroup::Watch ScopeGroup::watch() const {
  Watch w;
  w.m_states = m_states;
  return w;
}

int ScopeGroup::Watch::framesLeft() const {
  int left = 0;
  // A scope with 3 running frames and another still held with none give 3 + 1 = 4.
  for (const auto& w : m_states)
    if (auto s = w.lock()) left += std::max(s->running, 1);
  return left;
}

// ---- the scope -----------------------------------------------------------------

CallScope::CallScope() : m_clock(&m_systemClock) {}

CallScope::CallScope(Clock& clock) : m_clock(&clock) {}

CallScope::CallScope(WindowContext& ctx) : m_clock(nullptr), m_ctx(&ctx) {
  ctx.scopes().add(m_state);
}

Clock& CallScope::clock() const {
  return m_ctx ? m_ctx->clock() : *m_clock;
}

CallScope::~CallScope() {
  // Outlasts the cancelling flag, which cancelAll clears at its end, so later work is refused too.
  m_state->closed = true;
  m_state->cancelAll();
}

void CallScope::cancel() {
  // A frame unwinding inside cancelAll may call this; a nested run would clear cancelling while
  // the outer loop still relies on it.
  if (!m_state->cancelling) m_state->cancelAll();
}

Timer CallScope::singleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  if (m_state->refuses()) return Timer();
  Timer timer = clock().oneShot(delay, callback(std::move(fire)));
  m_state->keep(timer);
  return timer;
}

Timer CallScope::repeat(std::chrono::milliseconds period, std::function<void()> tick) {
  return repeat(period, std::move(tick), period);
}

// With a period of 1000 ms and a first delay of 200 ms, ticks come at about 200, 1200 and 2200 ms.
Timer CallScope::repeat(std::chrono::milliseconds period, std::function<void()> tick,
                        std::chrono::milliseconds first) {
  if (m_state->refuses()) return Timer();
  auto state = std::make_shared<detail::RepeatState>(clock(), period, callback(std::move(tick)));
  state->arm(first);
  Timer timer(state);
  m_state->keep(timer);
  return timer;
}

}  // namespace app::models
