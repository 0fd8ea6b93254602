// This folder's log category, "app.administration"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcAdministration)

}  // namespace app
