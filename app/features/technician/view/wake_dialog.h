// "Wake PC · {siteName}": the two ways of waking a sleeping Windows PC, side by
// side, with the state of each one's last request, and the chooser of helper
// PCs by hand. The server sends the packets; the dialog only asks it to.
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

QCoro::Task<std::optional<QVariant>> showWake(WindowContext& ctx,
                                              std::shared_ptr<models::GlimmersteadApi> api,
                                              const QJsonObject& computer);

}  // namespace app::technician
