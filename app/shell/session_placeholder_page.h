// The body of a session tab until that kind's page exists: the peer and what
// the window is for.
#pragma once

#include <QWidget>

#include "core/consts.h"

namespace app {
class WindowContext;
}

namespace app::desktop {

QWidget* sessionPlaceholderPage(WindowContext& ctx, WindowType type, const QString& peerId);

}  // namespace app::desktop
