// "Update Host · {siteName}": the computer's update state, read every 5 s, and
// the approval of its available build. Completes with true once approved.
#pragma once

#include <QJsonObject>
#include <QVariant>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

QCoro::Task<std::optional<QVariant>> showHostUpdate(WindowContext& ctx,
                                                    std::shared_ptr<models::GlimmersteadApi> api,
                                                    const QJsonObject& computer);

}  // namespace app::technician
