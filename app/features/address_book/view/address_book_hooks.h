// Puts the address-book pages and dialogs into the window's container, where
// the home page's peer tabs and cards find them.
#pragma once

namespace app {
class WindowContext;
}

namespace app::address_book {

void installAddressBookHooks(WindowContext& ctx);

}  // namespace app::address_book
