// What a session tab carries to another window: the peer info, the last cursor
// id, the permissions and the connection type the core reported once and will
// not repeat. Also the per-peer connection type the tab views show.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QProperty>
#include <QString>
#include <optional>

#include "core/dependency_container.h"

namespace app::models {

struct CachedPeerData {
  QJsonObject updatePrivacyMode;
  // The peer-info event without "resolutions"; "displays", "features" and
  // "platform_additions" as JSON texts.
  QJsonObject peerInfo;
  QJsonObject lastCursorId;
  // In a session model these are the model's own permissions.
  QMap<QString, bool> permissions;
  bool secure = false;
  bool direct = false;
  QString streamType;

  // One JSON object with its keys in the order of the fields above.
  QString toString() const;
  // None, logged, when a member is missing or of another type.
  static std::optional<CachedPeerData> fromString(const QString& text);
  bool operator==(const CachedPeerData&) const = default;
};

inline constexpr auto kInvalidValueStr = "InvalidValueStr";

// The connection badge of a peer: "secure"/"insecure" and ""/"_relay".
struct ConnectionType {
  QProperty<QString> secure{QString::fromLatin1(kInvalidValueStr)};
  QProperty<QString> direct{QString::fromLatin1(kInvalidValueStr)};
  QProperty<QString> streamType{QString::fromLatin1(kInvalidValueStr)};

  void setSecure(bool b) { secure = b ? QStringLiteral("secure") : QStringLiteral("insecure"); }
  void setDirect(bool b) { direct = b ? QString() : QStringLiteral("_relay"); }
  void setStreamType(const QString& t) { streamType = t; }
  bool isValid() const;
};

// The window's ConnectionType of each peer. Unlike the other per-peer states,
// `init` keeps a registered record as it is.
struct ConnectionTypeState {
  static QString tag(const QString& peerId) { return QStringLiteral("connection_type_") + peerId; }
  static void init(DependencyContainer& c, const QString& peerId);
  static ConnectionType* find(const DependencyContainer& c, const QString& peerId);
  static void remove(DependencyContainer& c, const QString& peerId);
};

}  // namespace app::models
