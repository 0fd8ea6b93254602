// The main window's root listens for the left Shift key: while it is held, a
// click in the peer lists extends the selection to a range of peers.
#pragma once

class QWidget;

namespace app {
class WindowContext;
}

namespace app::desktop {

// Wraps `child`; key events that reach anything in its window set the peer tab
// model's Shift flag, on for a press of the left Shift key and off for its
// release. The right Shift key and other windows leave the flag alone. The
// side comes from the platform's key code; a Shift key whose side the event
// does not tell counts as the left one.
QWidget* keyListenerBuilder(WindowContext& ctx, QWidget* child);

}  // namespace app::desktop
