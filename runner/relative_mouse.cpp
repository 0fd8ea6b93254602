#include "relative_mouse.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVariantMap>
#include <cmath>

#include "cursor.h"
#include "runner_log.h"
#include "window_host.h"
#include "window_port/channels.h"

namespace runner {

RelativeMouse::RelativeMouse(WindowHost& host, Cursor& cursor) : host_(host), cursor_(cursor) {}

RelativeMouse::~RelativeMouse() {
  disable();
}

bool RelativeMouse::enable(int window) {
  if (active()) {
    receiver_ = window;
    return true;
  }
  const QPoint anchor = cursor_.pos();
  // Holding the cursor at its place stands for detaching it from the mouse.
  if (const int error = hold(anchor)) {
    qCWarning(lcRunner).noquote()
        << QStringLiteral("[Velmoran] Failed to dissociate mouse from cursor position: %1").arg(error);
    return false;
  }
  receiver_ = window;
  anchor_ = anchor;
  restX_ = restY_ = 0;
  // A local filter cannot fail to install, unlike the Mac's event monitor.
  qApp->installEventFilter(this);
  return true;
}

int RelativeMouse::hold(QPoint anchor) {
  if (!QGuiApplication::primaryScreen()) return kNoScreen;
  const QPoint probe = anchor + QPoint(anchor.x() > 0 ? -1 : 1, 0);
  cursor_.setPos(probe);
  const bool moved = cursor_.pos() == probe;
  cursor_.setPos(anchor);
  if (!moved) return kCursorDoesNotMove;
  if (cursor_.pos() != anchor) return kCursorDoesNotReturn;
  probe_ = probe;
  return 0;
}

void RelativeMouse::disable() {
  if (!active()) return;
  qApp->removeEventFilter(this);
  receiver_ = -1;
  restX_ = restY_ = 0;
}

bool RelativeMouse::bump(int dx, int dy) {
  if (!QGuiApplication::primaryScreen()) return false;
  const QPoint to = cursor_.pos() + QPoint(dx, dy);
  cursor_.setPos(to);
  if (active()) anchor_ = to;
  return true;
}

bool RelativeMouse::eventFilter(QObject* watched, QEvent* event) {
  // A move reaches its window first and then the widgets: count it once.
  if (event->type() != QEvent::MouseMove || !watched->isWindowType()) return false;
  const QPointF at = static_cast<QMouseEvent*>(event)->globalPosition();
  // The system may report the hold's test move, late: once.
  if (probe_ && at == QPointF(*probe_)) {
    probe_.reset();
    return false;
  }
  const QPointF delta = at - anchor_;
  if (delta.isNull()) return false;
  restX_ += delta.x();
  restY_ += delta.y();
  const double dx = std::trunc(restX_);
  const double dy = std::trunc(restY_);
  restX_ -= dx;
  restY_ -= dy;
  cursor_.setPos(anchor_.toPoint());
  if (dx != 0 || dy != 0) {
    host_.callWindow(receiver_, kHostChannel, QStringLiteral("onMouseDelta"),
                     QVariantMap{{QStringLiteral("dx"), int(dx)}, {QStringLiteral("dy"), int(dy)}});
  }
  return false;
}

}  // namespace runner
