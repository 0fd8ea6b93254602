// Starting a coroutine without awaiting it, for work whose caller does not wait
// (stream items, start-up fetches): a failure is logged with the component prefix
// and never escapes.
#pragma once

#include <qcoro/qcorotask.h>

namespace app::models {

// `component` is the log prefix without brackets ("FFI"), `what` names the task.
void detachLogged(QCoro::Task<void> task, const char* component, const char* what);

}  // namespace app::models
