// The tour's stops of the runner's own windows and menus.
#pragma once

namespace app::tour {
class Tour;
}

namespace runner {

// The Help menu's "Check for Updates…" and the backup's save panel of the
// technician app, and the Host app's window as its settings are asked for.
void addRunnerStops(app::tour::Tour& tour);

}  // namespace runner
