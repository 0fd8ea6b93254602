#include "relative_mouse.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVariantMap>
#include <cmath>

#include "window_host.h"
#include "window_port/channels.h"

namespace runner {

RelativeMouse::RelativeMouse(WindowHost& host) : host_(host) {}

RelativeMouse::~RelativeMouse() {
  disable();
}

bool RelativeMouse::enable(int window) {
  if (active()) {
    receiver_ = window;
    return true;
  }
  if (!QGuiApplication::primaryScreen()) return false;
  receiver_ = window;
  anchor_ = QCursor::pos();
  restX_ = restY_ = 0;
  qApp->installEventFilter(this);
  return true;
}

void RelativeMouse::disable() {
  if (!active()) return;
  qApp->removeEventFilter(this);
  receiver_ = -1;
  restX_ = restY_ = 0;
}

bool RelativeMouse::bump(int dx, int dy) {
  if (!QGuiApplication::primaryScreen()) return false;
  const QPoint to = QCursor::pos() + QPoint(dx, dy);
  QCursor::setPos(to);
  if (active()) anchor_ = to;
  return true;
}

bool RelativeMouse::eventFilter(QObject* watched, QEvent* event) {
  // A move reaches its window first and then the widgets: count it once.
  if (event->type() != QEvent::MouseMove || !watched->isWindowType()) return false;
  const QPointF delta = static_cast<QMouseEvent*>(event)->globalPosition() - anchor_;
  if (delta.isNull()) return false;
  restX_ += delta.x();
  restY_ += delta.y();
  const double dx = std::trunc(restX_);
  const double dy = std::trunc(restY_);
  restX_ -= dx;
  restY_ -= dy;
  // Holding the cursor at the anchor stands for detaching it from the mouse.
  QCursor::setPos(anchor_.toPoint());
  if (dx != 0 || dy != 0) {
    host_.callWindow(receiver_, kHostChannel, QStringLiteral("onMouseDelta"),
                     QVariantMap{{QStringLiteral("dx"), int(dx)}, {QStringLiteral("dy"), int(dy)}});
  }
  return false;
}

}  // namespace runner
