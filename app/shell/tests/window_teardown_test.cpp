// A window closed while its work waits: on a login the core never answers, on a
// poll of the window's clock, and on a menu's answer from the runner. Its widgets
// go first while the context is whole, every frame unwinds, and nothing of the
// window runs after, even when the answers come late.
#include <gtest/gtest.h>

#include <QWidget>

#include "core/call_scope.h"
#include "testing/runner_windows.h"

namespace {

using app::models::CallScope;
using namespace std::chrono_literals;

// Kept in the window's container: it goes with the context.
struct ContextToken {};

// A widget of the window with work of its own.
class Probe : public QWidget {
 public:
  Probe(app::WindowContext& ctx, QWidget* parent, bool& contextWhenGone, bool& gone)
      : QWidget(parent), m_ctx(ctx), m_contextWhenGone(contextWhenGone), m_gone(gone) {
    auto token = std::make_shared<ContextToken>();
    m_token = token;
    ctx.container().put(std::move(token));
  }
  ~Probe() override {
    m_contextWhenGone = !m_token.expired();
    m_gone = true;
  }

  app::WindowContext& m_ctx;
  bool& m_contextWhenGone;
  bool& m_gone;
  std::weak_ptr<ContextToken> m_token;
  CallScope m_scope{m_ctx};
};

class WindowTeardown : public app_test::RunnerWindows {};

TEST_F(WindowTeardown, ClosedInTheMiddleOfALoginAPollAndAMenuAnswer) {
  clock = std::make_shared<app::models::FakeClock>();
  app_test::configureCore({{"session_login", {{"posts", nlohmann::json::array()}}},
                           {"main_get_connect_status", {{"posts", nlohmann::json::array()}}}});
  // The runner's menu answers when the test says.
  std::function<void()> answerMenu;
  host->serveChannel(QStringLiteral("test-menu"), [&](const QString&, const QVariant&, int) {
    return [](std::function<void()>& answer) -> QCoro::Task<runner::Reply> {
      runner::Pending<runner::Reply> pending;
      answer = [pending] { pending.resolve(QVariant(QStringLiteral("chosen"))); };
      co_return co_await pending;
    }(answerMenu);
  });
  app::WindowContext& ctx = mainWindow();
  bool contextWhenGone = false, gone = false;
  auto* probe = new Probe(ctx, ctx.host()->content(), contextWhenGone, gone);
  // What ran after a wait, and whether its widget had gone by then.
  std::vector<std::string> ran;
  auto note = [&](const char* what) { ran.push_back(std::string(gone ? "after teardown: " : "") + what); };

  probe->m_scope.start(
      [&]() -> QCoro::Task<void> {
        co_await ctx.bind().sessionLogin(QUuid::createUuid(), {}, {}, QStringLiteral("secret"), false);
        note("logged in");
      },
      "Test", "login");
  probe->m_scope.start(
      [&]() -> QCoro::Task<void> {
        auto answer = co_await app::models::cancellable(
            ctx.host()->invokeChannel(QStringLiteral("test-menu"), QStringLiteral("choose"), {}));
        note("menu answered");
        (void)answer;
      },
      "Test", "menu");
  ctx.scope().repeat(1s, [&] {
    ctx.scope().start(
        [&]() -> QCoro::Task<void> {
          co_await ctx.bind().mainGetConnectStatus();
          note("polled");
        },
        "Test", "poll");
  });
  clock->advance(1s);
  ASSERT_TRUE(
      settle([&] { return answerMenu && probe->m_scope.waiting() == 2 && ctx.scope().waiting() == 1; }));
  const auto watch = ctx.scopes().watch();
  EXPECT_GE(watch.framesLeft(), 3);

  ASSERT_TRUE(host->close(0));
  ASSERT_TRUE(settle([&] { return gone && watch.framesLeft() == 0; }))
      << watch.framesLeft() << " frames left";
  EXPECT_TRUE(contextWhenGone) << "the window's widgets go before its context";
  // The menu's call learnt the window was closing before the window went.
  EXPECT_EQ(ran, std::vector<std::string>{"menu answered"});

  // Late answers and time find nobody.
  const auto calls = app_test::callLog().size();
  answerMenu();
  clock->advance(5s);
  settle([] { return true; });
  EXPECT_EQ(ran, std::vector<std::string>{"menu answered"});
  EXPECT_EQ(app_test::callLog().size(), calls);
}

}  // namespace
