// How the administration pages reach the account server: one request function
// (GET without a body, POST with one) over the technician page's client or the
// Manage Users window's relay, the texts record ids print as, and the two time
// formats of the dialogs.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "session/glimmerstead_api.h"

namespace app::administration {

using AccountRequest = std::function<QCoro::Task<QJsonObject>(const QString& path,
                                                              std::optional<models::GlimmersteadBody> body)>;

AccountRequest requestsOf(std::shared_ptr<models::GlimmersteadApi> api);

// A record's id as it prints: a text as it is, an integral number without a fraction.
QString idText(const QJsonValue& id);
// A JSON integer (a number without a fraction); none for anything else.
std::optional<qint64> integerOf(const QJsonValue& value);
// Milliseconds since the epoch in local time, "2025-03-07 14:05:09.000"; empty unless an integer.
QString adminDateTime(const QJsonValue& milliseconds);
// Milliseconds since the epoch in local time, "Fri, Mar 7 2:05 PM"; empty unless an integer.
QString activityTime(const QJsonValue& milliseconds);

}  // namespace app::administration
