/*
 * Makes a label clickable: the constructor sets the looks, and the mouse release runs the stored
 * action.
 */
#include "kit/widgets/link_label.h"

#include <QMouseEvent>

namespace app::desktop::widgets {

LinkLabel::LinkLabel(const QString& text, std::function<void()> onClick, int pixelSize, QWidget* parent)
    : QLabel(text, parent), m_onClick(std::move(onClick)) {
  QFont f = font();
  f.setPixelSize(pixelSize);
  f.setUnderline(true);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Dragging off the label before letting go cancels the click; an empty action is skipped.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onClick)
    m_onClick();
}

}  // namespace app::desktop::widgets
