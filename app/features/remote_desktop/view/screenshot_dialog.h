// Screenshots of the remote display: the toolbar's command asks the core for
// one, and the core's "screenshot" answer opens the dialog that saves the
// image as a PNG file, copies it to the clipboard or discards it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

namespace app::common {
class OverlayDialogManager;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// Asks where to save: the panel's title and the suggested file name; none
// when the user cancels. The default is the system's save-file panel.
using SavePanel = std::function<QCoro::Task<std::optional<QString>>(QString title, QString suggestedName)>;
SavePanel systemSavePanel();

// The toolbar's command: refused while an answer is awaited (30 s at most)
// and while every display is shown at once.
void takeScreenshot(models::FFI& ffi, common::OverlayDialogManager& dialogs);
// Handles one "screenshot" event of the session.
void handleScreenshot(models::FFI& ffi, common::OverlayDialogManager& dialogs, const QJsonObject& event,
                      SavePanel savePanel = systemSavePanel());
// "screenshot_<seconds since 1970>.png".
QString screenshotFileName(qint64 msecsSinceEpoch);
// The session's "screenshot" events reach handleScreenshot.
void installScreenshotRoute(models::FFI& ffi, common::OverlayDialogManager& dialogs,
                            SavePanel savePanel = systemSavePanel());

}  // namespace app::desktop::widgets
