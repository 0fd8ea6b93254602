/*
 * Converts connection records between the core's JSON and Client objects, and answers what kind of
 * connection a record describes. Reading is strict: small helpers fetch one member each and throw
 * ClientReadError naming the key, so a caller gets a complete record or none. A few members may be
 * absent or null and then take a default, but a value of the wrong kind still throws. The key
 * names in fromJson and toJson have to stay the same for a record to survive the round trip.
 */
#include "session/client.h"

#include <QJsonValue>
#include <cmath>

namespace app::models {

namespace {

[[noreturn]] void fail(const char* key, const char* why) {
  throw ClientReadError(std::string("client: \"") + key + "\" " + why);
}

// A member that is present but null passes here and then fails the kind check of the calling
// helper.
QJsonValue required(const QJsonObject& j, const char* key) {
  const auto it = j.constFind(QLatin1String(key));
  if (it == j.constEnd()) fail(key, "is missing");
  return *it;
}

bool flag(const QJsonObject& j, const char* key) {
  const QJsonValue v = required(j, key);
  if (!v.isBool()) fail(key, "is not a boolean");
  return v.toBool();
}

QString text(const QJsonObject& j, const char* key) {
  const QJsonValue v = required(j, key);
  if (!v.isString()) fail(key, "is not a text");
  return v.toString();
}

// Absent or null: `fallback`.
bool lenientFlag(const QJsonObject& j, const char* key, bool fallback) {
  const QJsonValue v = j.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return fallback;
  if (!v.isBool()) fail(key, "is not a boolean");
  return v.toBool();
}

QString lenientText(const QJsonObject& j, const char* key) {
  const QJsonValue v = j.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return QString();
  if (!v.isString()) fail(key, "is not a text");
  return v.toString();
}

qint64 integer(const QJsonObject& j, const char* key) {
  const QJsonValue v = required(j, key);
  // Anything but a number becomes NAN, so the single check below rejects it together with
  // fractions and infinities.
  const double d = v.isDouble() ? v.toDouble() : NAN;
  // The bound is 2^53, up to which a double holds every integer exactly. 3.0 passes, 3.5 and the
  // text "3" do not.
  if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
    fail(key, "is not an integer");
  return static_cast<qint64>(d);
}

}  // namespace

// When a helper throws, the partly filled object is released by its shared pointer and nobody sees
// it. The unread count is not part of the record and starts at 0.
std::shared_ptr<Client> Client::fromJson(const QJsonObject& j) {
  auto c = std::make_shared<Client>();
  c->id = integer(j, "id");
  c->authorized = flag(j, "authorized");
  c->isFileTransfer = flag(j, "is_file_transfer");
  c->isViewCamera = flag(j, "is_view_camera");
  c->isTerminal = lenientFlag(j, "is_terminal", false);
  c->portForward = text(j, "port_forward");
  c->name = text(j, "name");
  c->avatar = lenientText(j, "avatar");
  c->peerId = text(j, "peer_id");
  c->keyboard = flag(j, "keyboard");
  c->clipboard = flag(j, "clipboard");
  c->audio = flag(j, "audio");
  c->file = flag(j, "file");
  c->restart = flag(j, "restart");
  c->recording = flag(j, "recording");
  c->blockInput = flag(j, "block_input");
  // The fallback is the member's own default, so that default is defined in one place, the class.
  c->privacyMode = lenientFlag(j, "privacy_mode", c->privacyMode);
  c->disconnected = flag(j, "disconnected");
  c->fromSwitch = flag(j, "from_switch");
  c->inVoiceCall = flag(j, "in_voice_call");
  c->incomingVoiceCall = flag(j, "incoming_voice_call");
  return c;
}

// The ordered JSON type keeps insertion order, so the order of these lines is the order of the
// output. Members that were absent on reading are written with their defaults, for example an
// empty "avatar".
nlohmann::ordered_json Client::toJson() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["authorized"] = authorized;
  j["is_file_transfer"] = isFileTransfer;
  j["is_view_camera"] = isViewCamera;
  j["is_terminal"] = isTerminal;
  j["port_forward"] = portForward.toStdString();
  j["name"] = name.toStdString();
  j["avatar"] = avatar.toStdString();
  j["peer_id"] = peerId.toStdString();
  j["keyboard"] = keyboard;
  j["clipboard"] = clipboard;
  j["audio"] = audio;
  j["file"] = file;
  j["restart"] = restart;
  j["recording"] = recording;
  j["block_input"] = blockInput;
  j["privacy_mode"] = privacyMode;
  j["disconnected"] = disconnected;
  j["from_switch"] = fromSwitch;
  j["in_voice_call"] = inVoiceCall;
  j["incoming_voice_call"] = incomingVoiceCall;
  return j;
}

// Copy assignment is deleted, so members are copied by hand; a new member must be added here, in
// fromJson and in toJson. Writing into the existing object lets every holder of the shared pointer
// see the new values.
void Client::assign(const Client& o) {
  id = o.id;
  authorized = o.authorized;
  isFileTransfer = o.isFileTransfer;
  isViewCamera = o.isViewCamera;
  isTerminal = o.isTerminal;
  portForward = o.portForward;
  name = o.name;
  avatar = o.avatar;
  peerId = o.peerId;
  keyboard = o.keyboard;
  clipboard = o.clipboard;
  audio = o.audio;
  file = o.file;
  restart = o.restart;
  recording = o.recording;
  blockInput = o.blockInput;
  privacyMode = o.privacyMode;
  disconnected = o.disconnected;
  fromSwitch = o.fromSwitch;
  inVoiceCall = o.inVoiceCall;
  incomingVoiceCall = o.incomingVoiceCall;
}

// The order of the checks decides when several marks are set: a file transfer that also has a port
// forward text counts as file. With none set it is a remote session.
ClientType Client::type() const {
  if (isFileTransfer) return ClientType::file;
  if (isViewCamera) return ClientType::camera;
  if (isTerminal) return ClientType::terminal;
  if (!portForward.isEmpty()) return ClientType::portForward;
  return ClientType::remote;
}

// The pointer leads into this record, so it can be used to change the permission but only while
// the record lives. Test it for null before use.
bool* Client::permission(const QString& key) {
  if (key == QLatin1String("keyboard")) return &keyboard;
  if (key == QLatin1String("clipboard")) return &clipboard;
  if (key == QLatin1String("audio")) return &audio;
  if (key == QLatin1String("file")) return &file;
  if (key == QLatin1String("restart")) return &restart;
  if (key == QLatin1String("recording")) return &recording;
  if (key == QLatin1String("privacy_mode")) return &privacyMode;
  return nullptr;
}

}  // namespace app::models
