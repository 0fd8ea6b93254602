#include "runner_stops.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <cstdlib>
#include <stdexcept>

#include <core_abi/value_object.h>
#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "host_machine_linux.h"
#include "runner.h"
#include "shell/main.h"
#include "shell/tour/tour.h"
#include "window_port/channels.h"

namespace runner {

namespace {

// A runner of `app` whose windows run the UI program on the core, as Velmoran's.
struct RunningApp {
  QTemporaryDir root;
  std::unique_ptr<Runner> runner;
  std::map<int, QCoro::Task<Reply>> calls;

  RunningApp(app::tour::TourStop& stop, RunnerSettings settings) {
    // The app's windows take the stored look at start.
    auto look = stop.ctx.bind().mainSetLocalOption(
        QStringLiteral("theme"), stop.dark ? QStringLiteral("dark") : QStringLiteral("light"));
    waitFor([&] { return look.isReady(); }, "the look was not stored");
    // The core tells the apps apart by this name, as the runner tells it.
    ::setenv("GLIMMERSTEAD_APP_NAME", settings.appName().toUtf8().constData(), 1);
    Runner::Options options{settings,
                            [](WindowPort& port, const QStringList& args) {
                              auto ctx = std::make_shared<app::WindowContext>(
                                  port.windowId(), app::generated_bridge::processSymbolLookup(), &port);
                              app::appMain(*ctx, args);
                              return std::shared_ptr<void>(ctx);
                            },
                            nullptr, [] {}, QApplication::applicationVersion()};
    // A machine of the tour's own: nothing of this one's is read or written.
    options.hostMachine = std::make_unique<HostMachineLinux>(
        macos_paths::SystemRoot{root.path().toStdString()}, QString(), false);
    runner = std::make_unique<Runner>(std::move(options));
    runner->host().openMainWindow({});
  }
  ~RunningApp() {
    // As the app ends: its windows close, and what waits on them learns it.
    runner->host().closeAll();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    runner.reset();
    ::unsetenv("GLIMMERSTEAD_APP_NAME");
  }

  QMainWindow& main() { return *runner->host().frame(0); }
  // Waits on the event loop; throws when `done` does not come.
  static void waitFor(const std::function<bool()>& done, const char* what) {
    QDeadlineTimer deadline(15000);
    while (!done()) {
      if (deadline.hasExpired()) throw std::runtime_error(what);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  void waitForMainWindow() {
    waitFor([&] { return main().isVisible() && !main().windowTitle().isEmpty(); },
            "the main window never showed");
  }
  // What the main window's program sends the runner, not waited for.
  void callFromMain(const char* channel, const char* method, const QVariant& arg = {}) {
    calls.emplace(int(calls.size()), runner->host().port(0)->invokeChannel(channel, method, arg));
  }
};

std::shared_ptr<RunningApp> technician(app::tour::TourStop& stop) {
  auto running = std::make_shared<RunningApp>(stop, RunnerSettings{App::Technician});
  stop.keep = running;
  running->waitForMainWindow();
  stop.window = &running->main();
  return running;
}

}  // namespace

void addRunnerStops(app::tour::Tour& tour) {
  // The item the technician page puts at the top of the Help menu.
  tour.add(QStringLiteral("technician-app"), QStringLiteral("help-menu"), {1360, 900},
           [](app::tour::TourStop& stop) {
             auto running = technician(stop);
             running->callFromMain(kViewerMenuChannel, "install");
             QMenuBar* bar = running->main().menuBar();
             QAction* help = nullptr;
             RunningApp::waitFor(
                 [&] {
                   for (QAction* a : bar->actions())
                     if (a->menu() && !a->menu()->actions().isEmpty()) help = a;
                   return help != nullptr;
                 },
                 "no Help menu");
             bar->setActiveAction(help);
           });
  // Where a cloud backup is to go.
  tour.add(QStringLiteral("technician-app"), QStringLiteral("save-backup"), {1360, 900},
           [](app::tour::TourStop& stop) {
             auto running = technician(stop);
             running->callFromMain(kViewerMenuChannel, "saveWrenfoldBackup",
                                   QVariantMap{{QStringLiteral("backupId"),
                                                QStringLiteral("6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b")}});
             QFileDialog* panel = nullptr;
             RunningApp::waitFor(
                 [&] {
                   panel = running->main().findChild<QFileDialog*>();
                   return panel && panel->isVisible();
                 },
                 "no save panel");
             // The tour's home, not the folder it runs in.
             QDir(QDir::homePath()).mkpath(QStringLiteral("Downloads"));
             panel->setDirectory(QDir::homePath());
           });
  // The Host app opened with its settings asked for: its window shows.
  tour.add(QStringLiteral("host-app"), QStringLiteral("settings"), {800, 600}, [](app::tour::TourStop& stop) {
    RunnerSettings settings{App::Host};
    settings.openHostSettings = true;
    auto running = std::make_shared<RunningApp>(stop, settings);
    stop.keep = running;
    RunningApp::waitFor([&] { return running->runner->desktopReady(); }, "the Host desktop never got ready");
    running->waitForMainWindow();
    stop.window = &running->main();
  });
}

}  // namespace runner
