// This folder's log category, "app.cm"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcCm)

}  // namespace app
