// The online status line follows what the core reports once a second: the dot,
// the text, the start-service link and the server tip, and the window's service
// state and video-connection count for other screens.
#include <QLabel>

#include "features/home/view/online_status_widget.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::desktop::widgets::OnlineStatusWidget;
using app::models::SvcStatus;

const QColor kOrange = QColor::fromRgba(0xFFF5853B);
const QColor kGreen = QColor::fromRgba(0xFF32BEA6);
const QColor kRed = QColor::fromRgba(0xFFE04F5F);

class OnlineStatus : public HomeWindow {
 protected:
  OnlineStatusWidget& line() {
    if (!m_line) m_line = new OnlineStatusWidget(*ctx, {}, content.get());
    return *m_line;
  }
  // The next poll (the first makes the line), with its answers in; a poll
  // whose status does not read asks nothing more.
  void poll(bool readable = true) {
    const size_t asked = calls("main_get_connect_status").size();
    const size_t server = calls("main_is_using_public_server").size();
    if (m_line) clock->advance(std::chrono::seconds(1));
    line();
    clock->advance(std::chrono::milliseconds(0));
    ASSERT_TRUE(runner_test::spinUntil([&] {
      standin_flush();
      runner_test::drain();
      return calls("main_get_connect_status").size() > asked &&
             (!readable || calls("main_is_using_public_server").size() > server);
    }));
    standin_flush();
    runner_test::drain();
  }
  OnlineStatusWidget* m_line = nullptr;
};

TEST_F(OnlineStatus, FollowsTheStatusTheCoreReports) {
  const struct {
    const char* status;
    SvcStatus svc;
    QColor dot;
    const char* text;
    int videoCount;
    bool readable = true;
  } cases[] = {
      {R"({"status_num":1,"video_conn_count":2})", SvcStatus::ready, kGreen, "Ready", 2},
      {R"({"status_num":0,"video_conn_count":0})", SvcStatus::connecting, kOrange,
       "Connecting to the network...", 0},
      {R"({"status_num":-1})", SvcStatus::notReady, kRed, "Not ready. Please check your connection", 0},
      // Unknown numbers count as not ready.
      {R"({"status_num":2,"video_conn_count":1})", SvcStatus::notReady, kRed,
       "Not ready. Please check your connection", 1},
      // Answers without a whole status number change nothing.
      {R"({"status_num":"1"})", SvcStatus::notReady, kRed, "Not ready. Please check your connection", 1,
       false},
      {"not json", SvcStatus::notReady, kRed, "Not ready. Please check your connection", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    answer({{"main_get_connect_status", c.status}});
    poll(c.readable);
    EXPECT_EQ(ctx->stateGlobal().svcStatus.value(), c.svc);
    EXPECT_EQ(line().dotColor(), c.dot);
    EXPECT_EQ(line().statusText(), QString::fromUtf8(c.text));
    EXPECT_EQ(ctx->stateGlobal().videoConnCount.value(), c.videoCount);
    EXPECT_FALSE(line().startServiceShown());
    EXPECT_EQ(line().serverTipShown(), c.svc == SvcStatus::ready) << "the public server is in use";
  }
  EXPECT_EQ(calls("main_get_connect_status").size(), std::size(cases)) << "one poll a second";
}

TEST_F(OnlineStatus, AStoppedServiceOffersToStartIt) {
  auto stopped = std::make_shared<QProperty<bool>>(true);
  ctx->container().put(stopped, QStringLiteral("stop-service"));
  poll();
  EXPECT_EQ(ctx->stateGlobal().svcStatus.value(), SvcStatus::ready) << "the stand-in's server answers";
  EXPECT_EQ(line().dotColor(), kOrange);
  EXPECT_EQ(line().statusText(), "Service is not running");
  EXPECT_TRUE(line().startServiceShown());
  EXPECT_FALSE(line().serverTipShown());

  // The home page's flag follows the option; the line follows the flag.
  *stopped = false;
  EXPECT_EQ(line().dotColor(), kGreen);
  EXPECT_FALSE(line().startServiceShown());
  EXPECT_TRUE(line().serverTipShown());
}

TEST_F(OnlineStatus, TheServerTipNeedsThePublicServer) {
  answer({{"main_is_using_public_server", false}});
  poll();
  EXPECT_EQ(line().statusText(), "Ready");
  EXPECT_FALSE(line().serverTipShown());
}

TEST_F(OnlineStatus, AnIncomingOnlyLineHasNoServerTip) {
  answer({{"is_incoming_only", true}});
  poll();
  EXPECT_EQ(line().statusText(), "Ready");
  EXPECT_FALSE(line().serverTipShown());
}

}  // namespace
}  // namespace home_test
