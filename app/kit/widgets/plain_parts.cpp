/*
 * Makes labels that show text literally, and empties layouts recursively.
 */
#include "kit/widgets/plain_parts.h"

#include <QLabel>
#include <QLayout>

namespace app::common {

QLabel* plainLabel(const QString& text, const QString& name, int pixels, bool semiBold) {
  auto* label = new QLabel(text);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("font-size:%1px;%2")
                           .arg(pixels)
                           .arg(semiBold ? QStringLiteral("font-weight:600;") : QString()));
  return label;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A nested layout is itself the item, so it is emptied first and the delete below then frees
    // it; a widget item's delete leaves the widget alone.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    delete item;
  }
}

}  // namespace app::common
