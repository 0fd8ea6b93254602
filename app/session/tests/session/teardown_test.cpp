// A session that goes while its work waits on a core that never answers: every
// frame it started unwinds, and none of its resumptions or timers runs after.
#include <gtest/gtest.h>

#include "core/bridge/velmoran_impl.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace teardown {

using namespace std::chrono_literals;

// Counts the frames alive: one lives in each frame under test.
struct Live {
  explicit Live(int& n) : count(n) { ++count; }
  ~Live() { --count; }
  int& count;
};

app::generated_bridge::EventToUI streamEvent(const nlohmann::json& e) {
  return {app::generated_bridge::EventToUI::Event{QString::fromStdString(e.dump())}};
}

TEST(SessionTeardown, GoneWhileTheCoreHoldsItsAnswers) {
  standin_reset();
  SessionWindow window;
  auto s = std::make_unique<Session>(window, "123456789");
  s->start({.password = QStringLiteral("glimmer")});
  ASSERT_TRUE(standin_configure(
      R"({"answers":{"session_switch_sides":{"posts":[]},"session_get_option":{"posts":[]},"session_reconnect":{"value":null}}})"));
  int live = 0;
  std::vector<std::string> ran;
  FFI& ffi = *s->ffi;
  ffi.setEventRoute(QStringLiteral("probe"), [&](const QJsonObject&) -> QCoro::Task<void> {
    Live here(live);
    co_await window.ctx.bind().sessionGetOption(ffi.sessionId, QStringLiteral("probe"));
    ran.push_back("after the answer");
  });
  auto probe = ffi.handleItem(streamEvent({{"name", "probe"}}));
  auto switchBack = ffi.handleItem(streamEvent({{"name", "switch_back"}, {"peer_id", "123456789"}}));
  // A restart reconnects at once and arms a second try in five seconds.
  s->event({{"name", "msgbox"}, {"type", "restarting"}, {"title", "R"}, {"text", "again"}, {"link", ""}});
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("session_switch_sides").empty(); }));
  ASSERT_EQ(live, 1);
  ASSERT_EQ(calls("session_reconnect").size(), 1u);
  const std::shared_ptr<QStringList> log = s->log;
  log->clear();

  s.reset();
  EXPECT_EQ(live, 0) << "the frame waiting on the core unwound";
  EXPECT_TRUE(probe.isReady());
  EXPECT_TRUE(switchBack.isReady());
  window.clock->advance(10s);
  runner_test::drain();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(log->isEmpty()) << log->join("\n").toStdString();
  EXPECT_EQ(calls("session_reconnect").size(), 1u) << "the timed second try went with the session";
  standin_reset();
}

}  // namespace teardown
}  // namespace session_test
