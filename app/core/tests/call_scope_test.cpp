// Pending work owned by a scope: when the scope goes or is cancelled, frames
// waiting on a core that never answers unwind, and nothing of the scope runs
// afterwards.
#include "core/call_scope.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "core/bridge/velmoran_impl.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace app::models {
namespace {

using app::testing::configureCore;
using app::testing::drainCore;
using app::testing::LogCapture;
using app::testing::waitUntil;
using namespace std::chrono_literals;

// Counts the frames alive: one lives in each frame under test.
struct Live {
  // The counter is held by reference, so it must outlive each frame that owns a Live. The tests
  // get this by counting in a fixture member while their scopes are locals of the test body, which
  // go first.
  explicit Live(int& n) : count(n) { ++count; }
  ~Live() { --count; }
  int& count;
};

class Scope : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override {
    standin_reset();
    // An async call the core takes and never answers.
    configureCore(
        {{"main_get_my_id", {{"posts", nlohmann::json::array()}}}, {"main_get_uuid", {{"value", "u"}}}});
  }
  void TearDown() override {
    drainCore();
    standin_reset();
  }

  // Waits on the silent core inside one more frame, then notes that it went on.
  QCoro::Task<void> silent(int& live, std::vector<std::string>& ran) {
    Live here(live);
    // The answer configured for this call is an empty list of posts, so the frame stays suspended
    // here. The line after it runs only if the wait is resumed as if it had been answered.
    co_await bridge.mainGetMyId();
    ran.push_back("after silent call");
  }

  // Two frames deep on purpose: the first call is answered with "u" and notes "answered u", then
  // the nested silent() suspends with this frame waiting on it. One started task therefore adds 2
  // to `live` but only one wait on the core.
  QCoro::Task<void> waitTwice(int& live, std::vector<std::string>& ran) {
    Live here(live);
    bool swallowed = false;
    try {
      ran.push_back("answered " + (co_await bridge.mainGetUuid()).toStdString());
      co_await silent(live, ran);
      ran.push_back("after nested call");
    } catch (const std::exception&) {
      ran.push_back("error handler");
    } catch (...) {
      // C++ allows no co_await inside a catch handler, so the flag carries the case out to the
      // second wait below. A std::exception goes to the handler above instead and would leave
      // "error handler" in `ran`.
      swallowed = true;
    }
    // A frame that insists on waiting again while it unwinds is refused too.
    if (swallowed) co_await bridge.mainGetMyId();
    ran.push_back("went on");
  }

  // Declared before the bridge, which is built from it, so the hub is constructed first and
  // destroyed last.
  generated_bridge::PortHub ports;
  generated_bridge::VelmoranImpl bridge{ports};
  int live = 0;
  std::vector<std::string> ran;
};

TEST_F(Scope, GoneScopeUnwindsEveryFrameWaitingOnASilentCore) {
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    LogCapture log;
    // `ran` belongs to the fixture, so without this the second round would still hold the entries
    // of the first.
    ran.clear();
    auto scope = std::make_unique<CallScope>();
    scope->start([&] { return waitTwice(live, ran); }, "Test", "two calls");
    scope->start([&] { return silent(live, ran); }, "Test", "one call");
    // Three frames are alive: waitTwice, the silent() nested in it and the silent() started by
    // itself. Only the two innermost ones wait on the core, hence 3 and 2.
    ASSERT_TRUE(waitUntil([&] { return live == 3 && scope->waiting() == 2; }));
    EXPECT_EQ(live, 3);
    // Counts started tasks, not frames: the nested silent() belongs to the first task.
    EXPECT_EQ(scope->running(), 2);

    if (destroy)
      scope.reset();
    else
      scope->cancel();
    // Checked before the event loop turns again, so the frames must be unwound by the time reset()
    // or cancel() returns.
    EXPECT_EQ(live, 0) << "no frame is left suspended";
    // Gives a late answer or continuation the chance to run before `ran` is checked; otherwise the
    // check could pass merely because it came too early.
    drainCore();
    EXPECT_EQ(ran, std::vector<std::string>{"answered u"}) << "no handler and no code after a wait ran";
    EXPECT_TRUE(log.matching(QStringLiteral("failed")).isEmpty()) << "cancelling is no failure";
    if (!destroy) {
      EXPECT_EQ(scope->running(), 0);
      // A cancelled scope takes new work.
      scope->start([&] { return waitTwice(live, ran); }, "Test", "again");
      // The entry kept from before the cancel plus the new "answered u" make 2, and the one wait
      // is the nested silent call again.
      ASSERT_TRUE(waitUntil([&] { return ran.size() == 2 && scope->waiting() == 1; }));
      EXPECT_EQ(ran.back(), "answered u");
      scope.reset();
      EXPECT_EQ(live, 0);
    }
  }
}

