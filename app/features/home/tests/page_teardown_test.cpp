// The home page closed while its polls and its first reads wait on a core that
// never answers: every frame it started unwinds with it, and the window keeps
// no frame of the page in any of its scopes.
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "session/peer_tab_model.h"
#include "session/server_model.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

class PageTeardown : public HomeWindow {};

TEST_F(PageTeardown, ClosedWhileItsCallsWaitOnTheCore) {
  const json silent = {{"posts", json::array()}};
  ASSERT_TRUE(standin_configure(json{{"answers",
                                      {{"main_get_error", silent},
                                       {"main_get_connect_status", silent},
                                       {"main_get_last_remote_id", silent}}}}
                                    .dump()
                                    .c_str()));
  // The window's own models, which outlive the page.
  app::models::PeerLists::of(*ctx);
  app::models::ServerModel::of(*ctx);
  const int windowFrames = ctx->scopes().watch().framesLeft();

  auto* tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
  tabs->show();
  ASSERT_NE(tabs->findChild<app::desktop::DesktopHomePage*>(), nullptr);
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick(std::chrono::seconds(1));
    return !calls("main_get_error").empty() && !calls("main_get_connect_status").empty() &&
           !calls("main_get_last_remote_id").empty();
  }));
  EXPECT_GT(ctx->scopes().watch().framesLeft(), windowFrames);

  delete tabs;
  runner_test::drain();
  EXPECT_EQ(ctx->scopes().watch().framesLeft(), windowFrames) << "a frame of the page was left behind";
  const size_t asked = calls("main_get_error").size();
  tick(std::chrono::seconds(5));
  EXPECT_EQ(calls("main_get_error").size(), asked) << "the page's poll went with it";
}

}  // namespace
}  // namespace home_test
