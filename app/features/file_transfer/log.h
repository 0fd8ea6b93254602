// This folder's log category, "app.file_transfer"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcFileTransfer)

}  // namespace app
