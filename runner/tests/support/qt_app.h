// One QApplication for a test program (offscreen unless told otherwise), and a way to wait for a
// coroutine's answer without sleeping.
#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDebug>
#include <QString>
#include <QVariant>
#include <ostream>

// Readable Qt values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QVariant& v, std::ostream* os) {
  QString text;
  QDebug(&text) << v;
  *os << text.toStdString();
}

namespace runner_test {

void ensureApp();
// The platform the application is made on, when called before it is made.
void usePlatform(const char* name);

// Runs the event loop until `done` holds or `limit` has passed. The limit is
// generous for loaded machines, and stretched in sanitizer builds.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Shared, so that an answer coming after the deadline has somewhere to go.
// Handles what is already queued, and what that queues in turn, without waiting.
void drain();

template <typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  *out = co_await std::move(task);
}

// The task's answer, or none when it has not come within `limit`.
template <typename T>
std::optional<T> await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto out = std::make_shared<std::optional<T>>();
  auto collecting = collectInto(std::move(task), out);
  spinUntil([&] { return out->has_value(); }, limit);
  return *out;
}

inline QCoro::Task<> finishInto(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

// True once a task without a value has finished within `limit`.
inline bool finished(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto done = std::make_shared<bool>(false);
  auto finishing = finishInto(std::move(task), done);
  return spinUntil([&] { return *done; }, limit);
}

}  // namespace runner_test
