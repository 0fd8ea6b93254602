// Keep-awake for the pages that want it, against the stand-in core's option
// store, and the update check at the main window's start.
#include "testing/fake_keep_awake.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/window_context.h"
#include "session/connect.h"
#include "session/peer.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace app::common {
namespace {

using app::testing::coreCallLog;
using app::testing::drainCore;
using app::testing::waitUntil;

class MainWindowHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureApp(); }
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::unsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
    // The reset comes before the context is made, so that the context starts against an empty
    // core.
    standin_reset();
    ctx = std::make_unique<WindowContext>(0);
    // The fake clock is put in before the bridge starts, so delays asked for later run on it.
    ctx->setClock(clock);
    auto init = ctx->platformFFI().init(QStringLiteral("main"));
    // Starting the bridge is asynchronous; the event loop has to run until it is ready, or the
    // tests would begin too early.
    ASSERT_TRUE(waitUntil([&] { return init.isReady(); }));
  }
  void TearDown() override {
    // The context goes first, then what it left under way in the core is drained, and only then is
    // the core reset; in another order late work could reach the next test.
    ctx.reset();
    drainCore();
    standin_reset();
  }
  // Waits until the option is stored. An ASSERT here leaves just this helper, so the calling test
  // would go on after a failure.
  void setLocalOption(const QString& key, const QString& value) {
    auto set = ctx->bind().mainSetLocalOption(key, value);
    ASSERT_TRUE(waitUntil([&] { return set.isReady(); }));
  }
  int callsOf(const std::string& op) {
    int n = 0;
    // The comparison adds 1 for each logged call of that name and 0 for the others.
    for (const auto& call : coreCallLog()) n += call["op"] == op;
    return n;
  }

  QTemporaryDir home;
  // Shared with the context, so the test can go on moving the time after handing the clock over.
  std::shared_ptr<models::FakeClock> clock = std::make_shared<models::FakeClock>();
  std::unique_ptr<WindowContext> ctx;
};

TEST_F(MainWindowHelpers, TheComputerStaysAwakeWhileAnyPageWantsIt) {
  auto keepAwake = std::make_unique<FakeKeepAwake>();
  // The manager takes over the object, so this reference has to be bound before the move. It is
  // how the test reads the counts.
  FakeKeepAwake& system = *keepAwake;
  WakelockManager manager(*ctx, std::move(keepAwake));
  manager.enable("remote-1");
  manager.enable("files-2");
  EXPECT_EQ(system.acquired, 1) << "asked once for all pages";
  // A name that was not enabled must not lower the number of pages that want it; the two real ones
  // remain.
  manager.disable("camera-3");  // never enabled
  manager.disable("remote-1");
  EXPECT_EQ(system.released, 0) << "the file transfer still wants it";
  EXPECT_TRUE(manager.wakelockOn());
  manager.disable("files-2");
  EXPECT_EQ(system.released, 1);
  EXPECT_FALSE(manager.wakelockOn());
  // The second disable of the same page finds nothing to remove and must not release again.
  manager.disable("files-2");
  EXPECT_EQ(system.released, 1) << "released once";
}

TEST_F(MainWindowHelpers, KeepAwakeIsOnlyAskedForWhenTheOptionAllows) {
  // The option has to be stored before the manager is asked, since its value decides whether the
  // system is asked at all.
  setLocalOption("keep-awake-during-outgoing-sessions", "N");
  auto keepAwake = std::make_unique<FakeKeepAwake>();
  FakeKeepAwake& system = *keepAwake;
  WakelockManager manager(*ctx, std::move(keepAwake));
  manager.enable("remote-1");
  manager.disable("remote-1");
  EXPECT_EQ(system.acquired, 0);
  // As nothing was acquired, disabling must not release anything either.
  EXPECT_EQ(system.released, 0);
}

TEST_F(MainWindowHelpers, TheUpdateCheckAsksASecondAfterTheStartAndKeepsTheAddress) {
  checkUpdate(*ctx);
  // Draining first makes the zero below meaningful: a call already on its way would have been
  // logged by now.
  drainCore();
  EXPECT_EQ(callsOf("main_get_software_update_url"), 0);
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(callsOf("main_get_software_update_url"), 0);
  // 999 + 1 = 1000 ms, the exact moment at which the question is due.
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(callsOf("main_get_software_update_url"), 1);
  standin_inject_global_event("main",
                              R"({"name":"check_software_update_finish","url":"https://example.test/v2"})");
  ASSERT_TRUE(waitUntil([&] { return ctx->stateGlobal().updateUrl.value() == "https://example.test/v2"; }));
  // An event without an address leaves the known one.
  standin_inject_global_event("main", R"({"name":"check_software_update_finish","url":5})");
  // There is no change to wait for here, so the event is given its chance by draining before the
  // address is compared.
  drainCore();
  EXPECT_EQ(ctx->stateGlobal().updateUrl.value(), "https://example.test/v2");
}

TEST(PeerSearch, TextsOfThePeerMatchInAnyCase) {
  // The note in the last field counts on the address book and group tabs alone; the other fields
  // match on every tab tried here.
  const models::Peer peer{"123456789", "Studio-Mac", "Alice", "Front Desk", "Spare key in drawer"};
  const struct {
    const char* text;
    models::PeerTabIndex tab;
    bool matches;
  } cases[] = {
      {"", models::PeerTabIndex::recent, true},
      {"3456", models::PeerTabIndex::recent, true},
      {"studio", models::PeerTabIndex::fav, true},
      {"alice", models::PeerTabIndex::lan, true},
      {"front", models::PeerTabIndex::recent, true},
      {"drawer", models::PeerTabIndex::recent, false},
      {"drawer", models::PeerTabIndex::ab, true},
      {"drawer", models::PeerTabIndex::group, true},
      // The search text is taken as typed.
      {"Studio", models::PeerTabIndex::recent, false},
  };
  // The fields are lowered but the search text is not, so "studio" finds "Studio-Mac" while
  // "Studio" finds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matchPeer(c.text, peer, c.tab), c.matches);
  }
}

// Fields beyond ASCII fold fully: a sign may fold to an ASCII letter, and
// letters beyond ASCII match in either case.
TEST(PeerSearch, FieldsBeyondAsciiFoldFully) {
  // Partial texts match anywhere in the host, as "st-1" does in "HOST-12". Folding ignores case
  // but not accents, so "cafe" does not find the accented name.
  const struct {
    QString host;
    QString text;
    bool matches;
  } cases[] = {
      {QStringLiteral("DESK-\u212A9"), QStringLiteral("k9"), true},  // the Kelvin sign folds to k
      {QStringLiteral("CAF\u00C9-1"), QStringLiteral("caf\u00e9"), true},
      {QStringLiteral("caf\u00e9"), QStringLiteral("cafe"), false},
      {QStringLiteral("HOST-12"), QStringLiteral("st-1"), true},
      {QStringLiteral("HOST-12"), QStringLiteral("host-123"), false},
  };
  for (const auto& c : cases) {
    models::Peer peer;
    // An id that contains none of the search texts, so a match can come only from the host name.
    peer.id = QStringLiteral("123456789");
    peer.hostname = c.host;
    SCOPED_TRACE(c.host.toStdString());
    EXPECT_EQ(matchPeer(c.text, peer, models::PeerTabIndex::recent), c.matches);
  }
}

}  // namespace
}  // namespace app::common
