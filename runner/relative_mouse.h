// Relative mouse mode, one for the whole process: while it is on, the cursor
// stays where it was and every pointer move is sent to one window as a delta.
#pragma once

#include <QObject>
#include <QPointF>
#include <optional>

namespace runner {

class Cursor;
class WindowHost;

class RelativeMouse : public QObject {
 public:
  // Why the cursor cannot be held where it is (the codes it logs).
  enum HoldError { kNoScreen = 1, kCursorDoesNotMove = 2, kCursorDoesNotReturn = 3 };

  RelativeMouse(WindowHost& host, Cursor& cursor);
  ~RelativeMouse() override;

  // Makes `window` the receiver of "onMouseDelta"; false, logged, where the
  // cursor cannot be held at its place.
  bool enable(int window);
  void disable();
  bool active() const { return receiver_ >= 0; }
  int receiver() const { return receiver_; }
  // Moves the cursor by (dx, dy); false when there is no screen.
  bool bump(int dx, int dy);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // 0 once the cursor has been seen to move away from `anchor` and back.
  int hold(QPoint anchor);

  WindowHost& host_;
  Cursor& cursor_;
  int receiver_ = -1;
  // Where the cursor is held, and the fractions of a pixel not yet sent.
  QPointF anchor_;
  double restX_ = 0;
  double restY_ = 0;
  // The test move of the hold, which the system may still report.
  std::optional<QPoint> probe_;
};

}  // namespace runner
