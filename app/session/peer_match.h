// Which peers a peer list shows and in what order: the sort keys, the search
// and the tag filter of the address book. Plain functions on copies of records.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "session/peer.h"

namespace app::models {

// The sort keys in menu order; each is also its stored value and translation key.
inline const QStringList kPeerSortValues{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                         QStringLiteral("Username"), QStringLiteral("Status")};
bool isPeerSortValue(const QString& key);

// The ids of a comma-separated list, as the core's presence answers give them.
QSet<QString> peerIdSet(const QString& ids);

// Sorts in place by a valid key. "Remote ID" compares code units (upper case
// first); host and user names compare lower-cased; "Status" puts online peers
// first. Equal keys keep their order.
void sortPeers(std::vector<Peer>& peers, const QString& sortKey);

// The peers a view shows, in order: sorted unless `keepOrder` (the recent
// list), then those matching the trimmed, lower-cased search text.
std::vector<Peer> matchPeers(std::vector<Peer> peers, const QString& searchText, const QString& sortKey,
                             PeerTabIndex tab, bool keepOrder);
// The same as positions in `peers`, of those that `keep` (when given) lets
// through, without copying a record.
std::vector<size_t> matchPeerOrder(const std::vector<Peer>& peers, const QString& searchText,
                                   const QString& sortKey, PeerTabIndex tab, bool keepOrder,
                                   const std::function<bool(const Peer&)>& keep = {});

// The address book's tag filter; "Untagged" stands for peers without tags.
inline const QString kUntagged = QStringLiteral("Untagged");
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection);

// At most this many cards in one view.
inline constexpr int kMaxPeersShown = 1000;

}  // namespace app::models
