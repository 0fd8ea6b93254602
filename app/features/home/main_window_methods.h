// What the main window answers when another window calls it: the base methods
// that session windows use (connect, screens, active windows, moving tabs,
// opening a display elsewhere, window coordinates, cursor bumps) and the
// edition's methods whose work needs the signed-in account, which only the
// main window holds. Every base call is logged, with passwords and connection
// tokens left out; "bump_mouse" is too frequent to log.
#pragma once

#include <QString>
#include <QVariant>

namespace app {
class WindowContext;
}

namespace app::desktop {

// Installs the handler for the life of the main window; installing again changes nothing.
void installMainWindowMethodHandler(WindowContext& ctx);
// The log line of a call: "[Main] call <method> with args <arg> from window <n>".
QString mainWindowCallLogLine(const QString& method, const QVariant& arg, int caller);

}  // namespace app::desktop
