/*
 * Lines up sign-in and cancel steps on a chain of futures and uses a generation counter to tell
 * which of them still counts. Starting and cancelling each raise the counter before they queue,
 * and a start checks it again around its calls to the core. Closing raises it too, which makes
 * waiting starts give up, and then cancels once ahead of the queue and once behind it.
 */
#include "session/oidc_auth_controller.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "session/log.h"

namespace app::models {

struct OidcAuthController::Queue {
  // The future of the step queued last; it begins finished, so the first step does not wait.
  QFuture<void> tail = QtFuture::makeReadyFuture();
};

namespace {

QCoro::Task<void> finishedOf(QFuture<void> future) {
  co_await future;
}

// Completes its place in the queue however the step ends.
struct Done {
  std::shared_ptr<QPromise<void>> promise;
  // Also runs when the step throws or its coroutine is destroyed; without it the next step would
  // wait forever.
  ~Done() { promise->finish(); }
};

// Clears the flag however the step ends.
struct Lowered {
  QProperty<bool>& flag;
  ~Lowered() { flag = false; }
};

void logCancelFailure(const std::exception& e) {
  qCWarning(lcSession).noquote() << "Failed to cancel account authentication " + QString::fromUtf8(e.what());
}

}  // namespace

OidcAuthController::OidcAuthController(WindowContext& ctx)
    : m_ctx(ctx), m_queue(std::make_shared<Queue>()), m_scope(ctx) {}

OidcAuthController::~OidcAuthController() {
  if (m_closed) return;
  const QString op = currentOperation.value();
  if (op.isEmpty() || op == kPasswordOperation) return;
  // A dialog that went without closing its sign-in: the window still stops it.
  m_ctx.scope().start([&ctx = m_ctx]() -> QCoro::Task<void> { co_await ctx.bind().mainAccountAuthCancel(); },
                      "OidcAuthController", "cancel account authentication");
}

bool OidcAuthController::isCurrent(int generation, const QString& name) const {
  return !m_closed && generation == m_generation && currentOperation.value() == name;
}

QCoro::Task<bool> OidcAuthController::queued(std::function<QCoro::Task<bool>()> step) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // The tail is swapped before the first await, so calls made in a row line up: B waits for A's
  // future, and C for B's.
  QFuture<void> previous = m_queue->tail;
  m_queue->tail = promise->future();
  Done done{promise};
  if (!previous.isFinished()) co_await cancellable(finishedOf(previous));
  co_return co_await step();
}

QCoro::Task<bool> OidcAuthController::start(QString name) {
  if (!canStart()) co_return false;
  const int g = ++m_generation;
  currentOperation = name;
  co_return co_await m_scope.run([&]() {
    return queued([this, g, name]() -> QCoro::Task<bool> {
      if (!isCurrent(g, name)) co_return false;
      co_await m_ctx.bind().mainAccountAuthCancel();
      // The state may have changed during the await; a start superseded meanwhile must not begin
      // its authentication.
      if (!isCurrent(g, name)) co_return false;
      co_await m_ctx.bind().mainAccountAuth(name, true);
      co_return isCurrent(g, name);
    });
  });
}

QCoro::Task<bool> OidcAuthController::cancelCurrent(QString name) {
  if (!canStart() || currentOperation.value() != name) co_return false;
  const int g = ++m_generation;
  // While this is set canStart() is false, so a new start or a second cancel answers false at
  // once.
  cancelling = true;
  Lowered lowered{cancelling};
  co_return co_await m_scope.run([&]() {
    return queued([this, g, name]() -> QCoro::Task<bool> {
      co_await m_ctx.bind().mainAccountAuthCancel();
      co_return isCurrent(g, name);
    });
  });
}

QCoro::Task<void> OidcAuthController::close() {
  if (m_closed) co_return;
  const QString op = currentOperation.value();
  const bool mayRun = !op.isEmpty() && op != kPasswordOperation;
  // Set before anything is awaited, so isCurrent() already fails for the steps still in the queue.
  m_closed = true;
  ++m_generation;
  currentOperation = QString();
  if (!mayRun) co_return;
  co_await m_scope.run([this]() -> QCoro::Task<void> {
    try {
      co_await m_ctx.bind().mainAccountAuthCancel();
    } catch (const std::exception& e) {
      logCancelFailure(e);
    }
    // An empty step ends only after those queued before it. An authentication call already under
    // way may reach the core after the first cancel, hence the second one below.
    co_await queued([]() -> QCoro::Task<bool> { co_return true; });
    try {
      co_await m_ctx.bind().mainAccountAuthCancel();
    } catch (const std::exception& e) {
      logCancelFailure(e);
    }
  });
}

}  // namespace app::models
