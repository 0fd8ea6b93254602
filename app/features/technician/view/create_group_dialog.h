// "Add Group": an administrator makes a group holding one computer, with
// chosen users or another group's users. Completes with the new group (a
// QJsonObject with `id`, `name` and `selected`), none when cancelled.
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

QCoro::Task<std::optional<QVariant>> showCreateGroup(WindowContext& ctx,
                                                     std::shared_ptr<models::GlimmersteadApi> api,
                                                     const QJsonObject& computer);

}  // namespace app::technician
