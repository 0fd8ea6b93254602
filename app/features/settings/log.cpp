/*
 * Defines the logging category object that the header only declares.
 */
#include "features/settings/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcSettings, "app.settings")

}  // namespace app
