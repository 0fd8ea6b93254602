/*
 * Holds the one definition of the category that the header declares.
 */
#include "features/modules/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcModules, "app.modules")

}  // namespace app
