#include "runner_log.h"

namespace runner {

Q_LOGGING_CATEGORY(lcRunner, "runner")

}  // namespace runner
