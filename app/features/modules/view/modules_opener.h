// The opener the shell hands the technician page: a computer's Manage Modules
// dialog over its module operations, the sync through the sync poll.
#pragma once

#include <qcoro/qcorotask.h>

#include "features/modules/model/modules_exchanges.h"
#include "session/glimmerstead_modules.h"

namespace app {
class WindowContext;
}

namespace app::modules {

// The dialog's exchanges over a computer's operations: "sync" follows the sync
// poll, every other action the operations' own poll.
ModulesExchanges modulesExchangesOf(const models::ModulesOpening& opening);
// Shows the dialog; resolves once it has closed.
QCoro::Task<void> openModulesDialog(WindowContext& ctx, const models::ModulesOpening& opening);

}  // namespace app::modules
