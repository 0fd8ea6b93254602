// The main window and Manage Users windows in a runner's host, each with its
// own context on one fake clock, against the account stand-in's fixture; the
// main window answers the relay through its manager, as the shell sets it up.
#pragma once

#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/account_server.h>
#include <standin_account/administration_fixture.h>
#include <standin_core/test_control.h>
#include <window_port/channels.h>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/administration/model/account_requests.h"
#include "features/administration/view/manage_users_window.h"
#include "manage_users_window_channel.h"
#include "session/glimmerstead_api.h"
#include "session/glimmerstead_manage_users_window.h"
#include "session/multi_window_manager.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"
#include "window_host.h"

namespace admin_test {

using namespace std::chrono_literals;
using app::testing::waitUntil;

constexpr std::int64_t kStart = 1767268800000;

// Base of the fixtures: it brings up the account server, the window host and the main window, and
// leaves api empty for the derived class to fill through signedIn(). Calls from a Manage Users
// window reach the main window's manager through relay(), which is registered under the method
// name below.
class AdminWindows : public ::testing::Test {
 protected:
  // The order matters: the application exists before any window, HOME points into the temporary
  // directory before a window could read it, and the channel is served before the main window
  // opens.
  AdminWindows() : server(standin::FixtureMode{kStart}) {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    // Runs once for each window the host opens. The shared_ptr returned at the end hands the
    // context to the host, while contexts keeps only a plain pointer for lookups.
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList& args) {
      auto context = std::make_shared<app::WindowContext>(
          port.windowId(), app::generated_bridge::processSymbolLookup(), &port);
      // Set before the window's code runs, so that its waits follow the fake clock and pass only
      // when a test advances it.
      context->setClock(clock);
      contexts[port.windowId()] = context.get();
      if (port.windowId() == 0) {
        app::WindowContext* c = context.get();
        // The handler captures a plain pointer, so it does not become another owner of the
        // context.
        c->winManager().setMethod(QStringLiteral("glimmerstead-manage-users"), [c](QVariant arg, int caller) {
          return relay(*c, std::move(arg), caller);
        });
      } else if (args.value(0) == QLatin1String("multi_window")) {
        // The third argument is the launch JSON. Text that does not parse gives an empty object,
        // and dark is then false.
        const QJsonObject launch = QJsonDocument::fromJson(args.value(2).toUtf8()).object();
        app::administration::runGlimmersteadManageUsersWindow(*context, port.windowId(),
                                                              launch.value("dark").toBool());
      }
      return std::shared_ptr<void>(context);
    });
    windowChannel = std::make_unique<runner::ManageUsersWindowChannel>(*host);
    host->serveChannel(
        QString::fromLatin1(runner::kManageUsersWindowChannel),
        [this](const QString& m, const QVariant& a, int c) { return windowChannel->handle(m, a, c); });
    host->openMainWindow({});
    // main() uses contexts.at(0), which throws until the factory has run for window 0.
    EXPECT_TRUE(runner_test::spinUntil([&] { return contexts.count(0) > 0; }));
  }
  ~AdminWindows() override {
    api.reset();
    host.reset();
    runner_test::drain();
    standin_reset();
  }

  // Takes arg by value so that the coroutine owns it across the wait. The manager's map is wrapped
  // in a QVariant, the form a channel reply carries.
  static QCoro::Task<runner::Reply> relay(app::WindowContext& ctx, QVariant arg, int caller) {
    auto handling = app::models::GlimmersteadManageUsersWindow::of(ctx).handle(caller, std::move(arg));
    co_return QVariant(co_await std::move(handling));
  }

  app::WindowContext& main() { return *contexts.at(0); }
  app::models::GlimmersteadManageUsersWindow& manager() {
    return app::models::GlimmersteadManageUsersWindow::of(main());
  }
  // A client of the stand-in, signed in as `email`.
  std::shared_ptr<app::models::GlimmersteadApi> signedIn(const char* email = standin::kFixtureEmail) {
    // The client needs both the server's address and its CA file, as the server's certificate is
    // one of its own.
    app::models::GlimmersteadApi::Options o;
    o.origin = QString::fromStdString(server.origin());
    o.extraCaFile = QString::fromStdString(server.caFile());
    auto client = app::models::GlimmersteadApi::create(o);
    bool done = false;
    const app::models::GlimmersteadBody body{{"email", std::string(email)},
                                             {"password", std::string(standin::kFixturePassword)},
                                             {"code", ""},
                                             {"remembered", false}};
    // The lambda has to outlive its coroutine, since the captures live in the lambda object and
    // not in the coroutine's frame.
    auto login = [&]() -> QCoro::Task<void> {
      try {
        co_await client->request(QStringLiteral("/api/login"), body);
      } catch (const std::exception&) {
      }
      // Reached after a refused login too, so the wait ends either way and hasSession() below
      // tells the two apart.
      done = true;
    };
    auto running = login();
    EXPECT_TRUE(waitUntil([&] { return done; }, 10s));
    EXPECT_TRUE(client->hasSession());
    return client;
  }
  // Wraps the client api holds at the time of the call, so api has to be assigned before a model
  // is built.
  app::administration::AccountRequest requests() { return app::administration::requestsOf(api); }
  std::size_t count(const char* path) const { return server.count(path); }
  // The Manage Users windows' root pages, by window id.
  app::administration::ManageUsersNativePage* root(int id) {
    // Null for an unknown id and for a window without content yet, which lets waitUntil() poll it
    // while a window is still opening.
    if (!contexts.count(id)) return nullptr;
    runner::WindowPort* port = contexts[id]->host();
    return port && port->content() ? port->content()->findChild<app::administration::ManageUsersNativePage*>()
                                   : nullptr;
  }
  // Window 0 is the main window, so an empty list means that no Manage Users window is open.
  QList<int> subWindows() {
    QList<int> ids = host->windowIds();
    ids.removeAll(0);
    return ids;
  }

  QTemporaryDir home;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  standin::AccountServer server;
  std::unique_ptr<runner::WindowHost> host;
  std::unique_ptr<runner::ManageUsersWindowChannel> windowChannel;
  // Plain pointers by window id, with 0 for the main window; the host owns the contexts.
  std::map<int, app::WindowContext*> contexts;
  std::shared_ptr<app::models::GlimmersteadApi> api;
};

}  // namespace admin_test
