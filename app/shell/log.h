// This folder's log category, "app.shell"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcShell)

}  // namespace app
