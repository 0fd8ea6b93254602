/*
 * Posts a sync request, then reads its status until an answer stops being pending, an
 * unrecoverable failure is thrown or time runs out. The record builders make progress objects of
 * the same shape as the Host's answers, so a caller handles both alike. The failure count sets the
 * length of the next wait, and one good read resets it.
 */
#include "features/modules/model/wrenfold_poll.h"

#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

#include "core/call_scope.h"
#include "core/clock.h"

namespace app::modules {

namespace {

using namespace std::chrono_literals;
using models::GlimmersteadError;

constexpr qint64 kLimitMs = 90LL * 60 * 1000;
constexpr qint64 kFailureWindowMs = 300000;

QJsonObject waiting() {
  return {{"phase", "queued"}, {"pending", true}};
}

QJsonObject retrying() {
  return {{"phase", "status-retrying"},
          {"pending", true},
          {"message", "Progress is temporarily unavailable — reconnecting. The Host may still be syncing."}};
}

QJsonObject expired() {
  return {{"phase", "status-unavailable"},
          {"message", "The progress request expired. Refresh status to check the Host."},
          {"pending", false}};
}

QJsonObject givenUp() {
  return {{"phase", "status-unavailable"},
          {"pending", false},
          {"message",
           "Progress could not be refreshed. Check the latest Host status; syncing may still be running."}};
}

[[noreturn]] void panelClosed() {
  throw std::runtime_error("Panel closed");
}

}  // namespace

std::chrono::seconds wrenfoldBackoff(int failures) {
  // Clamped before the shift so that a large or negative count can't make it undefined; 5 already
  // gives 96 s, which the cap cuts to 60.
  const int n = std::clamp(failures, 0, 5);
  return std::chrono::seconds(std::clamp(3 << n, 3, 60));
}

std::chrono::seconds wrenfoldRetryWait(int failures, std::optional<int> retryAfter) {
  const auto backoff = wrenfoldBackoff(failures);
  const auto asked = std::chrono::seconds(std::clamp(retryAfter.value_or(60), 1, 60));
  // The longer wait wins: after 3 earlier failures the back-off is 24 s, so a retry-after of 10
  // still waits 24 s.
  return std::max(backoff, asked);
}

bool isWrenfoldRequestId(const QJsonValue& id) {
  // Hyphen positions aren't checked, only the length and the characters, which keep slashes out of
  // the status path.
  static const QRegularExpression form(QStringLiteral("^[a-fA-F0-9-]{36}$"));
  return id.isString() && form.match(id.toString()).hasMatch();
}

QCoro::Task<QJsonObject> pollWrenfoldAction(models::Clock& clock, std::function<bool()> isClosed,
                                            const QString& path,
                                            std::function<void(const QJsonObject&)> onProgress,
                                            WrenfoldRequest request, const QString& actionsPath) {
  // Copied because a reference parameter may dangle once the coroutine suspends; `path` is read
  // only before the first wait.
  const QString actions = actionsPath;
  const models::GlimmersteadBody start = {{"kind", "sync"}, {"path", path.toStdString()}};
  if (isClosed()) panelClosed();
  onProgress(waiting());
  auto starting = request(actions, start);
  const QJsonObject started = co_await std::move(starting);
  if (!isWrenfoldRequestId(started.value("requestId")))
    throw GlimmersteadError(
        QStringLiteral("The Host request could not be confirmed. Refresh status before retrying."));
  const QString statusPath = actions + QLatin1Char('/') + started.value("requestId").toString();
  // Counted from the confirmed start, so a slow start request takes nothing from the 90 minutes.
  const qint64 deadline = clock.steadyMilliseconds() + kLimitMs;
  QJsonObject last = waiting();
  std::chrono::milliseconds delay = 3s;
  int failures = 0;
  std::optional<qint64> failingSince;
  while (clock.steadyMilliseconds() < deadline) {
    co_await models::Sleep(clock, delay);
    if (isClosed()) panelClosed();
    onProgress(last);
    if (clock.steadyMilliseconds() >= deadline) break;
    std::optional<GlimmersteadError> failure;
    try {
      auto reading = request(statusPath, std::nullopt);
      const QJsonObject answer = co_await std::move(reading);
      last = answer;
      if (isClosed()) panelClosed();
      onProgress(last);
      // Only a literal true keeps polling; a missing or non-boolean `pending` ends it with this
      // answer.
      if (answer.value("pending") != QJsonValue(true)) co_return answer;
      delay = 3s;
      failures = 0;
      failingSince.reset();
      continue;
    } catch (const GlimmersteadError& e) {
      failure = e;
    }
    const GlimmersteadError& e = *failure;
    if (e.signedOut || e.status == 401 || e.status == 403) throw e;
    if (e.status == 404 || e.status == 410) co_return expired();
    // What remains to retry is status 0, 429 and 500 upwards.
    if (e.status != 0 && e.status != 429 && e.status < 500) throw e;
    const qint64 now = clock.steadyMilliseconds();
    if (!failingSince) failingSince = now;
    // Measured from the first failure of the streak. With instant failures and no 429, the tenth
    // comes at 333 s and gives up.
    if (now - *failingSince >= kFailureWindowMs) break;
    delay = e.status == 429 ? wrenfoldRetryWait(failures, e.retryAfter) : wrenfoldBackoff(failures);
    last = retrying();
    if (isClosed()) panelClosed();
    onProgress(last);
    ++failures;
  }
  co_return givenUp();
}

}  // namespace app::modules
