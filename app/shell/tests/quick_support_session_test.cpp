// A QuickSupport session end to end, in real windows of the runner: the main
// window's client gets the grant from the account stand-in, the link handler
// opens the session marked as QuickSupport with a tab for the second display
// of the simulated computer, and when the customer closes QuickSupport and the
// connection drops, recovery asks the main window and every tab closes.
#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/account_server.h>
#include <standin_account/quick_support_fixture.h>
#include <window_port/channels.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "kit/tab_controller.h"
#include "session/connect.h"
#include "session/glimmerstead_api.h"
#include "session/multi_window_manager.h"
#include "shell/main.h"
#include "testing/bridge_support.h"
#include "testing/event_loop.h"
#include "window_host.h"

namespace shell_test {
namespace {

using app::WindowType;
using runner_test::spinUntil;
using json = nlohmann::json;

const QString kCustomer =
    QString::fromLatin1(standin::kQuickSupportTarget) + "/r@" + app::kServiceHost + ":21216";

class QuickSupportSession : public ::testing::Test {
 protected:
  QuickSupportSession() : server(standin::FixtureMode{}) {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    const json list = json::array({{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}},
                                   {{"x", 320}, {"y", 0}, {"width", 320}, {"height", 200}}});
    const json fixture = {{"computers",
                           {{{"id", kCustomer.toStdString()},
                             {"version", "1.3.8"},
                             {"displays", list},
                             {"fps", 10},
                             {"files", home.path().toStdString()}}}}};
    EXPECT_TRUE(
        app::testing::useCoreFixture(home.path().toStdString(), fixture,
                                     {{"main_get_app_name_sync", {{"value", "GlimmersteadTechnician"}}},
                                      {"main_uri_prefix_sync", {{"value", "glimmersteadtechnician://"}}}}));
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList& args) {
      auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                      app::generated_bridge::processSymbolLookup(), &port);
      contexts[port.windowId()] = ctx.get();
      app::appMain(*ctx, args);
      return std::shared_ptr<void>(ctx);
    });
    host->serveChannel(
        QString::fromLatin1(runner::kHostChannel),
        [](const QString&, const QVariant&, int) -> QCoro::Task<runner::Reply> { co_return QVariant(); });
  }
  ~QuickSupportSession() override {
    host.reset();
    runner_test::drain();
    standin_reset();
  }

  app::WindowContext& mainWindow() {
    host->openMainWindow({});
    EXPECT_TRUE(
        spinUntil([&] { return contexts.count(0) && contexts[0]->winManager().activeWindows.count(0); }));
    return *contexts.at(0);
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    auto out = runner_test::await(std::move(task), std::chrono::seconds(20));
    EXPECT_TRUE(out.has_value());
    return out.value_or(T{});
  }
  // The grant of a customer who allowed, through the client's own calls.
  QString grant(app::models::GlimmersteadApi& api) {
    const QJsonObject started =
        await(api.request(QStringLiteral("/api/quick-support/request"),
                          app::models::GlimmersteadBody{{"code", standin::kQuickSupportApproved}}));
    const QString id = started.value("requestId").toString();
    for (int i = 0; i < 3; ++i) (void)await(api.request("/api/quick-support/requests/" + id));
    return await(api.connectQuickSupport(id));
  }
  app::desktop::DesktopTabController* remoteTabs() {
    for (int w : host->windowIds())
      if (w != 0 && contexts.count(w))
        if (auto* tabs = contexts[w]->container().find<app::desktop::DesktopTabController>()) return tabs;
    return nullptr;
  }

  QTemporaryDir home;
  standin::AccountServer server;
  std::map<int, app::WindowContext*> contexts;
  std::unique_ptr<runner::WindowHost> host;
};

TEST_F(QuickSupportSession, OpensWithATabPerDisplayAndClosesThemWhenTheCustomerEnds) {
  app::WindowContext& main = mainWindow();
  auto api = app::models::GlimmersteadApi::create(
      {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile())});
  (void)await(api->request(QStringLiteral("/api/login"),
                           app::models::GlimmersteadBody{{"email", standin::kFixtureEmail},
                                                         {"password", standin::kFixturePassword}}));
  ASSERT_TRUE(api->hasSession());
  main.setGlimmersteadCurrentApi(api);
  const QString url = grant(*api);
  ASSERT_FALSE(url.isEmpty());

  app::common::UriLink link;
  link.uriString = url;
  link.quickSupport = true;
  ASSERT_TRUE(app::common::handleUriLink(main, link));
  app::desktop::DesktopTabController* tabs = nullptr;
  ASSERT_TRUE(
      spinUntil([&] { return (tabs = remoteTabs()) && tabs->length() == 2; }, std::chrono::seconds(20)))
      << (tabs ? tabs->keys().join(", ").toStdString() : "no remote window");
  const QString own = tabs->keys().at(0);
  EXPECT_TRUE(api->quickSupportPeerMatches(QString::fromLatin1(standin::kQuickSupportTarget), own));
  EXPECT_EQ(tabs->keys().at(1), own + "&glimmerstead-monitor=1");
  EXPECT_EQ(tabs->selected(), 0);

  // The customer closes QuickSupport; the connection breaks.
  server.endQuickSupport();
  ASSERT_GT(standin_computer(own.toStdString().c_str(), R"({"act":"drop","retry":false})"), 0);
  EXPECT_TRUE(
      spinUntil([&] { return !remoteTabs() || remoteTabs()->length() == 0; }, std::chrono::seconds(20)));
  bool asked = false;
  for (const standin::AccountRequest& r : server.requests())
    asked = asked || r.path.rfind("/api/quick-support/connections/", 0) == 0;
  EXPECT_TRUE(asked) << "recovery asked the main window, which asked the server";
}

}  // namespace
}  // namespace shell_test
