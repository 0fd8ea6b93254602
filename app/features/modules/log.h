// This folder's log category, "app.modules"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcModules)

}  // namespace app
