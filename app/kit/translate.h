// User texts in the window's language. The core holds every translation table;
// a text without an entry comes back as the core chooses, as a rule unchanged.
#pragma once

#include <QString>

namespace app {
class WindowContext;
}

namespace app::common {

// A failure text with details ("Failed to ...: detail") is translated piece by
// piece, so that its head and its detail each find their entry.
QString translate(WindowContext& ctx, const QString& text);

}  // namespace app::common
