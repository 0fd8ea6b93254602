// A QuickSupport session shows each further display of the customer's
// computer in a tab of its own, attached to the same connection.
#pragma once

#include <QString>

namespace app::models {
class FFI;
}

namespace app::desktop {

class DesktopTabController;

// The key of display `display`'s tab beside the session's own tab `peerText`.
QString quickSupportMonitorTabKey(const QString& peerText, int display);

// Once the peer information of a QuickSupport session has arrived: a tab per
// display other than the primary one, not selected; a display whose tab
// exists is skipped, so a second run adds none.
void addQuickSupportMonitorTabs(models::FFI& session, DesktopTabController& tabs, int windowId);

}  // namespace app::desktop
