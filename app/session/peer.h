// A peer as the peer lists show it, and the lists it can be shown in.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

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
  bool forceAlwaysRelay = false;
  QString rdpPort;
  QString rdpUsername;
  std::optional<bool> sameServer;
  // Never stored: what the last presence query said.
  bool online = false;

  // The alias when there is one, else the id.
  const QString& getId() const { return alias.isEmpty() ? id : alias; }
  // Members missing or null take their defaults; the peer is offline. Throws
  // std::runtime_error for a member of another type ("note" then reads empty).
  static Peer fromJson(const QJsonObject& object);
  // The full form.
  QJsonObject toJson() const;
  // The address-book form; "hash" last, only when asked for.
  QJsonObject toCustomJson(bool includingHash) const;
  // The device-group cache form, with "login_name".
  QJsonObject toGroupCacheJson() const;
  bool operator==(const Peer&) const = default;
};

// The peers of a list; a record that does not read is left out and logged
// with `component`.
std::vector<Peer> readPeerList(const QJsonArray& list, const char* component);

// The home page's peer lists.
enum class PeerTabIndex { recent, fav, lan, ab, group };
inline constexpr int kPeerTabCount = 5;

// How the cards of a peer list are drawn: big tiles, small tiles or rows.
enum class PeerUiType { grid, tile, list };

// The last change of a peer list: replaced by a load, or online flags only.
enum class UpdateEvent { load, online };

}  // namespace app::models
