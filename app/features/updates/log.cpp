/*
 * Defines the app.updates logging category that its header declares.
 */
#include "features/updates/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcUpdates, "app.updates")

}  // namespace app
