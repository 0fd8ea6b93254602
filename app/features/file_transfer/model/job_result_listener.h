// One wait at a time for the result of a job, with a 5 s limit on the window's
// clock. The wait is in place as soon as `start` is called, before its task is
// awaited, so a result that comes while the caller still sends is kept.
#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/clock.h"
#include "features/file_transfer/model/completer.h"

namespace app::models {

class JobWaitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
class JobResultListener {
 public:
  explicit JobResultListener(Clock& clock) : m_scope(clock) {}
  JobResultListener(const JobResultListener&) = delete;
  JobResultListener& operator=(const JobResultListener&) = delete;

  bool waiting() const { return m_completer.has_value(); }

  // Fails with "Already start listen" while a wait runs, and with "Time out"
  // when no result comes within 5 s.
  QCoro::Task<T> start() {
    if (m_completer) throw JobWaitError("Already start listen");
    const Completer<T> completer;
    m_completer = completer;
    m_timer = m_scope.singleShot(std::chrono::seconds(5), [this] {
      if (!m_completer) return;
      const Completer<T> c = *std::exchange(m_completer, std::nullopt);
      c.fail(JobWaitError("Time out"));
    });
    co_return co_await completer.future();
  }

  // Nothing while idle.
  void complete(T result) {
    if (!m_completer) return;
    m_timer.cancel();
    const Completer<T> c = *std::exchange(m_completer, std::nullopt);
    c.complete(std::move(result));
  }

 private:
  std::optional<Completer<T>> m_completer;
  Timer m_timer;
  CallScope m_scope;
};

}  // namespace app::models
