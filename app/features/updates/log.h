// This folder's log category, "app.updates"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcUpdates)

}  // namespace app
