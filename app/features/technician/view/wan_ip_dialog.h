// "WAN IP": a computer's last reported public address from one fetch, with a
// copy button.
#pragma once

#include <QJsonObject>
#include <QVariant>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}

namespace app::technician {

QCoro::Task<std::optional<QVariant>> showWanIp(WindowContext& ctx, const QJsonObject& computer,
                                               std::function<QCoro::Task<QJsonObject>()> fetch);

}  // namespace app::technician
