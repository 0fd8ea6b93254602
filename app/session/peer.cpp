/*
 * Turns peer records into JSON and back. Reading takes missing members as defaults but throws on
 * most wrong types, and the list reader catches that for each record. Three writers give a full,
 * an address-book and a group-cache form, each with its own set of members.
 */
#include "session/peer.h"

#include <stdexcept>

#include "session/log.h"

namespace app::models {

namespace {

// Missing and null both give an empty string, while a number such as 5 throws, with the key in the
// message.
QString text(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw std::runtime_error(std::string("peer: \"") + key + "\" is not a text");
  return v.toString();
}

QJsonArray tagArray(const QStringList& tags) {
  QJsonArray out;
  for (const QString& tag : tags) out.append(tag);
  return out;
}

}  // namespace

Peer Peer::fromJson(const QJsonObject& o) {
  Peer p;
  p.id = text(o, "id");
  p.hash = text(o, "hash");
  p.password = text(o, "password");
  p.username = text(o, "username");
  p.hostname = text(o, "hostname");
  p.platform = text(o, "platform");
  p.alias = text(o, "alias");
  const QJsonValue tags = o.value(QLatin1String("tags"));
  // ["a", 3] gives the one tag "a", but a bare text "a" in place of the list throws.
  if (tags.isArray()) {
    // Tags are names: anything else in the list is no tag.
    for (const QJsonValue& tag : tags.toArray())
      if (tag.isString()) p.tags.append(tag.toString());
  } else if (!tags.isUndefined() && !tags.isNull()) {
    throw std::runtime_error("peer: \"tags\" is not a list");
  }
  // Only the text "true" counts, which is how toJson() writes it; a JSON boolean true reads as
  // false.
  p.forceAlwaysRelay = o.value(QLatin1String("forceAlwaysRelay")) == QJsonValue(QStringLiteral("true"));
  p.rdpPort = text(o, "rdpPort");
  p.rdpUsername = text(o, "rdpUsername");
  p.loginName = text(o, "loginName");
  p.deviceGroupName = text(o, "device_group_name");
  const QJsonValue note = o.value(QLatin1String("note"));
  p.note = note.isString() ? note.toString() : QString();
  // Missing or null leaves the optional empty, which stays distinct from false; toJson() writes
  // null for it.
  const QJsonValue same = o.value(QLatin1String("same_server"));
  if (same.isBool())
    p.sameServer = same.toBool();
  else if (!same.isUndefined() && !same.isNull())
    throw std::runtime_error("peer: \"same_server\" is not a boolean");
  return p;
}

// Uses the same keys as fromJson(), so a peer survives the round trip except for its online flag.
// The password and hash are part of the result.
QJsonObject Peer::toJson() const {
  return {{"id", id},
          {"hash", hash},
          {"password", password},
          {"username", username},
          {"hostname", hostname},
          {"platform", platform},
          {"alias", alias},
          {"tags", tagArray(tags)},
          {"forceAlwaysRelay", forceAlwaysRelay ? "true" : "false"},
          {"rdpPort", rdpPort},
          {"rdpUsername", rdpUsername},
          {"loginName", loginName},
          {"device_group_name", deviceGroupName},
          {"note", note},
          {"same_server", sameServer ? QJsonValue(*sameServer) : QJsonValue(QJsonValue::Null)}};
}

QJsonObject Peer::toCustomJson(bool includingHash) const {
  QJsonObject out{{"id", id},       {"username", username},  {"hostname", hostname}, {"platform", platform},
                  {"alias", alias}, {"tags", tagArray(tags)}};
  if (includingHash) out.insert(QLatin1String("hash"), hash);
  return out;
}

// The login name goes under "login_name" here, but under "loginName" in the full form. Alias,
// tags, hash and password are left out.
QJsonObject Peer::toGroupCacheJson() const {
  return {{"id", id},
          {"username", username},
          {"hostname", hostname},
          {"platform", platform},
          {"login_name", loginName},
          {"device_group_name", deviceGroupName}};
}

std::vector<Peer> readPeerList(const QJsonArray& list, const char* component) {
  std::vector<Peer> peers;
  peers.reserve(size_t(list.size()));
  for (const QJsonValue& v : list) {
    // The try sits inside the loop, so a bad record costs only itself: three records with a broken
    // second give two peers, in their old order.
    try {
      if (!v.isObject()) throw std::runtime_error("peer: not an object");
      peers.push_back(Peer::fromJson(v.toObject()));
    } catch (const std::exception& e) {
      qCWarning(lcSession).noquote() << QStringLiteral("[%1] peer left out: %2").arg(component, e.what());
    }
  }
  return peers;
}

}  // namespace app::models
