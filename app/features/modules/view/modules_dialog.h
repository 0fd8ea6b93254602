// "Manage Modules - <computer>": the module list, the cloud-backup panel with
// its overview and settings form, the DDNS panel, the sync status and the
// button bar, all redrawn from the dialog's state.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include "features/modules/model/modules_exchanges.h"

namespace app {
class WindowContext;
}

namespace app::modules {

// Resolves when the dialog has closed: true when a nested settings dialog saved.
QCoro::Task<bool> showModulesDialog(WindowContext& ctx, const QString& title,
                                    const ModulesExchanges& exchanges, bool settingsOnly = false);

}  // namespace app::modules
