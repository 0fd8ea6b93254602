/*
 * Defines the lcTerminal category object that the header only declares.
 */
#include "features/terminal/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcTerminal, "app.terminal")

}  // namespace app
