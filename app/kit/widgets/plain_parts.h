// Small building blocks the dialogs of several features share.
#pragma once

#include <QString>

class QLabel;
class QLayout;

namespace app::common {

// Wrapped text that is never read as markup (server texts go in here).
QLabel* plainLabel(const QString& text, const QString& name = {}, int pixels = 13, bool semiBold = false);

// Empties the layout, nested layouts too; widgets leave the tree at once and
// are deleted later, as one may be sending the signal being handled.
void clearLayout(QLayout* layout);

}  // namespace app::common
