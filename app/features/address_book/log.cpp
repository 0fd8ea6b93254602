/*
 * Defines the logging category that the address book's debug messages use.
 */
#include "features/address_book/log.h"

namespace app {

Q_LOGGING_CATEGORY(lcAddressBook, "app.address_book")

}  // namespace app
