// Small pieces the session's dialogs share: their title row, an accented
// button, a text in the dialogs' body style and their tags.
#pragma once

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

}  // namespace app::desktop::widgets
