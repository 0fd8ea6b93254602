#include "session/peer_match.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

#include "session/connect.h"

namespace app::models {

QSet<QString> peerIdSet(const QString& ids) {
  QSet<QString> out;
  for (const QString& id : ids.split(u',', Qt::SkipEmptyParts)) out.insert(id);
  return out;
}

bool isPeerSortValue(const QString& key) {
  return kPeerSortValues.contains(key);
}

namespace {

// Sorts positions in `peers` by a valid key; equal keys keep their order.
void sortOrder(const std::vector<Peer>& peers, std::vector<size_t>& order, const QString& sortKey) {
  const int kind = int(kPeerSortValues.indexOf(sortKey));
  if (kind == 3) {
    // Online first: a partition keeps the order within each side.
    std::stable_partition(order.begin(), order.end(), [&](size_t i) { return peers[i].online; });
    return;
  }
  // Keys are made once per peer rather than once per comparison.
  std::vector<std::pair<QString, size_t>> keys;
  keys.reserve(order.size());
  for (size_t i : order) {
    const Peer& p = peers[i];
    keys.emplace_back(kind == 1 ? p.hostname.toLower() : kind == 2 ? p.username.toLower() : p.getId(), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
  });
  for (size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].second;
}

}  // namespace

void sortPeers(std::vector<Peer>& peers, const QString& sortKey) {
  std::vector<size_t> order(peers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  sortOrder(peers, order, sortKey);
  std::vector<Peer> sorted;
  sorted.reserve(peers.size());
  for (size_t i : order) sorted.push_back(std::move(peers[i]));
  peers = std::move(sorted);
}

std::vector<size_t> matchPeerOrder(const std::vector<Peer>& peers, const QString& searchText,
                                   const QString& sortKey, PeerTabIndex tab, bool keepOrder,
                                   const std::function<bool(const Peer&)>& keep) {
  // Filtering before sorting gives the same list, as the sort is stable, and sorts fewer.
  const QString text = searchText.trimmed().toLower();
  std::vector<size_t> order;
  order.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i)
    if ((!keep || keep(peers[i])) && common::matchPeer(text, peers[i], tab)) order.push_back(i);
  if (!keepOrder) sortOrder(peers, order, isPeerSortValue(sortKey) ? sortKey : kPeerSortValues[0]);
  return order;
}

std::vector<Peer> matchPeers(std::vector<Peer> peers, const QString& searchText, const QString& sortKey,
                             PeerTabIndex tab, bool keepOrder) {
  std::vector<Peer> out;
  for (size_t i : matchPeerOrder(peers, searchText, sortKey, tab, keepOrder))
    out.push_back(std::move(peers[i]));
  return out;
}

bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  // One pass without a copy of the selection: the peers view asks once per peer.
  bool untagged = false, others = false, all = true, any = false;
  for (const QString& t : selectedTags) {
    if (t == kUntagged) {
      untagged = true;
      continue;
    }
    others = true;
    const bool has = std::any_of(peerTags.begin(), peerTags.end(), [&](const QString& p) { return p == t; });
    all = all && has;
    any = any || has;
  }
  if (untagged) {
    if (peerTags.isEmpty()) return true;
    if (!others) return false;
  }
  return intersection ? all : any;
}

}  // namespace app::models
