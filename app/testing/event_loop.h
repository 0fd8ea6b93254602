// The Qt event loop for tests that run without windows: one application object,
// waiting with a deadline, and every log line while a capture lives.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <chrono>
#include <mutex>

#include <test_timing/slowdown.h>

namespace app::testing {

inline void ensureApp() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds or the deadline (stretched in
// sanitizer builds) passes.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > glim::testing::scaled(deadline).count()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Every log line while it lives, from whichever thread wrote it.
class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard lock(mutex());
      captured().clear();
    }
    m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      std::lock_guard lock(mutex());
      captured() << text;
    });
  }
  ~LogCapture() { qInstallMessageHandler(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // A copy: a line may come in while the test reads.
  static QStringList lines() {
    std::lock_guard lock(mutex());
    return captured();
  }
  static QStringList matching(const QString& part) { return lines().filter(part); }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& captured() {
    static QStringList all;
    return all;
  }
  QtMessageHandler m_previous;
};

}  // namespace app::testing
