// What the administration dialogs are built of: plain-text labels (names and
// e-mails are never read as markup), a two-line row with buttons at its end,
// a tab page that scrolls, and the frame of a 950 × 650 dialog.
#pragma once

#include "kit/widgets/plain_parts.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <optional>

class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::administration {

using common::plainLabel;
void showError(WindowContext& ctx, QLabel* label, const std::optional<QString>& text);
// A scrolling tab page; rows go into `rows`.
QScrollArea* tabPage(const QString& name, QVBoxLayout*& rows);
// A card of a title and a subtitle; `end` (buttons, a status) sits at its right.
QFrame* rowCard(WindowContext& ctx, const QString& name, const QString& title, const QString& subtitle,
                QLayout* end = nullptr, const QString& iconName = {});
void emptyLayout(QLayout* layout);

}  // namespace app::administration
