// Peer ids as people read them: "123 456 789", "1 234 567 890/r".
#pragma once

#include <QString>

namespace app::common {

// Without any space.
QString trimID(const QString& id);
// Digits in groups of three from the end; a "\r" or "/r" suffix is kept. A text
// that is not a number comes back unchanged, spaces and all.
QString formatID(const QString& id);

}  // namespace app::common
