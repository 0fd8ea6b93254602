// Velmoran: starts the core in this process, then hosts the UI program's
// windows and serves their channels until the app is told to quit.
#include <QApplication>
#include <cstdio>

#include <core_abi/value_object.h>
#include "keychain_store.h"
#include "main.h"
#include "runner.h"
#include "window_context.h"

namespace {

std::shared_ptr<void> startWindow(runner::WindowPort& port, const QStringList& args) {
  auto ctx = std::make_shared<app::WindowContext>(port.windowId(),
                                                  app::generated_bridge::processSymbolLookup(), &port);
  // Runs on for the window's life; the window owns the context it runs in.
  app::appMain(*ctx, args);
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // The app keeps running with no window open, until "terminate".
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationVersion(QStringLiteral(GLIM_VERSION));
  const auto settings = runner::RunnerSettings::fromEnvironment();
  if (!settings) {
    std::fprintf(stderr, "Velmoran: GLIMMERSTEAD_APP must be technician, host, viewer or base\n");
    return 64;
  }
  QApplication::setApplicationName(settings->appName());
  // The core tells the apps apart by this name, as it would by the bundle.
  qputenv("GLIMMERSTEAD_APP_NAME", settings->appName().toUtf8());
  if (!velmoran_core_main()) return 0;

  runner::Runner runner(
      {*settings, startWindow,
       std::make_unique<runner::KeychainStore>(QStringLiteral(GLIM_TECHNICIAN_BUNDLE_ID),
                                               QStringLiteral(GLIM_ACCOUNT_ORIGIN "/session-v1")),
       [] { QCoreApplication::quit(); }, QStringLiteral(GLIM_VERSION)});
  runner.host().openMainWindow(qt.arguments().mid(1));
  const int status = qt.exec();
  glimmerstead_stop_ui_posts();
  return status;
}
