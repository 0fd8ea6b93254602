// Small pieces the modules' screens are built of: plain-text labels (server
// texts are never read as markup), section titles, cards, and the warning and
// good colours of the backup status.
#pragma once

#include "kit/widgets/plain_parts.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <optional>

class QLayout;
class QFrame;
class QProgressBar;

namespace app {
class WindowContext;
}

namespace app::modules {

using common::plainLabel;
QLabel* sectionTitle(const QString& text);
QLabel* errorLabel(WindowContext& ctx, const QString& text, const QString& name);
QFrame* divider();
QFrame* card(WindowContext& ctx, const QString& name = {});
// A thin bar, indeterminate without a fraction.
QProgressBar* thinBar(const QString& name, std::optional<double> fraction = std::nullopt);
QColor warningColour(WindowContext& ctx);
QColor goodColour(WindowContext& ctx);
using common::clearLayout;

}  // namespace app::modules
