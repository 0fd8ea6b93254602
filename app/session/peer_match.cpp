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

void sortPeers(std::vector<Peer>& peers, const QString& sortKey) {
  // Keys are made once per peer rather than once per comparison.
  std::vector<std::pair<QString, size_t>> keys;
  keys.reserve(peers.size());
  const int kind = int(kPeerSortValues.indexOf(sortKey));
  for (size_t i = 0; i < peers.size(); ++i) {
    const Peer& p = peers[i];
    switch (kind) {
      case 1:
        keys.emplace_back(p.hostname.toLower(), i);
        break;
      case 2:
        keys.emplace_back(p.username.toLower(), i);
        break;
      case 3:
        keys.emplace_back(p.online ? QString() : QStringLiteral("1"), i);
        break;
      default:
        keys.emplace_back(p.getId(), i);
        break;
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
  });
  std::vector<Peer> sorted;
  sorted.reserve(peers.size());
  for (const auto& k : keys) sorted.push_back(std::move(peers[k.second]));
  peers = std::move(sorted);
}

std::vector<Peer> matchPeers(std::vector<Peer> peers, const QString& searchText, const QString& sortKey,
                             PeerTabIndex tab, bool keepOrder) {
  if (!keepOrder) sortPeers(peers, isPeerSortValue(sortKey) ? sortKey : kPeerSortValues[0]);
  const QString text = searchText.trimmed().toLower();
  if (text.isEmpty()) return peers;
  std::erase_if(peers, [&](const Peer& p) { return !common::matchPeer(text, p, tab); });
  return peers;
}

bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  QStringList others = selectedTags;
  others.removeAll(kUntagged);
  if (selectedTags.contains(kUntagged)) {
    if (peerTags.isEmpty()) return true;
    if (others.isEmpty()) return false;
  }
  if (intersection)
    return std::all_of(others.begin(), others.end(), [&](const QString& t) { return peerTags.contains(t); });
  return std::any_of(others.begin(), others.end(), [&](const QString& t) { return peerTags.contains(t); });
}

}  // namespace app::models
