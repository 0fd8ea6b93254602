// Test support for the bridge: the Qt event loop, waiting with a deadline, and
// the stand-in core's test control (the stand-in is linked into the test, as the
// core is into the runner, so the bridge finds it through the process's symbols).
#pragma once

#include <standin_core/test_control.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace app::testing {

inline void ensureApp() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the window's event loop until `done` holds or the deadline passes.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadline.count()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Lets everything the core has queued so far reach the windows.
inline void drainCore() {
  standin_flush();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline void configureCore(const nlohmann::json& answers) {
  if (!standin_configure(nlohmann::json{{"answers", answers}}.dump().c_str()))
    throw std::runtime_error("the stand-in refused the answers " + answers.dump());
}

inline nlohmann::json coreCallLog() {
  char* text = standin_call_log();
  auto log = nlohmann::json::parse(text);
  standin_free_text(text);
  return log;
}

inline standin_counters coreCounters() {
  standin_counters c{};
  standin_get_counters(&c);
  return c;
}

}  // namespace app::testing
