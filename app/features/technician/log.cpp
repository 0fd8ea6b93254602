/*
 * Defines the logging category that log.h declares to its includers.
 */
#include "features/technician/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcTechnician, "app.technician")

}  // namespace app
