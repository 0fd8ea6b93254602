#include "models/model.h"

namespace app::models {

QString toText(ConnType type) {
  static const char* const names[] = {"defaultConn", "fileTransfer", "portForward",
                                      "rdp",         "terminal",     "viewCamera"};
  return QStringLiteral("ConnType.") + QLatin1String(names[static_cast<int>(type)]);
}

QString toText(ClientType type) {
  static const char* const names[] = {"remote", "file", "camera", "portForward", "terminal"};
  return QStringLiteral("ClientType.") + QLatin1String(names[static_cast<int>(type)]);
}

FFI::FFI(std::optional<QUuid> sessionId) : sessionId(sessionId.value_or(QUuid::createUuid())) {}

}  // namespace app::models
