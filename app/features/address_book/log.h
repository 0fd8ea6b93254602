// This folder's log category, "app.address_book"; see core/log.h.
#pragma once

#include <QLoggingCategory>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcAddressBook)

}  // namespace app
