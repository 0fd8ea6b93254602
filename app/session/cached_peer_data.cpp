/*
 * Turns the state that a tab takes to another window into one JSON text and back, and keeps a
 * connection type per peer in the window's container. toString and fromString must agree on the
 * member names and types, since fromString accepts no text that lacks one of them. Reading errors
 * are thrown by the small helpers and caught in one place, where they become a log line and an
 * empty result.
 */
#include "session/cached_peer_data.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <memory>
#include <stdexcept>

#include "session/log.h"

namespace app::models {

namespace {

QString compact(const QJsonObject& o) {
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString quoted(const QString& text) {
  // A one-element array gives the JSON form of a text; its brackets are cut off.
  const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

QJsonObject objectMember(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  // A missing key yields an undefined value, which is no object either, so one test covers both
  // cases.
  if (!v.isObject()) throw std::runtime_error(std::string(key) + " is missing or no object");
  return v.toObject();
}

bool boolMember(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isBool()) throw std::runtime_error(std::string(key) + " is missing or no bool");
  return v.toBool();
}

}  // namespace

QString CachedPeerData::toString() const {
  QJsonObject perms;
  for (auto it = permissions.begin(); it != permissions.end(); ++it) perms.insert(it.key(), it.value());
  // Put together by hand because QJsonObject sorts its keys and would lose the field order.
  return QStringLiteral("{\"updatePrivacyMode\":") + compact(updatePrivacyMode) +
         ",\"peerInfo\":" + compact(peerInfo) + ",\"lastCursorId\":" + compact(lastCursorId) +
         ",\"permissions\":" + compact(perms) + ",\"secure\":" + (secure ? "true" : "false") +
         ",\"direct\":" + (direct ? "true" : "false") + ",\"streamType\":" + quoted(streamType) + "}";
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  try {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw std::runtime_error(error.errorString().toStdString());
    if (!doc.isObject()) throw std::runtime_error("not an object");
    const QJsonObject o = doc.object();
    CachedPeerData data;
    data.updatePrivacyMode = objectMember(o, "updatePrivacyMode");
    data.peerInfo = objectMember(o, "peerInfo");
    data.lastCursorId = objectMember(o, "lastCursorId");
    const QJsonObject perms = objectMember(o, "permissions");
    for (auto it = perms.begin(); it != perms.end(); ++it) {
      // One permission of another type rejects the whole text; no partly filled data is returned.
      if (!it.value().isBool())
        throw std::runtime_error("permission " + it.key().toStdString() + " is no bool");
      data.permissions.insert(it.key(), it.value().toBool());
    }
    data.secure = boolMember(o, "secure");
    data.direct = boolMember(o, "direct");
    const QJsonValue stream = o.value("streamType");
    // An empty text passes, so data whose stream type was never set can still be read back.
    if (!stream.isString()) throw std::runtime_error("streamType is missing or no text");
    data.streamType = stream.toString();
    return data;
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << "Failed to parse CachedPeerData: " + QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

bool ConnectionType::isValid() const {
  // Valid once all three values have been set. An empty direct, which setDirect(true) gives,
  // counts as set; the marker alone means unset.
  const QString invalid = QString::fromLatin1(kInvalidValueStr);
  return secure.value() != invalid && direct.value() != invalid && streamType.value() != invalid;
}

void ConnectionTypeState::init(DependencyContainer& c, const QString& peerId) {
  // Views may already be bound to the registered record, so putting a new one in its place would
  // cut them off from later changes.
  if (!c.find<ConnectionType>(tag(peerId))) c.put(std::make_shared<ConnectionType>(), tag(peerId));
}

ConnectionType* ConnectionTypeState::find(const DependencyContainer& c, const QString& peerId) {
  return c.find<ConnectionType>(tag(peerId));
}

void ConnectionTypeState::remove(DependencyContainer& c, const QString& peerId) {
  c.remove<ConnectionType>(tag(peerId));
}

}  // namespace app::models
