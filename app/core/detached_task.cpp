/*
 * Runs a task inside a second coroutine that nobody awaits and turns its std::exception into a
 * warning.
 */
#include "core/detached_task.h"

#include <QDebug>

#include <exception>

#include "core/log.h"

namespace app::models {

void detachLogged(QCoro::Task<void> task, const char* component, const char* what) {
  // Parameters are kept in the coroutine's frame, while captures would go with the lambda after
  // this statement. The texts stay bare pointers, so they must outlive the task.
  [](QCoro::Task<void> t, const char* c, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcCore).noquote() << QStringLiteral("[%1] %2 failed: %3")
                                         .arg(QLatin1String(c), QLatin1String(w),
                                              QString::fromUtf8(e.what()));
    }
  }(std::move(task), component, what);
}

}  // namespace app::models