TEST_F(Scope, FailuresAreLoggedWithTheComponentAndNeverEscape) {
  LogCapture log;
  CallScope scope;
  scope.start(
      []() -> QCoro::Task<void> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the exception would leave the call itself instead of being stored in the
        // task.
        throw std::runtime_error("boom");
        co_return;
      },
      "FFI", "load");
  scope.start(
      []() -> QCoro::Task<int> {
        // An int is no std::exception and has no message to log, so the line is expected to say
        // "unknown error". The task also has a result type, which start() has to accept.
        throw 7;
        co_return 1;
      },
      "FFI", "count");
  // A coroutine lambda is kept while its frame runs, so what it captured stays.
  scope.start(
      [this, text = std::string("kept")]() -> QCoro::Task<void> {
        // Suspending before `text` is read is the point: start() has returned by then and the
        // temporary lambda passed to it is gone.
        co_await bridge.mainGetUuid();
        ran.push_back(text);
      },
      "FFI", "capture");
  ASSERT_TRUE(waitUntil([&] { return scope.running() == 0; }));
  EXPECT_EQ(ran, std::vector<std::string>{"kept"});
  EXPECT_EQ(log.matching(QStringLiteral("[FFI] load failed: boom")).size(), 1);
  EXPECT_EQ(log.matching(QStringLiteral("[FFI] count failed: unknown error")).size(), 1);
}

TEST_F(Scope, NoTimerSleepOrCallbackRunsAfterTheScopeEnds) {
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    FakeClock clock;
    ran.clear();
    auto scope = std::make_unique<CallScope>(clock);
    scope->singleShot(100ms, [&] { ran.push_back("once"); });
    scope->repeat(50ms, [&] { ran.push_back("tick"); });
    scope->start(
        [&, s = scope.get()]() -> QCoro::Task<void> {
          Live here(live);
          co_await s->sleep(120ms);
          ran.push_back("slept");
          // Armed at 120 ms and due at 1120 ms, so this sleep is still pending when the scope
          // ends.
          co_await s->sleep(1000ms);
          ran.push_back("slept long");
        },
        "Test", "sleep");
    // The wrapper is held by the test and outlives the scope, so it must stay callable, and do
    // nothing, once the scope is gone.
    auto later = scope->callback([&] { ran.push_back("callback"); });

    clock.advance(120ms);
    later();
    // At 50 ms comes "tick"; at 100 ms "once", armed first, and then the second "tick"; at 120 ms
    // "slept". The callback is called by hand after the clock has stopped, so it comes last.
    EXPECT_EQ(ran, (std::vector<std::string>{"tick", "once", "tick", "slept", "callback"}));

    ran.clear();
    if (destroy)
      scope.reset();
    else
      scope->cancel();
    EXPECT_EQ(live, 0);
    EXPECT_EQ(clock.pending(), 0) << "every timer of the scope is disarmed";
    // Far enough for the repeat and the long sleep to have fired many times over, had either
    // stayed armed.
    clock.advance(5000ms);
    later();
    EXPECT_TRUE(ran.empty());
    if (!destroy) {
      // Timers armed after a cancel run again.
      scope->singleShot(10ms, [&] { ran.push_back("new"); });
      clock.advance(10ms);
      EXPECT_EQ(ran, std::vector<std::string>{"new"});
    }
  }
}

