#include "session/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcSession, "app.session")

}  // namespace app
