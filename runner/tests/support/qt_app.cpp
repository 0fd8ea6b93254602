#include "qt_app.h"

#include <test_timing/slowdown.h>
#include <QApplication>
#include <QTemporaryDir>

// Fontconfig keeps its caches until the process ends: not ours to free. Read
// by the leak checker of sanitizer builds only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace runner_test {

namespace {
const char* platform = "offscreen";
}

void usePlatform(const char* name) {
  platform = name;
}

void ensureApp() {
  static int argc = 1;
  static char name[] = "runner_tests";
  static char* argv[] = {name, nullptr};
  // The stand-in core and the app keep files under the home folder: tests run
  // side by side and must neither share them nor leave them in the real one.
  // Fixtures that need a home of their own still set theirs.
  static QTemporaryDir home;
  static QApplication* app = [] {
    if (home.isValid()) qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", platform);
    // A technician page that a test opens never reaches the build's account
    // server: nobody serves this port, so its requests fail at once.
    if (qEnvironmentVariableIsEmpty("GLIMMERSTEAD_ACCOUNT_ORIGIN"))
      qputenv("GLIMMERSTEAD_ACCOUNT_ORIGIN", "https://127.0.0.1:9");
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  (void)app;
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(glim::testing::scaled(limit));
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

void drain() {
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

}  // namespace runner_test
