// The runner's log category, "runner"; its lines go where the UI's go
// (app/core/log.h).
#pragma once

#include <QLoggingCategory>

namespace runner {

Q_DECLARE_LOGGING_CATEGORY(lcRunner)

}  // namespace runner
