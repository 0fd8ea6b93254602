// This folder's log category, "app.home"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcHome)

}  // namespace app
