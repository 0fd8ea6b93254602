// This folder's log category, "app.kit"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcKit)

}  // namespace app
