// This folder's log category, "app.terminal"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcTerminal)

}  // namespace app
