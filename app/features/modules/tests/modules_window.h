// A window for the Manage Modules dialog: its own context on the stand-in core
// with a clock the test moves, the account stand-in's fixture signed in, and a
// computer's module operations.
#pragma once

#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/account_server.h>
#include <standin_core/test_control.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "core/window_context.h"
#include "features/modules/view/modules_opener.h"
#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"

namespace modules_test {

using namespace std::chrono_literals;
constexpr std::int64_t kStart = 1767268800000;

class ModulesWindow : public ::testing::Test {
 protected:
  ModulesWindow() : server(standin::FixtureMode{kStart}) {}
  void SetUp() override {
    runner_test::ensureApp();
    ASSERT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    ctx = std::make_unique<app::WindowContext>(0);
    // Set before `init`, so that nothing started there runs on another clock.
    ctx->setClock(clock);
    ctx->boot().windowDesktopType = app::DesktopType::main;
    ASSERT_TRUE(runner_test::finished(ctx->platformFFI().init(QStringLiteral("main"))));
    content = std::make_unique<QWidget>();
    content->resize(1200, 900);
    ctx->theme().attach(content.get());
    ctx->dialogManager().setOverlayHost(content.get());
    // `find` and `button` skip widgets that are not visible, and a child is visible only if its
    // window is shown.
    content->show();
    api = app::models::GlimmersteadApi::create(
        {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile())});
    ASSERT_TRUE(runner_test::finished(signIn()));
  }
  // Dialogs are closed and pending events run while the context and `content` still exist; the
  // context goes before the widget that hosts its overlays.
  void TearDown() override {
    ctx->dialogManager().dismissAll();
    runner_test::drain();
    ctx.reset();
    content.reset();
    runner_test::drain();
    standin_reset();
  }

  QCoro::Task<void> signIn() {
    auto answer = api->request(
        QStringLiteral("/api/login"),
        app::models::GlimmersteadBody{
            {"email", standin::kFixtureEmail}, {"password", standin::kFixturePassword}, {"code", ""}});
    co_await std::move(answer);
  }

  app::models::ModulesOpening opening(const QString& deviceId) {
    app::models::ModulesOpening o;
    o.title = deviceId;
    o.operations.api = api;
    o.operations.clock = clock.get();
    o.operations.deviceId = deviceId;
    // Stands in for the browser: notes the address, then completes the authorization on the server
    // as a user would.
    o.operations.openUrl = [this](const QUrl& url) {
      opened << url;
      server.openDdnsAuthorization(url.toString().toStdString());
      return true;
    };
    o.operations.closed = [] { return false; };
    return o;
  }

  // Lets answers arrive, and moves both clocks on a second at a time while
  // nothing is left but waiting, until `done` holds.
  template <class Pred>
  bool settle(Pred done, int seconds = 400) {
    // Each round polls for up to 50 ms of real time and only then moves on one second, so a
    // condition that already holds costs no fake time. The default allows 400 fake seconds.
    for (int i = 0; i < seconds; ++i) {
      if (app::testing::waitUntil(done, 50ms)) return true;
      clock->advance(1s);
      server.setTime(kStart + clock->steadyMilliseconds() - startMs);
    }
    return done();
  }

  template <class T = QWidget>
  T* find(const QString& name) const {
    for (T* w : content->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // The whole text must match. Null when there is none, so wait for the button first.
  QAbstractButton* button(const QString& text) const {
    for (auto* b : content->findChildren<QAbstractButton*>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  QString labelText(const QString& name) const {
    auto* l = find<QLabel>(name);
    return l ? l->text() : QString();
  }

  QTemporaryDir home;
  standin::AccountServer server;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  // Reads `clock`, so it must stay declared after it.
  const qint64 startMs = clock->steadyMilliseconds();
  std::unique_ptr<app::WindowContext> ctx;
  std::unique_ptr<QWidget> content;
  std::shared_ptr<app::models::GlimmersteadApi> api;
  QList<QUrl> opened;
};

}  // namespace modules_test
