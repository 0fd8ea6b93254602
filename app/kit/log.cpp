#include "kit/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcKit, "app.kit")

}  // namespace app
