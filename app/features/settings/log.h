// This folder's log category, "app.settings"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

}  // namespace app
