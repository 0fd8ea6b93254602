/*
 * Converts between the API server's JSON and the account records. Reading goes through the helpers
 * text and optionalText, which treat null like a missing member and throw, through wrongType, on a
 * member of another type; a few members are checked that way without being kept. Writing builds
 * the login request, the stored user and the group cache entries. A listed peer takes a second
 * step: PeerPayload::fromJson reads the server's layout, then toPeer renames the members and lets
 * Peer::fromJson build the application's peer.
 */
#include "session/account_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "session/log.h"

namespace app::models {

namespace {

// Names the record and the member in the error, for example: login: "user" is not an object.
[[noreturn]] void wrongType(const char* record, const char* key, const char* wanted) {
  throw std::runtime_error(std::string(record) + ": \"" + key + "\" is not " + wanted);
}

// A text member; empty when absent or null.
QString text(const QJsonObject& json, const char* record, const char* key) {
  const QJsonValue v = json.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) wrongType(record, key, "a text");
  return v.toString();
}

// Unlike text, keeps a missing member apart from an empty one: null gives no value, "" gives an
// empty text.
std::optional<QString> optionalText(const QJsonObject& json, const char* record, const char* key) {
  const QJsonValue v = json.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) wrongType(record, key, "a text");
  return v.toString();
}

// Leaves the key out when there is no value; a value that is present but empty is still written.
void insertIf(QJsonObject& json, const char* key, const std::optional<QString>& value) {
  if (value) json.insert(QLatin1String(key), *value);
}

}  // namespace

UserPayload UserPayload::fromJson(const QJsonObject& json) {
  UserPayload user;
  user.name = text(json, "user", "name");
  user.displayName = text(json, "user", "display_name");
  user.avatar = text(json, "user", "avatar");
  user.email = text(json, "user", "email");
  // The note is not stored, but a wrong type still rejects the record, as it does for the verifier
  // below.
  const QJsonValue note = json.value(QLatin1String("note"));
  if (!note.isUndefined() && !note.isNull() && !note.isString()) wrongType("user", "note", "a text");
  (void)text(json, "user", "verifier");
  // Only 0 and -1 change the status. A missing status, a text or any other number leaves the user
  // normal.
  const QJsonValue status = json.value(QLatin1String("status"));
  if (status.isDouble() && status.toDouble() == 0)
    user.status = UserStatus::kDisabled;
  else if (status.isDouble() && status.toDouble() == -1)
    user.status = UserStatus::kUnverified;
  // Only a JSON true counts; 1 or "true" leaves the user without admin rights.
  user.isAdmin = json.value(QLatin1String("is_admin")) == QJsonValue(true);
  return user;
}

QJsonObject UserPayload::toJson() const {
  // Mirrors the codes fromJson reads, so a stored user comes back with the same status: 0
  // disabled, -1 unverified, 1 normal.
  const int code = status == UserStatus::kDisabled ? 0 : status == UserStatus::kUnverified ? -1 : 1;
  return {{"name", name}, {"display_name", displayName}, {"avatar", avatar}, {"status", code}};
}

QJsonObject UserPayload::toGroupCacheJson() const {
  return {{"name", name}, {"display_name", displayName}};
}

// The optional members appear only when set, so one request type serves the different login steps.
QJsonObject LoginRequest::toJson() const {
  QJsonObject json;
  insertIf(json, "username", username);
  insertIf(json, "password", password);
  json.insert(QLatin1String("id"), id);
  json.insert(QLatin1String("uuid"), uuid);
  json.insert(QLatin1String("autoLogin"), true);
  json.insert(QLatin1String("type"), type);
  insertIf(json, "verificationCode", verificationCode);
  insertIf(json, "tfaCode", tfaCode);
  insertIf(json, "secret", secret);
  json.insert(QLatin1String("deviceInfo"), deviceInfo);
  return json;
}

QJsonObject loginDeviceInfo(const QString& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString why =
        error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object");
    // A description that does not parse is logged and replaced by an empty object, so it does not
    // stop the login.
    qCWarning(lcSession).noquote() << "Failed to decode get device info: " + why;
    return {};
  }
  return doc.object();
}

