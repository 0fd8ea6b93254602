// What each peer list offers on a card: connecting in every kind, the relay
// switch, rename, forget password, favourites, address book, wake-on-LAN and
// delete. The list decides which entries show and in which order; every menu
// is built anew when it opens, from the state read then.
#pragma once

#include <qcoro/qcorotask.h>

#include "features/home/view/peer_card.h"
#include "session/peer.h"

namespace app::desktop::widgets {

struct ConnectKind {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool isTerminal = false;
  bool isTerminalAdmin = false;
};

// Connects to the peer as its list does: address-book peers bring their alias
// and shared password.
QCoro::Task<void> connectInPeerTab(WindowContext& ctx, models::Peer peer, models::PeerTabIndex tab,
                                   ConnectKind kind = {});

// The entries of the card's menu in the list of `tab`.
QCoro::Task<PeerMenuEntries> buildPeerMenuItems(WindowContext& ctx, models::Peer peer,
                                                models::PeerTabIndex tab);

// The card of `peer` in the list of `tab`, with its connect and menu.
PeerCard* buildPeerCard(WindowContext& ctx, const models::Peer& peer, models::PeerTabIndex tab,
                        QWidget* parent = nullptr);

// Lets the user pick a writable book for copies of the peers; with none it
// only logs.
void addPeersToAbDialog(WindowContext& ctx, const std::vector<models::Peer>& peers);

}  // namespace app::desktop::widgets
