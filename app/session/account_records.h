// What the account layer exchanges with the API server of the base features:
// the login request and its answer, the user, a peer and a device group as the
// server lists them, and the error a failed login throws. Each read throws
// std::runtime_error when a member has a type the server never sends.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <stdexcept>

#include "session/peer.h"

namespace app::models {

enum class UserStatus { kDisabled, kNormal, kUnverified };

// A user of the account server.
struct UserPayload {
  QString name;
  QString displayName;
  QString avatar;
  QString email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  static UserPayload fromJson(const QJsonObject& json);
  // What "user_info" keeps: name, display name, avatar and status.
  QJsonObject toJson() const;
  QJsonObject toGroupCacheJson() const;
};

// Sent to "/api/login": the password step ("account") or the code step
// ("email_code").
struct LoginRequest {
  std::optional<QString> username;
  std::optional<QString> password;
  QString id;
  QString uuid;
  QString type;
  std::optional<QString> verificationCode;
  std::optional<QString> tfaCode;
  std::optional<QString> secret;
  // The core's description of this device; an empty object when it is not one.
  QJsonObject deviceInfo;

  QJsonObject toJson() const;
};

// The core's device description as a login request carries it.
QJsonObject loginDeviceInfo(const QString& text);

struct LoginResponse {
  std::optional<QString> accessToken;
  std::optional<QString> type;
  std::optional<QString> tfaType;
  std::optional<QString> secret;
  std::optional<UserPayload> user;

  static LoginResponse fromJson(const QJsonObject& json);
};

// A peer as "/api/peers" lists it.
struct PeerPayload {
  QString id;
  QJsonObject info;
  QString loginName;
  QString deviceGroupName;
  QString note;

  static PeerPayload fromJson(const QJsonObject& json);
  Peer toPeer() const;
};

// The platform name of the server's "os" text; none when it names no known one.
std::optional<QString> platformOfOs(const QString& os);

struct DeviceGroupPayload {
  QString name;

  static DeviceGroupPayload fromJson(const QJsonObject& json);
  QJsonObject toGroupCacheJson() const { return {{"name", name}}; }
};

// A login the server refused: its status (0 for an error in a 200 answer) and text.
class RequestException : public std::runtime_error {
 public:
  RequestException(int statusCode, QString error);
  int statusCode() const { return m_statusCode; }
  const QString& error() const { return m_error; }
  // "RequestException, statusCode: N, error: E"
  QString toString() const;

 private:
  int m_statusCode;
  QString m_error;
};

}  // namespace app::models
