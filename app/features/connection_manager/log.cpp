/*
 * Defines the category function lcCm() that the header declares.
 */
#include "features/connection_manager/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcCm, "app.cm")

}  // namespace app
