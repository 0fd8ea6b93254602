// This folder's log category, "app.port_forward"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcPortForward)

}  // namespace app
