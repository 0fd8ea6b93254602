// Small pieces the per-computer dialogs are built of: titles, plain-text
// labels (server texts are never read as markup), error lines in the theme's
// error colour, and a layout emptied before it is filled again.
#pragma once

#include "kit/widgets/plain_parts.h"

#include <QLabel>
#include <QString>
#include <optional>

class QComboBox;
class QLayout;
class QListWidget;
class QProgressBar;
class QScrollArea;

namespace app {
class WindowContext;
}

namespace app::technician {

QLabel* pcDialogTitle(const QString& text, const QString& name = QStringLiteral("dialogTitle"));
using common::clearLayout;
using common::plainLabel;
// A plain-text label in the theme's error colour, hidden while empty.
QLabel* errorText(WindowContext& ctx, const QString& name);
void setErrorText(WindowContext& ctx, QLabel* label, const std::optional<QString>& text);
// A thin bar: indeterminate while busy.
QProgressBar* thinBar(const QString& name);
// A borderless scroll area that shows the dialog's own background.
QScrollArea* dialogScroll(const QString& name = {});
// The kit's dialog body keeps to a reading width: a wider content widens the dialog.
void fitDialogToContent(QWidget* dialog, QWidget* content);
// A drop-down and a list in the theme's colours (Qt's own stay light in both looks).
void themedChoice(WindowContext& ctx, QComboBox* box);
void themedList(WindowContext& ctx, QListWidget* list);

}  // namespace app::technician
