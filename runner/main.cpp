// Velmoran: starts the core in this process, then hosts the UI program's
// windows and serves their channels until the app is told to quit.
#include <QApplication>
#include <chrono>
#include <cstdio>

#include <core_abi/value_object.h>
#include <vumo_common/config/logging.h>
#include "core/log.h"
#include "core/window_context.h"
#include "crash_log.h"
#include "keychain_store.h"
#include "runner.h"
#include "shell/main.h"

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
  const auto settings = runner::RunnerSettings::fromEnvironment();
  if (!settings) {
    std::fprintf(stderr, "Velmoran: GLIMMERSTEAD_APP must be technician, host, viewer or base\n");
    return 64;
  }
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // The core names the scheme of the app's links after the app.
  const QString scheme = settings->appName().toLower();
  std::unique_ptr<runner::LinkSocket> links;
  if (runner::opensMainWindow(args)) {
    const QString folder = runner::linkFolder();
    links = runner::LinkSocket::claim(folder, scheme);
    const std::optional<QString> link = runner::linkArgument(args, scheme);
    if (!links && link) {
      switch (runner::handOver(folder, scheme, *link, std::chrono::seconds(3))) {
        case runner::Handover::Taken:
          return 0;
        case runner::Handover::Refused:
          std::fprintf(stderr, "Velmoran: the running app refused the link\n");
          return 65;
        case runner::Handover::NobodyListens:
          // Its holder has gone meanwhile, or never answers: this launch opens the link itself.
          links = runner::LinkSocket::claim(folder, scheme);
          break;
      }
    }
  }

  // Every window's lines and the runner's go to one rotating file per app; a
  // launch that only handed its link over has written none.
  app::openLogFile(settings->appName().toStdString());
  app::installLogHandler();
  runner::writeBacktraceOnCrash(vumo_common::config::log_file_path(settings->appName().toStdString()));

  QApplication qt(argc, argv);
  // The app keeps running with no window open, until "terminate".
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationVersion(QStringLiteral(GLIM_VERSION));
  QApplication::setApplicationName(settings->appName());
  // The core tells the apps apart by this name, as it would by the bundle.
  qputenv("GLIMMERSTEAD_APP_NAME", settings->appName().toUtf8());
  if (!velmoran_core_main()) return 0;
  if (links && !links->listen()) links.reset();

  runner::Runner runner(
      {*settings, startWindow,
       std::make_unique<runner::KeychainStore>(QStringLiteral(GLIM_TECHNICIAN_BUNDLE_ID),
                                               QStringLiteral(GLIM_ACCOUNT_ORIGIN "/session-v1")),
       [] { QCoreApplication::quit(); }, QStringLiteral(GLIM_VERSION), std::move(links)});
  runner.host().openMainWindow(qt.arguments().mid(1));
  const int status = qt.exec();
  glimmerstead_stop_ui_posts();
  return status;
}
