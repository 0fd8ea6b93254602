// The shortcut actions a session does by itself (switch display or tab, close
// the tab, keyboard modes, view-only, privacy modes, ...), registered with its
// shortcut model once its first image is shown. The menus register the others.
#pragma once

#include <functional>

namespace app::desktop {
class DesktopTabController;
}

namespace app::models {

class FFI;
class ToolbarState;

// What the window around the session offers; an absent part leaves out the
// actions that need it.
struct SessionShortcutHosts {
  desktop::DesktopTabController* tabController = nullptr;
  ToolbarState* toolbarState = nullptr;
  // The chat of the session's peer: its overlay, and whether a voice call is
  // connected or waiting for an answer.
  std::function<void()> toggleChat;
  std::function<bool()> voiceCallActive;
};

void registerSessionShortcutActions(FFI& ffi, SessionShortcutHosts hosts = {});

// The modulo that stays in 0 to count - 1 for negative steps too.
int wrapIndex(int index, int count);

}  // namespace app::models
