/*
 * Keeps a floating widget's stored position and its on-screen place in step. A resize seen through
 * the event filters, or a change of the input method's keyboard rectangle, runs relayout, which
 * corrects the stored position and then moves the widget. A drag goes the other way: it writes the
 * new position first, moves the widget and then tells the listener. DragArea produces the movement
 * for such drags as differences between successive global pointer positions.
 */
#include "features/remote_desktop/view/draggable.h"

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace app::desktop::widgets {

Draggable::Draggable(models::DraggableKeyPosition& position, QSizeF size, const Builder& builder,
                     Options options, QWidget* host)
    : QWidget(host), m_position(position), m_size(size), m_options(std::move(options)), m_host(host) {
  setObjectName(QStringLiteral("draggable"));
  keyboardInset = [] {
    QInputMethod* input = QGuiApplication::inputMethod();
    return input && input->isVisible() ? input->keyboardRectangle().height() : 0.0;
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(builder([this](QPointF delta) { onPanUpdate(delta); }));
  setFixedSize(m_size.toSize());
  m_window = host->window();
  host->installEventFilter(this);
  if (m_window && m_window != host) m_window->installEventFilter(this);
  if (QInputMethod* input = QGuiApplication::inputMethod())
    connect(input, &QInputMethod::keyboardRectangleChanged, this, &Draggable::relayout);
  relayout();
  show();
  raise();
}

Draggable::~Draggable() {
  if (m_host) m_host->removeEventFilter(this);
  if (m_window) m_window->removeEventFilter(this);
}

QSizeF Draggable::windowSize() const {
  return m_window ? QSizeF(m_window->size()) : QSizeF(m_host ? m_host->size() : size());
}

bool Draggable::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == m_host || watched == m_window) && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void Draggable::relayout() {
  // The keyboard lift comes first, so the screen-size adjustment works on the lifted position and
  // has the last word before the widget is moved.
  if (m_options.checkKeyboard) checkKeyboard();
  if (m_options.checkScreenSize) m_position.tryAdjust(m_size.width(), m_size.height(), 1, windowSize());
  place();
}

void Draggable::checkKeyboard() {
  const double inset = keyboardInset ? keyboardInset() : 0;
  // An empty result means there is nothing to change, and the stored position stays as it is.
  if (auto lifted = m_lift.check(m_position.pos(), inset, m_size.height(), windowSize().height()))
    m_position.update(*lifted);
}

void Draggable::onPanUpdate(QPointF delta) {
  m_position.update(models::draggedPosition(m_position.pos(), delta, m_size, windowSize()));
  place();
  if (m_options.onMoved) m_options.onMoved(m_position.pos());
}

void Draggable::place() {
  move(m_position.pos().toPoint());
}

DragArea::DragArea(Draggable::OnDrag onDrag, QWidget* parent) : QWidget(parent), m_onDrag(std::move(onDrag)) {
  setCursor(Qt::SizeAllCursor);
}

void DragArea::mousePressEvent(QMouseEvent* event) {
  // Global coordinates are needed because the widget moves under the pointer during a drag; local
  // ones would shift along with it and distort the next difference.
  m_last = event->globalPosition();
  event->accept();
}

void DragArea::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPointF at = event->globalPosition();
  if (m_onDrag) m_onDrag(at - m_last);
  m_last = at;
}

}  // namespace app::desktop::widgets
