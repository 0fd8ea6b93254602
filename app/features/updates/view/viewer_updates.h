// The technician page's update driver (product "technician") with its dialogs
// over the window, as the page holds it.
#pragma once

#include <memory>

#include "session/update_checks.h"

namespace app {
class WindowContext;
}

namespace app::updates {

std::unique_ptr<session::UpdateCheck> viewerUpdates(WindowContext& ctx);

}  // namespace app::updates
