// FFI: the container of one session. Every window also keeps one that never
// starts, its global container, whose models serve the whole window.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace app::models {

// Kinds of session. The index crosses to the core, so the order is fixed.
enum class ConnType { defaultConn, fileTransfer, portForward, rdp, terminal, viewCamera };
// Kinds of incoming connection.
enum class ClientType { remote, file, camera, portForward, terminal };

// "ConnType.defaultConn", "ClientType.remote".
QString toText(ConnType type);
QString toText(ClientType type);

class FFI {
 public:
  // Without a session id it makes a new random one.
  explicit FFI(std::optional<QUuid> sessionId = std::nullopt);
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  // The peer id: empty until the session starts and again after it closed.
  QString id;
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const QUuid sessionId;
};

}  // namespace app::models
