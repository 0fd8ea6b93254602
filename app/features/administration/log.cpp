/*
 * Holds the single definition behind the category declared in log.h.
 */
#include "features/administration/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcAdministration, "app.administration")

}  // namespace app