LoginResponse LoginResponse::fromJson(const QJsonObject& json) {
  LoginResponse r;
  r.accessToken = optionalText(json, "login", "access_token");
  r.type = optionalText(json, "login", "type");
  r.tfaType = optionalText(json, "login", "tfa_type");
  r.secret = optionalText(json, "login", "secret");
  // A missing or null user leaves the field empty, so callers must test it before use; an object
  // that UserPayload rejects makes the whole answer fail.
  const QJsonValue user = json.value(QLatin1String("user"));
  if (user.isObject())
    r.user = UserPayload::fromJson(user.toObject());
  else if (!user.isUndefined() && !user.isNull())
    wrongType("login", "user", "an object");
  return r;
}

PeerPayload PeerPayload::fromJson(const QJsonObject& json) {
  PeerPayload p;
  p.id = text(json, "peer", "id");
  const QJsonValue info = json.value(QLatin1String("info"));
  // Anything but an object leaves info empty, and toPeer then finds no user name, host name or
  // system in it.
  if (info.isObject()) p.info = info.toObject();
  p.loginName = text(json, "peer", "user_name");
  p.deviceGroupName = text(json, "peer", "device_group_name");
  p.note = text(json, "peer", "note");
  const QJsonValue status = json.value(QLatin1String("status"));
  // toInteger gives 0 for a number with a fraction, so 1.5 is compared with 0 and rejected, while
  // 3 equals 3 and passes. The status is checked but not kept.
  if (!status.isUndefined() && !status.isNull() &&
      !(status.isDouble() && status.toDouble() == double(status.toInteger())))
    wrongType("peer", "status", "an integer");
  const QJsonValue user = json.value(QLatin1String("user"));
  // A missing user passes, but null does not, unlike the members read through text.
  if (!user.isUndefined() && !user.isString()) wrongType("peer", "user", "a text");
  return p;
}

std::optional<QString> platformOfOs(const QString& os) {
  const QString lower = os.toLower();
  // Compares the part before the first " / ": "Windows / 11" gives "windows" and so "Windows".
  const QString first = lower.section(QStringLiteral(" / "), 0, 0);
  if (first == u"windows") return QStringLiteral("Windows");
  if (first == u"linux") return QStringLiteral("Linux");
  if (first == u"macos") return QStringLiteral("Mac OS");
  if (first == u"android") return QStringLiteral("Android");
  // Catches systems that name Linux elsewhere in the text, such as "Ubuntu Linux", after the exact
  // names have failed.
  if (lower.contains(u"linux")) return QStringLiteral("Linux");
  return std::nullopt;
}

Peer PeerPayload::toPeer() const {
  // An absent info member gives an undefined value, which QJsonObject does not insert, so
  // Peer::fromJson sees that key as missing.
  QJsonObject json{{"id", id},
                   {"loginName", loginName},
                   {"username", info.value(QLatin1String("username"))},
                   {"hostname", info.value(QLatin1String("device_name"))},
                   {"device_group_name", deviceGroupName},
                   {"note", note}};
  const QJsonValue os = info.value(QLatin1String("os"));
  if (!os.isUndefined()) {
    const QString osText = os.isString() ? os.toString() : os.toVariant().toString();
    // An unknown system leaves "platform" out, so Peer::fromJson decides what such a peer gets.
    if (auto platform = platformOfOs(osText)) json.insert(QLatin1String("platform"), *platform);
  }
  return Peer::fromJson(json);
}

DeviceGroupPayload DeviceGroupPayload::fromJson(const QJsonObject& json) {
  return {text(json, "device group", "name")};
}

// The base class is built first and reads error for its message; only then does m_error take the
// text by move.
RequestException::RequestException(int statusCode, QString error)
    : std::runtime_error(QStringLiteral("RequestException, statusCode: %1, error: %2")
                             .arg(statusCode)
                             .arg(error)
                             .toStdString()),
      m_statusCode(statusCode),
      m_error(std::move(error)) {}

QString RequestException::toString() const {
  return QStringLiteral("RequestException, statusCode: %1, error: %2").arg(m_statusCode).arg(m_error);
}

}  // namespace app::models
