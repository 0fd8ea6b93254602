// Test support for the picture pipeline: a GUI application on the offscreen
// platform, and coroutines for the answers a stub session gives at once.
#pragma once

#include <QApplication>
#include <QCoroTask>
#include <optional>

namespace app::testing {

inline void ensureGuiApp() {
  static int argc = 1;
  static char name[] = "app_picture_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

template <class T>
QCoro::Task<T> ready(T value) {
  co_return value;
}

}  // namespace app::testing
