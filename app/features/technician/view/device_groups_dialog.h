// "Manage groups": one computer's groups ticked and saved, and for an
// administrator "Add Group", which opens the create-group dialog. Completes
// with true once saved; "Create group" (see create_group_dialog.h) is opened
// only from here.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QVariant>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/technician/model/device_groups.h"

namespace app {
class WindowContext;
}

namespace app::technician {

QCoro::Task<std::optional<QVariant>> showDeviceGroups(WindowContext& ctx, const QJsonObject& computer,
                                                      const QList<QJsonObject>& groups,
                                                      DeviceGroupsOperations operations);

}  // namespace app::technician
