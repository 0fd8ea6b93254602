// Hands the technician model the per-computer dialogs it waits for: Host
// update, Wake PC, WAN IP, groups with create group, and the page's snack bar.
#pragma once

namespace app {
class WindowContext;
}

namespace app::technician {

class TechnicianModel;
struct TechnicianDialogs;

void addComputerDialogs(WindowContext& ctx, TechnicianModel& model, TechnicianDialogs& dialogs);

}  // namespace app::technician
