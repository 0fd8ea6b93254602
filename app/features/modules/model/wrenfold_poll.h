// `pollWrenfoldAction`: starts a manual cloud-backup sync on a Host and follows
// it to its end through outages, with a growing back-off; when progress can no
// longer be read it resolves with a record that says so (the sync may still run).
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "session/glimmerstead_api.h"

namespace app::models {
class Clock;
}

namespace app::modules {

// The account client's request: GET without a body, POST with one.
using WrenfoldRequest = std::function<QCoro::Task<QJsonObject>(const QString& path,
                                                               std::optional<models::GlimmersteadBody> body)>;

// The wait after the n-th failure in a row (from 0): 3 × 2^n s, at most 60 s.
std::chrono::seconds wrenfoldBackoff(int failures);
// A 429's wait: at least its retry-after (60 s when none), clamped to 1 to 60 s.
std::chrono::seconds wrenfoldRetryWait(int failures, std::optional<int> retryAfter);
// Whether a start answer's `requestId` names a request that can be polled.
bool isWrenfoldRequestId(const QJsonValue& id);

// Waits on `clock`; fails with "Panel closed" once `isClosed` holds, or with
// the failure of `onProgress`.
QCoro::Task<QJsonObject> pollWrenfoldAction(models::Clock& clock, std::function<bool()> isClosed,
                                            const QString& path,
                                            std::function<void(const QJsonObject&)> onProgress,
                                            WrenfoldRequest request, const QString& actionsPath);

}  // namespace app::modules
