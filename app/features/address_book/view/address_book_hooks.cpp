/*
 * Fills one models::AddressBookHooks with lambdas that create the pages or pass their arguments on
 * to the dialog functions, then puts it into the window's container. Every lambda keeps the
 * WindowContext by reference, so the context has to outlive any call made through the hooks.
 */
#include "features/address_book/view/address_book_hooks.h"

#include <memory>

#include "core/window_context.h"
#include "features/address_book/view/ab_dialogs.h"
#include "features/address_book/view/address_book_page.h"
#include "features/address_book/view/my_group_page.h"
#include "session/address_book_hooks.h"

namespace app::address_book {

void installAddressBookHooks(WindowContext& ctx) {
  auto hooks = std::make_shared<models::AddressBookHooks>();
  // The page gets no parent here, so the caller has to take ownership, for example by adding it to
  // a layout.
  hooks->addressBookPage = [&ctx](QWidget* view) -> QWidget* { return new AddressBookPage(ctx, view); };
  hooks->myGroupPage = [&ctx](QWidget* view) -> QWidget* { return new MyGroupPage(ctx, view); };
  hooks->addPeersToAbDialog = [&ctx](std::vector<models::Peer> peers) {
    addPeersToAbDialog(ctx, std::move(peers));
  };
  hooks->editAbTagDialog = [&ctx](QStringList initial, std::function<QCoro::Task<void>(QStringList)> submit) {
    editAbTagDialog(ctx, std::move(initial), std::move(submit));
  };
  hooks->editAbPeerNoteDialog = [&ctx](QString id) { editAbPeerNoteDialog(ctx, std::move(id)); };
  hooks->setSharedAbPasswordDialog = [&ctx](QString book, models::Peer peer) {
    setSharedAbPasswordDialog(ctx, std::move(book), std::move(peer));
  };
  ctx.container().put(std::move(hooks));
}

}  // namespace app::address_book
