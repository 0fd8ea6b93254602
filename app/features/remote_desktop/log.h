// This folder's log category, "app.remote_desktop"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcRemoteDesktop)

}  // namespace app
