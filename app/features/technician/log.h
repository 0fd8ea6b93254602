// This folder's log category, "app.technician"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcTechnician)

}  // namespace app