// The outer scope's frame awaits work run by the inner scope, so one chain of two frames hangs on
// both. Whichever scope goes, both frames must unwind and the surviving scope must be left with no
// wait.
TEST_F(Scope, WorkAwaitedThroughAnotherScopeEndsWithEitherScope) {
  struct Case {
    const char* name;
    bool outerGoes;
  };
  for (const Case c : {Case{"the object's scope goes", false}, Case{"the caller's scope goes", true}}) {
    SCOPED_TRACE(c.name);
    ran.clear();
    auto outer = std::make_unique<CallScope>();
    auto inner = std::make_unique<CallScope>();
    outer->start(
        [&, in = inner.get()]() -> QCoro::Task<void> {
          Live here(live);
          co_await in->run([&] { return silent(live, ran); });
          ran.push_back("caller went on");
        },
        "Test", "caller");
    ASSERT_TRUE(waitUntil([&] { return outer->waiting() == 1 && inner->waiting() == 1; }));
    (c.outerGoes ? outer : inner).reset();
    EXPECT_EQ(live, 0);
    // Losing only the inner scope must not look like an answer to the caller: "caller went on"
    // would show that its await had returned.
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ((c.outerGoes ? inner : outer)->waiting(), 0);
  }
}

TEST_F(Scope, WorkStartedOnAnotherScopeBelongsToThatScopeOnly) {
  auto page = std::make_unique<CallScope>();
  CallScope model;
  page->start(
      [&]() -> QCoro::Task<void> {
        Live here(live);
        co_await bridge.mainGetUuid();
        // Called from inside a page frame, yet the work belongs to the scope whose start() was
        // called. The page's end therefore takes `live` from 2 to 1, and only the model's cancel
        // takes it to 0.
        model.start([&] { return silent(live, ran); }, "Test", "model work");
        co_await bridge.mainGetMyId();
      },
      "Test", "page");
  ASSERT_TRUE(waitUntil([&] { return page->waiting() == 1 && model.waiting() == 1; }));
  page.reset();
  EXPECT_EQ(live, 1) << "the model's frame outlives the page";
  EXPECT_EQ(model.running(), 1);
  model.cancel();
  EXPECT_EQ(live, 0);
}

// A wait that knows no scope: the test lets it go on by hand. Awaiters are
// copied into the frame, so it names the slot the test reads.
struct Gate {
  std::coroutine_handle<>* frame;
  bool await_ready() const noexcept { return false; }
  // Returning void means the frame always suspends, so it moves again only when the test resumes
  // the stored handle.
  void await_suspend(std::coroutine_handle<> h) { *frame = h; }
  void await_resume() const noexcept {}
};

QCoro::Task<std::shared_ptr<int>> unscoped(std::coroutine_handle<>* frame) {
  co_await Gate{frame};
  co_return std::make_shared<int>(7);
}

TEST_F(Scope, AnUnscopedTaskAwaitedCancellablyAnswersOnceOrRunsOnAlone) {
  for (const bool cancelFirst : {false, true}) {
    SCOPED_TRACE(cancelFirst ? "cancelled, then answered" : "answered");
    ran.clear();
    // Declared outside the block that holds the scope, because the cancelled case resumes the
    // frame after the scope is gone.
    std::coroutine_handle<> gate;
    {
      CallScope scope;
      scope.start(
          [&]() -> QCoro::Task<void> {
            Live here(live);
            const auto answer = co_await cancellable(unscoped(&gate));
            ran.push_back("answer " + std::to_string(*answer));
          },
          "Test", "unscoped");
      // No event loop turn comes before this check: start() must have run the body up to the gate
      // already.
      ASSERT_TRUE(gate);
      if (!cancelFirst) gate.resume();
    }
    EXPECT_EQ(live, 0);
    // The unscoped frame outlived the scope that waited for it. Resuming lets it run to its end,
    // and its 7 must reach nobody, so `ran` stays empty.
    if (cancelFirst) gate.resume();
    EXPECT_EQ(ran, cancelFirst ? std::vector<std::string>{} : std::vector<std::string>{"answer 7"});
  }
}

}  // namespace
}  // namespace app::models
