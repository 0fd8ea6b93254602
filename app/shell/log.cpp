#include "shell/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcShell, "app.shell")

}  // namespace app
