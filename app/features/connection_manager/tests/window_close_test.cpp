// The connection manager started by a runner's window host (`--cm`) on the
// stand-in core's default connections: the system closing its window closes
// every connection, then asks the host to end the app.
#include <window_port/channels.h>
#include <QMainWindow>

#include "session/server_model.h"
#include "testing/core.h"
#include "testing/runner_windows.h"

namespace cm_close_test {
namespace {

int closedConnections() {
  int n = 0;
  for (const auto& call : app_test::callLog()) n += call["op"] == "cm_close_connection";
  return n;
}

class CmWindowClose : public app_test::RunnerWindows {
 protected:
  CmWindowClose() {
    host->serveChannel(QString::fromLatin1(runner::kHostChannel),
                       [this](const QString& method, const QVariant&, int) { return answer(method); });
  }
  QCoro::Task<runner::Reply> answer(QString method) {
    // How many connections were closed when the end was asked.
    if (method == QLatin1String("terminate")) terminated.push_back(closedConnections());
    co_return QVariant();
  }
  std::vector<int> terminated;
};

TEST_F(CmWindowClose, TheSystemsCloseClosesEveryConnectionThenEndsTheApp) {
  host->openMainWindow({"--cm"});
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return contexts.count(0) && app::cmWindowOf(*contexts[0]).ready; }));
  app::models::ServerModel& server = app::models::ServerModel::of(*contexts[0]);
  ASSERT_TRUE(runner_test::spinUntil([&] { return server.clients().size() == 6; }));
  host->frame(0)->close();
  ASSERT_TRUE(runner_test::spinUntil([&] { return !terminated.empty(); }));
  runner_test::drain();
  EXPECT_EQ(terminated, std::vector<int>{6}) << "once, after every connection was closed";
  EXPECT_FALSE(host->windowIds().contains(0));
}

}  // namespace
}  // namespace cm_close_test
