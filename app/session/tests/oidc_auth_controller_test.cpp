// The provider sign-in controller against the stand-in core: its steps run one
// after another, newer ones supersede older ones, and closing cancels only a
// provider's sign-in.
#include "session/oidc_auth_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "core/window_context.h"
#include "testing/bridge_support.h"
#include "testing/event_loop.h"

namespace app::models {
namespace {

using app::testing::configureCore;
using app::testing::coreCallLog;
using app::testing::waitUntil;
using json = nlohmann::json;

// Reduces the core's log to the sign-in calls, in the order they were made. Other calls are left
// out, so the tests can compare the whole list.
std::vector<std::string> authCalls() {
  std::vector<std::string> out;
  for (const json& call : coreCallLog()) {
    const std::string op = call["op"];
    if (op == "main_account_auth") out.push_back("auth " + call["args"]["op"].get<std::string>());
    if (op == "main_account_auth_cancel") out.push_back("cancel");
  }
  return out;
}

// Stays empty until the task ends, which keeps a refusal (false) apart from a start that has not
// answered yet.
struct Answer {
  std::optional<bool> value;
  bool done() const { return value.has_value(); }
};

// The result is held through a shared pointer taken by value: the coroutine's own copy keeps it
// alive even when the test has already let go of its own.
QCoro::Task<void> into(QCoro::Task<bool> task, std::shared_ptr<Answer> out) {
  out->value = co_await std::move(task);
}

class OidcAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    ctx = std::make_unique<WindowContext>(0);
    bool opened = false;
    // The lambda takes what it needs as parameters and captures nothing. Its closure is a
    // temporary that is gone after this statement, whereas the coroutine may resume later.
    auto init = [](WindowContext& c, bool& d) -> QCoro::Task<void> {
      co_await c.platformFFI().init(QStringLiteral("main"));
      d = true;
    }(*ctx, opened);
    ASSERT_TRUE(waitUntil([&] { return opened; }));
    controller = std::make_unique<OidcAuthController>(*ctx);
  }
  void TearDown() override {
    // The controller was built on the context and so has to go before it.
    controller.reset();
    ctx.reset();
    app::testing::drainCore();
    standin_reset();
  }
  std::shared_ptr<Answer> start(const char* name) {
    auto out = std::make_shared<Answer>();
    // The task is stored, not dropped, so that several starts can be under way at once while the
    // test goes on.
    tasks.push_back(into(controller->start(QString::fromLatin1(name)), out));
    return out;
  }

  QTemporaryDir home;
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<OidcAuthController> controller;
  std::vector<QCoro::Task<void>> tasks;
};

TEST_F(OidcAuth, TwoQuickStartsLeaveOnlyTheSecond) {
  auto first = start("Lumen");
  // Asked before the event loop has run, so the first start is still waiting for its cancel when
  // the second takes over.
  auto second = start("Quarry");
  ASSERT_TRUE(waitUntil([&] { return first->done() && second->done(); }));
  EXPECT_FALSE(*first->value);
  // The superseded start ends with false instead of hanging, and the operation shown below belongs
  // to the second.
  EXPECT_TRUE(*second->value);
  EXPECT_EQ(controller->currentOperation.value(), "Quarry");
  // The first had begun with its cancel; only the second signs in.
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "cancel", "auth Quarry"}));
}

TEST_F(OidcAuth, AStartWhileCancellingIsRefused) {
  auto started = start("Lumen");
  ASSERT_TRUE(waitUntil([&] { return started->done(); }));
  // The core takes the cancel and does not answer yet.
  configureCore({{"main_account_auth_cancel", {{"posts", json::array()}}}});
  auto cancel = std::make_shared<Answer>();
  // A QCoro task runs at once up to its first suspension, so the cancelling state can be checked
  // on the next line without turning the event loop.
  tasks.push_back(into(controller->cancelCurrent(QStringLiteral("Lumen")), cancel));
  EXPECT_TRUE(controller->cancelling.value());
  EXPECT_FALSE(controller->canStart());
  auto refused = start("Quarry");
  ASSERT_TRUE(waitUntil([&] { return refused->done(); }));
  // The refusal comes back while the cancel is still unanswered, and it leaves the current
  // operation as it was.
  EXPECT_FALSE(*refused->value);
  EXPECT_EQ(controller->currentOperation.value(), "Lumen");
}

TEST_F(OidcAuth, ClosingCancelsOnlyAProvidersSignIn) {
  // A password sign-in has nothing to cancel at the core, so closing must leave the call log
  // empty.
  controller->currentOperation = kPasswordOperation;
  bool closed = false;
  auto close = [](OidcAuthController& c, bool& d) -> QCoro::Task<void> {
    co_await c.close();
    d = true;
  };
  tasks.push_back(close(*controller, closed));
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_TRUE(authCalls().empty());
  // Closing is final for a controller, also when there was nothing to cancel.
  EXPECT_FALSE(controller->canStart());

  // The closed controller would refuse the next start, so the provider's case needs a new one.
  controller = std::make_unique<OidcAuthController>(*ctx);
  auto started = start("Lumen");
  ASSERT_TRUE(waitUntil([&] { return started->done(); }));
  closed = false;
  tasks.push_back(close(*controller, closed));
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  // The list covers the whole test: the start gave "cancel" and "auth Lumen", and closing added
  // the other two cancels. The password part before it added nothing.
  EXPECT_EQ(authCalls(), (std::vector<std::string>{"cancel", "auth Lumen", "cancel", "cancel"}));
  EXPECT_TRUE(controller->currentOperation.value().isEmpty());
  auto after = start("Lumen");
  ASSERT_TRUE(waitUntil([&] { return after->done(); }));
  // A start after closing still ends, with false, so its caller is not left waiting.
  EXPECT_FALSE(*after->value);
}

}  // namespace
}  // namespace app::models
