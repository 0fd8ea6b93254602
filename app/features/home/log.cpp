#include "features/home/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcHome, "app.home")

}  // namespace app
