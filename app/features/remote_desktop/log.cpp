/*
 * Defines once the log category that log.h only declares.
 */
#include "features/remote_desktop/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcRemoteDesktop, "app.remote_desktop")

}  // namespace app
