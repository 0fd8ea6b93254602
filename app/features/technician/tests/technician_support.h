// The technician page in window 0 of a runner's host: the stand-in core, the
// credentials channel over a keychain in memory, a fake clock, and the account
// stand-in's fixture on its own clock. The browser is the test.
#pragma once

#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/account_server.h>
#include <standin_core/test_control.h>
#include <window_port/channels.h>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <cstdlib>

#include "core/bridge/velmoran_impl.h"
#include "core/http_request.h"
#include "core/window_context.h"
#include "credential_store.h"
#include "credentials_channel.h"
#include "features/technician/view/technician_page.h"
#include "support/qt_app.h"
#include "testing/event_loop.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "window_host.h"

namespace technician_test {

using namespace std::chrono_literals;
using app::testing::LogCapture;
using app::testing::waitUntil;

constexpr std::int64_t kStart = 1767268800000;

class TechnicianPage : public ::testing::Test {
 protected:
  TechnicianPage() : server(standin::FixtureMode{kStart}) {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    host = std::make_unique<runner::WindowHost>([this](runner::WindowPort& port, const QStringList&) {
      auto context = std::make_shared<app::WindowContext>(
          port.windowId(), app::generated_bridge::processSymbolLookup(), &port);
      context->setClock(clock);
      ctx = context.get();
      content = port.content();
      return std::shared_ptr<void>(context);
    });
    host->serveChannel(
        QString::fromLatin1(runner::kCredentialsChannel),
        [this](const QString& m, const QVariant& a, int c) { return channel.handle(m, a, c); });
    host->openMainWindow({});
    EXPECT_TRUE(runner_test::spinUntil([&] { return ctx != nullptr; }));
    EXPECT_TRUE(runner_test::finished(ctx->platformFFI().init(QStringLiteral("main"))));
  }
  ~TechnicianPage() override {
    delete page;
    host.reset();
    runner_test::drain();
    standin_reset();
  }

  // The page, started; its first reads (options, saved sign-in) answered.
  void open() {
    app::technician::TechnicianOptions o;
    o.origin = QString::fromStdString(server.origin());
    o.extraCaFile = QString::fromStdString(server.caFile());
    o.openUrl = [this](const QUrl& url) {
      opened << url;
      return browserWorks;
    };
    o.openLaunchUrl = [this](const QString& url) {
      launched << url;
      return launchWorks;
    };
    o.openQuickSupportUrl = [this](const QString& url) {
      quickSupportLaunched << url;
      return launchWorks;
    };
    o.hostRoot = hostRoot;
    o.downloadIdleLimit = downloadIdleLimit;
    o.openModules = openModules;
    page = new app::technician::GlimmersteadTechnicianPage(*ctx, o, content);
    page->resize(1000, 700);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return model().idle() && model().browserOffered(); }, 10s));
  }
  app::technician::TechnicianModel& model() { return page->model(); }
  template <class W>
  W* find(const char* name) {
    return page->findChild<W*>(QString::fromLatin1(name));
  }
  // Runs the fake clock on and waits for what that set off to end.
  void tick(std::chrono::milliseconds by) {
    clock->advance(by);
    EXPECT_TRUE(waitUntil([&] { return model().idle(); }, 10s));
  }
  bool signIn(const char* email = standin::kFixtureEmail) {
    model().setEmail(QString::fromLatin1(email));
    model().setPassword(QString::fromLatin1(standin::kFixturePassword));
    model().signIn();
    return waitUntil([&] { return model().idle(); }, 10s) && model().account().has_value();
  }
  std::size_t count(const char* path) const { return server.count(path); }
  QString peerName(const QString& velmoranId) {
    return ctx->bind().mainGetPeerOptionSync(velmoranId + "/r@" + app::kServiceHost + ":21216",
                                             QStringLiteral("glimmerstead-name"));
  }

  // The browser: follows the sign-in page's redirect to the app's callback and
  // answers the status line the callback gave.
  QByteArray playBrowser(const QUrl& url) {
    QNetworkAccessManager manager;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server.caFile())));
    bool done = false;
    app::utils::HttpResponse page;
    auto visit = [&]() -> QCoro::Task<void> {
      page = co_await app::utils::httpRequest(manager, &tls, "GET", url, {}, {}, 10s);
      done = true;
    };
    auto visiting = visit();
    if (!waitUntil([&] { return done; }, 10s)) return {};
    return openCallback(QUrl(QString::fromLatin1(page.header("location"))));
  }
  QByteArray openCallback(const QUrl& link) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(link.port()));
    QByteArray all;
    bool sent = false;
    waitUntil([&] {
      if (!sent && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write("GET " + link.path().toUtf8() + "?" + link.query(QUrl::FullyEncoded).toUtf8() +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(link.port()) + "\r\n\r\n");
        sent = true;
      }
      all += socket.readAll();
      return sent && socket.state() == QAbstractSocket::UnconnectedState;
    });
    return all.left(all.indexOf("\r\n"));
  }

  QTemporaryDir home;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  runner::FakeCredentialStore keychain;
  runner::CredentialsChannel channel{keychain};
  standin::AccountServer server;
  std::unique_ptr<runner::WindowHost> host;
  app::WindowContext* ctx = nullptr;
  QWidget* content = nullptr;
  app::technician::GlimmersteadTechnicianPage* page = nullptr;
  QList<QUrl> opened;
  bool browserWorks = true;
  // Launch URLs handed to the link handler, and what it answers.
  QStringList launched;
  QStringList quickSupportLaunched;
  bool launchWorks = true;
  // Where this Mac's Host is looked for: nowhere unless a test puts one there.
  QString hostRoot = home.path() + "/no-host";
  std::optional<std::chrono::milliseconds> downloadIdleLimit;
  // The shell's Manage Modules opener; none: the page offers no "modules".
  std::function<QCoro::Task<void>(app::WindowContext&, const app::models::ModulesOpening&)> openModules;
};

}  // namespace technician_test
