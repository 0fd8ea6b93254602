// Relative mouse mode, one for the whole process: while it is on, the cursor
// stays where it was and every pointer move is sent to one window as a delta.
#pragma once

#include <QObject>
#include <QPointF>

namespace runner {

class WindowHost;

class RelativeMouse : public QObject {
 public:
  explicit RelativeMouse(WindowHost& host);
  ~RelativeMouse() override;

  // Makes `window` the receiver of "onMouseDelta"; false when there is no screen.
  bool enable(int window);
  void disable();
  bool active() const { return receiver_ >= 0; }
  int receiver() const { return receiver_; }
  // Moves the cursor by (dx, dy); false when there is no screen.
  bool bump(int dx, int dy);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowHost& host_;
  int receiver_ = -1;
  // Where the cursor is held, and the fractions of a pixel not yet sent.
  QPointF anchor_;
  double restX_ = 0;
  double restY_ = 0;
};

}  // namespace runner
