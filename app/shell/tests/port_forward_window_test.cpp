// The port-forward window in real runner windows: one tab per computer whatever
// its mode, the calls other windows make, and closing without a question.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QMainWindow>

#include "features/port_forward/view/port_forward_tab_page.h"
#include "session/connect.h"
#include "session/model.h"
#include "shell/screens/desktop_port_forward_screen.h"
#include "testing/bridge_support.h"
#include "testing/runner_windows.h"

namespace {

using app::views::PortForwardPage;
using app::views::PortForwardTabPage;
using runner_test::spinUntil;

constexpr const char* kTunnel = "600700901";
constexpr const char* kRdp = "600700902";

class PortForwardWindow : public app_test::RunnerWindows {
 protected:
  void SetUp() override {
    const nlohmann::json computers =
        nlohmann::json::array({{{"id", kTunnel}, {"files", "files"}, {"echo_ports", {22}}},
                               {{"id", kRdp}, {"files", "files"}, {"echo_ports", {3389}}}});
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), {{"computers", computers}}));
  }
  PortForwardTabPage* tabPage(int id) {
    QWidget* frame = host->frame(id);
    auto* screen = frame ? frame->findChild<app::desktop::DesktopPortForwardScreen*>() : nullptr;
    return screen ? &screen->tabPage() : nullptr;
  }
  // Opens a tunnel tab from the main window; answers its window.
  int open(app::WindowContext& main, const char* peer) {
    EXPECT_TRUE(runner_test::await(app::common::connect(main, {.id = peer, .isTcpTunneling = true})));
    int found = -1;
    EXPECT_TRUE(settle([&] {
      for (int w : subWindows())
        if (tabPage(w) && tabPage(w)->page(peer) && tabPage(w)->page(peer)->ffi()) found = w;
      return found >= 0;
    }));
    return found;
  }
  void call(app::WindowContext& main, int id, const char* method, const QString& arg) {
    ASSERT_TRUE(runner_test::await(main.host()->invokeMethod(id, method, arg)).has_value());
  }
  int sessionsAdded(const char* peer) {
    int n = 0;
    for (const auto& c : app_test::callLog())
      if (c["op"] == "session_add_sync" && c["args"].value("id", "") == peer) ++n;
    return n;
  }
};

TEST_F(PortForwardWindow, ASecondRequestForAComputerKeepsItsTabAndRaisesTheWindow) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kTunnel);
  ASSERT_GE(id, 0);
  PortForwardPage* tab = tabPage(id)->page(kTunnel);
  const QUuid session = tab->ffi()->sessionId;
  host->frame(id)->hide();

  call(main, id, "new_port_forward", QStringLiteral(R"({"id":"%1","isRDP":true})").arg(kTunnel));
  EXPECT_TRUE(settle([&] { return host->frame(id)->isVisible(); })) << "the window comes to the front";
  EXPECT_EQ(keysOf(id), QStringList{kTunnel});
  EXPECT_EQ(tabPage(id)->page(kTunnel), tab);
  EXPECT_FALSE(tab->isRDP()) << "the mode it was opened in";
  EXPECT_EQ(tab->ffi()->sessionId, session);
  EXPECT_EQ(sessionsAdded(kTunnel), 1);

  // A request for another computer in RDP mode adds its tab in that mode.
  call(main, id, "new_port_forward", QStringLiteral(R"({"id":"%1","isRDP":true})").arg(kRdp));
  ASSERT_TRUE(settle([&] { return keysOf(id) == QStringList({kTunnel, kRdp}); }));
  EXPECT_TRUE(tabPage(id)->page(kRdp)->isRDP());
  EXPECT_TRUE(tabPage(id)->page(kRdp)->bannerShown());
}

TEST_F(PortForwardWindow, ARequestThatIsNotAJsonObjectWithIdAndBooleanIsRdpAddsNoTab) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kTunnel);
  ASSERT_GE(id, 0);
  app::testing::LogCapture log;
  const QString bad[] = {"not json", "[]", R"({"isRDP":false})", QStringLiteral(R"({"id":"%1"})").arg(kRdp),
                         QStringLiteral(R"({"id":"%1","isRDP":"true"})").arg(kRdp)};
  for (const QString& arg : bad) call(main, id, "new_port_forward", arg);
  runner_test::drain();
  EXPECT_EQ(keysOf(id), QStringList{kTunnel});
  EXPECT_EQ(log.matching("[Port Forward] new_port_forward: the argument is no JSON object").size(), 5);
  EXPECT_EQ(log.matching("[Port Forward] call new_port_forward with args not json from window 0").size(), 1);
}

TEST_F(PortForwardWindow, TabsCloseTheirSessionsAndTheCloseButtonClosesAllAtOnce) {
  app::WindowContext& main = mainWindow();
  const int id = open(main, kTunnel);
  ASSERT_GE(id, 0);
  call(main, id, "new_port_forward", QStringLiteral(R"({"id":"%1","isRDP":false})").arg(kRdp));
  ASSERT_TRUE(settle([&] { return tabPage(id)->page(kRdp) != nullptr; }));
  // Several tabs, and the confirmation option on: still no question.
  ASSERT_TRUE(runner_test::finished(main.bind().mainSetLocalOption("enable-confirm-closing-tabs", "Y")));
  auto closes = runner_test::await(tabPage(id)->handleWindowCloseButton());
  ASSERT_TRUE(closes.has_value());
  EXPECT_TRUE(*closes);
  EXPECT_EQ(keysOf(id), QStringList());
  EXPECT_TRUE(settle([&] {
    int closed = 0;
    for (const auto& c : app_test::callLog()) closed += c["op"] == "session_close" ? 1 : 0;
    return closed == 2;
  }));

  // The last tab's own close button closes the window.
  const int next = open(main, kTunnel);
  ASSERT_GE(next, 0);
  tabPage(next)->controller().closeBy(QString(kTunnel));
  EXPECT_TRUE(settle([&] { return !host->windowIds().contains(next); }));
}

}  // namespace
