/*
 * Defines the logging category that the account code writes to.
 */
#include "features/account/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcAccount, "app.account")

}  // namespace app
