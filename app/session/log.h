// This folder's log category, "app.session"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcSession)

}  // namespace app
