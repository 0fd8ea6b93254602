// The dialogs of the address book: Add ID and Add Tag for the current book,
// and those the peer cards and the selection bar open (add peers to a book,
// edit a peer's tags or note, set a shared book's password for a peer). All
// change the books only through the window's address-book model.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "session/peer.h"

namespace app {
class WindowContext;
}

namespace app::address_book {

// Not opened when the current book is full (the model shows the toast).
void addIdToCurrentAb(WindowContext& ctx);
void abAddTag(WindowContext& ctx);
// Adds to the current book directly when it is the personal one of exactly
// two books; otherwise asks which writable book.
void addPeersToAbDialog(WindowContext& ctx, std::vector<models::Peer> peers);
void editAbTagDialog(WindowContext& ctx, QStringList initial,
                     std::function<QCoro::Task<void>(QStringList)> submit);
void editAbPeerNoteDialog(WindowContext& ctx, QString id);
void setSharedAbPasswordDialog(WindowContext& ctx, QString bookName, models::Peer peer);

// The tags typed into Add Tag: split at blanks, commas and semicolons.
QStringList splitTags(const QString& text);

}  // namespace app::address_book
