// The share dialog: a computer, or its whole group, for one existing or new
// user; a new user's private setup link shows once it is made.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

// `GlimmersteadShareDialog`: true when something was shared.
QCoro::Task<std::optional<QVariant>> showShareDialog(WindowContext& ctx,
                                                     std::shared_ptr<models::GlimmersteadApi> api,
                                                     const QString& computerId, bool group);

}  // namespace app::technician
