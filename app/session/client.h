// One incoming connection as the connection manager shows it: who connects,
// by which kind of connection, whether it was accepted, what it may do and
// its voice call. Read from the core's JSON records; views share one record
// (std::shared_ptr) and see changes made in place at their next rebuild.
#pragma once

#include <QJsonObject>
#include <QProperty>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "session/model.h"

namespace app::models {

// A required member missing or of another kind: the record is not read.
class ClientReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  qint64 id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;

  // Chat messages and file-log entries the local user has not seen.
  QProperty<int> unreadCount{0};

  // Throws ClientReadError.
  static std::shared_ptr<Client> fromJson(const QJsonObject& json);
  // The 21 members in the order the core writes them; not the unread count.
  nlohmann::ordered_json toJson() const;
  ClientType type() const;
  // Takes the 21 members of `other`; the unread count stays.
  void assign(const Client& other);

  // The permission member of a record key ("keyboard", ..., "privacy_mode"); none for others.
  bool* permission(const QString& key);
};

}  // namespace app::models
