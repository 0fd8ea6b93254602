// Small pieces the session's dialogs share: their title row, an accented
// button, a text in the dialogs' body style, and the calls to the core that a
// button fires without waiting (a failure is logged, never thrown at the UI).
#pragma once

#include <qcoro/qcorotask.h>
#include <QColor>
#include <QString>
#include <QUuid>

class QLabel;
class QPushButton;
class QWidget;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

// An icon and a title side by side, `gap` apart, centred.
QWidget* dialogIconTitle(const QString& iconName, const QColor& color, const QString& text, int iconSize = 22,
                         int gap = 10);
// A wrapped text of the dialogs' bodies at `pixelSize`.
QLabel* dialogText(const QString& text, int pixelSize = 15);
// Marks the button the dialog recommends: bold, and in the primary colour when outlined.
void accentButton(WindowContext& ctx, QPushButton* button);
// "<session id>-<suffix>", the tag of a session's dialog.
QString sessionDialogTag(const QUuid& sessionId, const QString& suffix);
// Runs a call to the core without waiting; a failure is logged as "[Session Dialogs] <what> failed".
void fireAndLog(QCoro::Task<void> call, const char* what);

}  // namespace app::desktop::widgets
