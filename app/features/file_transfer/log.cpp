/*
 * Defines the logging category object that the feature's debug output is written to.
 */
#include "features/file_transfer/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcFileTransfer, "app.file_transfer")

}  // namespace app
