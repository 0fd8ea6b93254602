// The system's pointer as the runner moves it: where it is, and a move there.
// A system may not let programs move it (Wayland does not): the move is then
// lost, and a read shows where the pointer still is.
#pragma once

#include <QCursor>
#include <QPoint>

namespace runner {

class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual QPoint pos() const = 0;
  virtual void setPos(QPoint to) = 0;
};

class SystemCursor final : public Cursor {
 public:
  QPoint pos() const override { return QCursor::pos(); }
  void setPos(QPoint to) override { QCursor::setPos(to); }
};

}  // namespace runner
