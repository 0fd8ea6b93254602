// The touch region around a session's remote image: gestures made with a
// finger or a stylus become input for the peer. A tap is a left click where
// touched, a double tap a double click, a long press a right click (on an
// Android peer it holds the left button while the finger stays), a two-finger
// tap a right click where the remote pointer is, a one-finger drag moves the
// pointer with the left button held, a pinch sends touch "scale" events and a
// three-finger vertical drag turns the wheel. Mouse and trackpad input pass
// through untouched to the pointer region inside.
//
// Use: new RawTouchGestureDetectorRegion(ffi, pointerRegion, isCamera); the
// camera window passes isCamera true, which keeps the pinch to itself.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/remote_desktop/view/gesture_recognizers.h"

namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

class RawTouchGestureDetectorRegion : public QWidget {
  Q_OBJECT
 public:
  RawTouchGestureDetectorRegion(models::FFI& ffi, QWidget* child, bool isCamera = false,
                                QWidget* parent = nullptr);
  ~RawTouchGestureDetectorRegion() override;
  QWidget* child() const { return m_child; }

  // Feeds one pointer event as the toolkit's touch and tablet events do.
  void dispatch(const GesturePointerEvent& event);
  const CustomTouchGestureRecognizer& customTouch() const { return *m_custom; }

  // ---- the gesture state
  std::optional<PointerDeviceKind> lastDeviceKind;
  QPointF lastPosition;
  QPointF longPressPosition;
  std::int64_t longPressDownTimeMs = 0;
  std::optional<TapDownDetails> lastTapDown;
  bool oneFingerPanStarted = false;
  QPointF doubleFinerTapPosition;
  double lastScale = 1;
  double threeFingerAccumulator = 0;

 protected:
  bool event(QEvent* event) override;

 private:
  void makeGestures();
  bool isNotTouchBasedDevice() const;
  void record(std::optional<PointerDeviceKind> kind);
  bool isAndroid() const;
  bool relativeMouseMode() const;
  std::int64_t nowMs() const;
  void sendScale(int value);
  bool touchEvent(QEvent* event);
  bool takeTabletEvent(QEvent* event);
  GesturePointerEvent pointerEvent(GesturePointerEvent::Type type, int pointer, PointerDeviceKind kind,
                                   QPointF global);

  // The handlers of the gesture table.
  void onTapDown(const TapDownDetails& d);
  void onTapUp(const TapUpDetails& d);
  void onDoubleTapDown(const TapDownDetails& d);
  void onDoubleTap();
  void onLongPressDown(const LongPressDownDetails& d);
  void onLongPress();
  void onLongPressMoveUpdate(const LongPressMoveUpdateDetails& d);
  void onLongPressUp();
  void onDoubleFinerTapDown(const TapDownDetails& d);
  void onDoubleFinerTap(const TapDownDetails& d);
  void onOneFingerPanStart(const DragStartDetails& d);
  void onOneFingerPanUpdate(const DragUpdateDetails& d);
  void onOneFingerPanEnd();
  void onTwoFingerScaleUpdate(const ScaleUpdateDetails& d);
  void onTwoFingerScaleEnd();
  void onThreeFingerVerticalDragUpdate(const DragUpdateDetails& d);

  QPointer<models::FFI> m_ffi;
  QWidget* m_child;
  bool m_isCamera;
  GestureContext m_gestures;
  GestureDispatcher m_dispatcher;
  std::unique_ptr<TapGestureRecognizer> m_tap;
  std::unique_ptr<DoubleTapGestureRecognizer> m_doubleTap;
  std::unique_ptr<LongPressGestureRecognizer> m_longPress;
  std::unique_ptr<HoldTapMoveGestureRecognizer> m_holdTapMove;
  std::unique_ptr<DoubleFinerTapGestureRecognizer> m_doubleFinerTap;
  std::unique_ptr<CustomTouchGestureRecognizer> m_custom;
  // Toolkit touch ids (by device) to pointers, and where each pointer was last.
  std::map<std::pair<const void*, int>, int> m_pointers;
  std::map<int, QPointF> m_lastGlobal;
  int m_nextPointer = 1;
  std::optional<int> m_tabletPointer;
  models::CallScope m_calls;
};

}  // namespace app::desktop::widgets
