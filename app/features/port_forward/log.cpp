/*
 * Defines the log category that the port-forward page writes to.
 */
#include "features/port_forward/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcPortForward, "app.port_forward")

}  // namespace app
