// A QuickSupport session's further displays, each in a tab of its own on the
// same connection: a session to a simulated computer with three displays gets
// two tabs, a rerun adds none, and a peer text with a query joins with "&".
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "features/remote_desktop/view/quick_support_monitors.h"
#include "features/remote_desktop/view/remote_page.h"
#include "kit/tab_controller.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/tests/session/session_support.h"
#include "testing/bridge_support.h"

namespace {

using json = nlohmann::json;
using session_test::calls;
using session_test::Session;
using session_test::SessionWindow;

const QString kMonitorPeerText = "123456789/r@example.test:21216?key=Ab+/=~k";

TEST(QuickSupportMonitorTabKey, JoinsWithAmpersandAfterAQuery) {
  EXPECT_EQ(app::desktop::quickSupportMonitorTabKey("1234567/r@h:21216", 1),
            "1234567/r@h:21216?glimmerstead-monitor=1");
  EXPECT_EQ(app::desktop::quickSupportMonitorTabKey("1234567/r@h:21216?key=a", 2),
            "1234567/r@h:21216?key=a&glimmerstead-monitor=2");
}

class QuickSupportMonitors : public ::testing::Test {
 protected:
  void start(int displays) {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    json list = json::array();
    for (int i = 0; i < displays; ++i)
      list.push_back({{"x", 320 * i}, {"y", 0}, {"width", 320}, {"height", 200}});
    const json fixture = {{"computers",
                           {{{"id", kMonitorPeerText.toStdString()},
                             {"version", "1.3.8"},
                             {"displays", list},
                             {"fps", 10},
                             {"files", dir.path().toStdString()}}}}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    window = std::make_unique<SessionWindow>();
    session = std::make_unique<Session>(*window, kMonitorPeerText);
    session->ffi->ffiModel->quickSupport = true;
    session->start();
    ASSERT_TRUE(app::testing::waitUntil(
        [&] { return session->ffi->ffiModel->peerInfo->displays.value().size() == displays; }));
    tabs = std::make_unique<app::desktop::DesktopTabController>(app::desktop::DesktopTabType::remoteScreen);
    auto own = std::make_shared<app::desktop::TabInfo>();
    own->key = own->label = kMonitorPeerText;
    tabs->add(own);
  }
  void TearDown() override {
    tabs.reset();
    if (session && session->ffi && !session->ffi->closed) (void)runner_test::finished(session->ffi->close());
    session.reset();
    window.reset();
    standin_reset();
  }
  std::vector<json> attached() {
    std::vector<json> out;
    for (const json& args : calls("session_add_existed_sync")) out.push_back(args);
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<SessionWindow> window;
  std::unique_ptr<Session> session;
  std::unique_ptr<app::desktop::DesktopTabController> tabs;
};

TEST_F(QuickSupportMonitors, ThreeDisplaysGetTwoTabsOnceAndTheOwnTabStaysSelected) {
  start(3);
  app::desktop::addQuickSupportMonitorTabs(*session->ffi, *tabs, 7);
  EXPECT_EQ(tabs->keys(), QStringList({kMonitorPeerText, kMonitorPeerText + "&glimmerstead-monitor=1",
                                       kMonitorPeerText + "&glimmerstead-monitor=2"}));
  EXPECT_EQ(tabs->selected(), 0);
  const std::vector<json> added = attached();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["displays"], json::array({1}));
  EXPECT_EQ(added[1]["displays"], json::array({2}));
  EXPECT_NE(added[0]["sessionId"], added[1]["sessionId"]);
  auto* page = app::desktop::remotePageOf(tabs->widget(kMonitorPeerText + "&glimmerstead-monitor=2"));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->options().quickSupport);
  EXPECT_TRUE(page->options().attachedSession);
  EXPECT_EQ(page->options().display, 2);
  EXPECT_EQ(page->options().tabWindowId, 7);
  EXPECT_EQ(page->options().nativePeerId, kMonitorPeerText);

  app::desktop::addQuickSupportMonitorTabs(*session->ffi, *tabs, 7);
  EXPECT_EQ(tabs->length(), 3);
  EXPECT_EQ(attached().size(), 2u);
}

TEST_F(QuickSupportMonitors, ASessionThatIsNoQuickSupportGetsNoTabs) {
  start(2);
  session->ffi->ffiModel->quickSupport = false;
  app::desktop::addQuickSupportMonitorTabs(*session->ffi, *tabs, 7);
  EXPECT_EQ(tabs->length(), 1);
  session->ffi->ffiModel->quickSupport = true;
  app::desktop::addQuickSupportMonitorTabs(*session->ffi, *tabs, 7);
  EXPECT_EQ(tabs->length(), 2);
}

}  // namespace
