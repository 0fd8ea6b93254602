// The tag of what a session shows, as dialogs and the core name it.
#pragma once

#include <QString>
#include <QUuid>

namespace app::models {

// "<session id>-<suffix>" with the id as the core writes it (no braces).
inline QString sessionTag(const QUuid& sessionId, const QString& suffix) {
  return sessionId.toString(QUuid::WithoutBraces) + "-" + suffix;
}

}  // namespace app::models
