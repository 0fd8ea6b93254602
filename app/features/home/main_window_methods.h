// What the main window answers when another window calls it: the base methods
// that session windows use (connect, screens, active windows, moving tabs,
// opening a display elsewhere, window coordinates, cursor bumps) and the
// edition's methods whose work needs the signed-in account, which only the
// main window holds. Every base call is logged, with passwords and connection
// tokens left out; "bump_mouse" is too frequent to log.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace app {
class WindowContext;
}

namespace app::models {
class GlimmersteadApi;
}

namespace app::desktop {

// The technician app's answers to "glimmerstead-open-file-transfer" and
// "glimmerstead-drop-files", given the window's current account client (none
// when no technician page lives); the shell registers this in the container.
struct GlimmersteadFileMethods {
  using Handler =
      std::function<QCoro::Task<QVariantMap>(std::shared_ptr<models::GlimmersteadApi> api, QVariant arg)>;
  Handler openFileTransfer;
  Handler openFileDrop;
};

// Installs the handler for the life of the main window; installing again changes nothing.
void installMainWindowMethodHandler(WindowContext& ctx);
// The log line of a call: "[Main] call <method> with args <arg> from window <n>".
QString mainWindowCallLogLine(const QString& method, const QVariant& arg, int caller);

}  // namespace app::desktop
