// This folder's log category, "app.account"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

}  // namespace app
