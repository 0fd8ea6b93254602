// A peer as the peer lists show it, and the lists it can be shown in.
#pragma once

#include <QString>
#include <QStringList>

class QJsonObject;

namespace app::models {

struct Peer {
  QString id;
  QString hostname;
  QString username;
  QString alias;
  QString note;
  QString platform;
  QString hash;
  QString password;
  QStringList tags;
  QString loginName;
  QString deviceGroupName;
  // Never stored: what the last presence query said.
  bool online = false;

  // The alias when there is one, else the id.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
  // Members missing or of another type stay empty; the peer is offline.
  static Peer fromJson(const QJsonObject& object);
  bool operator==(const Peer&) const = default;
};

// The home page's peer lists.
enum class PeerTabIndex { recent, fav, lan, ab, group };
inline constexpr int kPeerTabCount = 5;

// How the cards of a peer list are drawn: big tiles, small tiles or rows.
enum class PeerUiType { grid, tile, list };

// The last change of a peer list: replaced by a load, or online flags only.
enum class UpdateEvent { load, online };

}  // namespace app::models
