// The update driver's dialogs over a window: the two-button question and the
// wait with an indeterminate bar that the user cannot dismiss.
#pragma once

#include "features/updates/model/glimmerstead_updates.h"

namespace app {
class WindowContext;
}

namespace app::updates {

// Each dialog is shown under a tag of its own ("glimmerstead-update-N") over
// the window; one whose waiting run ends is closed with it.
UpdateDialogs updateDialogs(WindowContext& ctx);

}  // namespace app::updates
