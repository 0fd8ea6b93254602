// Drives the modules' coroutines on a fake clock: the clock moves on to the
// next timer whenever everything waits.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <exception>
#include <optional>

#include "testing/event_loop.h"
#include "testing/fake_clock.h"

namespace modules_test {

using namespace std::chrono_literals;

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

inline QString messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return {};
  }
}

inline QJsonObject obj(const char* json) {
  return QJsonDocument::fromJson(json).object();
}

// Runs the task, moving the clock to each next timer, until it ends.
template <typename T>
Outcome<T> drive(app::models::FakeClock& clock, QCoro::Task<T> task) {
  Outcome<T> outcome;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      outcome.value = co_await std::move(task);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    done = true;
  };
  auto running = body();
  while (!done && clock.pending() > 0) clock.advance(clock.pendingDelays().front());
  return outcome;
}

}  // namespace modules_test
