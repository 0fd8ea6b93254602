// Touch gestures of the remote view, told apart by recognizers that compete
// for each pointer in a gesture arena: a recognizer joins the arena of every
// pointer it may want, can hold the arena open after the pointer lifts, and
// wins (accepted) or loses (rejected); when the arena closes with one member
// left or is swept at the pointer's lift, the first member left wins.
//
// The recognizers: tap (100 ms press deadline), double tap, long press
// (500 ms), and the three of our own: CustomTouchGestureRecognizer (one-finger
// pan, two-finger pinch and three-finger vertical drag, with a 200 ms pause
// between them), HoldTapMoveGestureRecognizer (a tap, then a second touch held
// or dragged) and DoubleFinerTapGestureRecognizer (two fingers that touch and
// lift together). Timers run on the window's clock.
//
// Use: a GestureDispatcher takes the pointer events of one view and hands them
// to the recognizers it was given; each recognizer calls its handlers.
#pragma once

#include <QPointF>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/clock.h"
#include "features/remote_desktop/model/input_model.h"

namespace app::desktop::widgets {

using models::PointerDeviceKind;

// Movement a touching finger may make, in logical pixels.
inline constexpr double kTouchSlop = 18;
// Distance allowed between a first tap and a second touch.
inline constexpr double kDoubleTapSlop = 100;
inline constexpr std::chrono::milliseconds kDoubleTapMinTime{40};
inline constexpr std::chrono::milliseconds kDoubleTapTimeout{300};
inline constexpr int kPrimaryButton = 1;

struct GesturePointerEvent {
  enum class Type { down, move, up, cancel };
  Type type = Type::down;
  int pointer = 0;
  PointerDeviceKind kind = PointerDeviceKind::touch;
  int buttons = kPrimaryButton;
  // In the window, and in the view the recognizers serve.
  QPointF position;
  QPointF localPosition;
  // Since the pointer's previous event, in the window.
  QPointF delta;
};

struct TapDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
using TapUpDetails = TapDownDetails;
using LongPressDownDetails = TapDownDetails;
struct DragStartDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
struct DragUpdateDetails {
  QPointF delta;
  QPointF globalPosition;
  QPointF localPosition;
};
struct DragEndDetails {
  QPointF velocity;
};
struct LongPressMoveUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
};
struct ScaleStartDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  int pointerCount = 0;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1;
  int pointerCount = 0;
};
struct ScaleEndDetails {
  QPointF velocity;
  int pointerCount = 0;
};

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena {
 public:
  // A member's place in one pointer's arena.
  struct Entry {
    GestureArena* arena = nullptr;
    int pointer = 0;
    GestureArenaMember* member = nullptr;
    void resolve(bool accepted) const {
      if (arena) arena->resolve(pointer, member, accepted);
    }
  };
  Entry add(int pointer, GestureArenaMember* member);
  // After the down reached every member: a lone member wins.
  void close(int pointer);
  // At the pointer's lift: the first member wins, unless the arena is held.
  void sweep(int pointer);
  void hold(int pointer);
  // Ends a hold; a sweep that waited runs now.
  void release(int pointer);
  void resolve(int pointer, GestureArenaMember* member, bool accepted);
  // Takes a member that goes away out of every arena, without telling it.
  void forget(GestureArenaMember* member);
  bool has(int pointer) const { return m_arenas.count(pointer) > 0; }

 private:
  struct State {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void tryToResolve(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* winner);
  std::map<int, State> m_arenas;
};

class GestureRecognizer;

// The arena, the routes of tracked pointers and the clock of one view.
struct GestureContext {
  explicit GestureContext(models::Clock& clock) : clock(clock) {}
  models::Clock& clock;
  GestureArena arena;
  std::map<int, std::vector<GestureRecognizer*>> routes;
};

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureContext& context) : m_gc(context) {}
  ~GestureRecognizer() override;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // Whether the recognizer joins the arena of a pointer going down.
  virtual bool isPointerAllowed(const GesturePointerEvent& down) const;
  virtual void addAllowedPointer(const GesturePointerEvent& down) = 0;
  // Events of the pointers it tracks.
  virtual void handleEvent(const GesturePointerEvent& event) = 0;
  virtual void dispose() {}

 protected:
  void startTrackingPointer(int pointer);
  // The last tracked pointer going calls didStopTrackingLastPointer.
  void stopTrackingPointer(int pointer);
  virtual void didStopTrackingLastPointer(int /*pointer*/) {}
  bool isTracking(int pointer) const;
  GestureArena::Entry addToArena(int pointer);
  GestureContext& m_gc;

 private:
  std::set<int> m_tracked;
};

// Base of the recognizers that follow one pointer with a deadline.
class PrimaryPointerGestureRecognizer : public GestureRecognizer {
 public:
  PrimaryPointerGestureRecognizer(GestureContext& context, std::optional<std::chrono::milliseconds> deadline,
                                  std::optional<double> preAcceptSlop, std::optional<double> postAcceptSlop);
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleEvent(const GesturePointerEvent& event) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;

 protected:
  enum class State { ready, possible, defunct };
  virtual void handlePrimaryPointer(const GesturePointerEvent& event) = 0;
  virtual void didExceedDeadline() {}
  void didStopTrackingLastPointer(int pointer) override;
  void resolve(bool accepted);
  State m_state = State::ready;
  std::optional<int> m_primaryPointer;
  GesturePointerEvent m_initial;
  bool m_accepted = false;

 private:
  void stopTimer();
  std::optional<std::chrono::milliseconds> m_deadline;
  std::optional<double> m_preAcceptSlop;
  std::optional<double> m_postAcceptSlop;
  models::Timer m_timer;
  std::map<int, GestureArena::Entry> m_entries;
};

class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
 public:
  explicit TapGestureRecognizer(GestureContext& context,
                                std::chrono::milliseconds deadline = std::chrono::milliseconds(100));
  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  std::function<void()> onTapCancel;
  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 protected:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  void didExceedDeadline() override;

 private:
  void checkDown();
  void checkUp();
  void reset();
  std::optional<GesturePointerEvent> m_down;
  std::optional<GesturePointerEvent> m_up;
  bool m_sentTapDown = false;
  bool m_wonArena = false;
};

class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
 public:
  explicit LongPressGestureRecognizer(GestureContext& context,
                                      std::chrono::milliseconds duration = std::chrono::milliseconds(500));
  std::function<void(const LongPressDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 protected:
  void handlePrimaryPointer(const GesturePointerEvent& event) override;
  void didExceedDeadline() override;

 private:
  bool m_longPressAccepted = false;
};

// One pointer that a two-touch recognizer follows.
struct TapTracker {
  int pointer = 0;
  GestureArena::Entry entry;
  QPointF initialPosition;
  int initialButtons = 0;
  std::shared_ptr<bool> minTimeElapsed = std::make_shared<bool>(false);
  models::Timer countdown;
  bool tracking = false;
  bool isWithinGlobalTolerance(const GesturePointerEvent& event, double tolerance) const;
  bool hasSameButton(const GesturePointerEvent& event) const { return event.buttons == initialButtons; }
};

class DoubleTapGestureRecognizer : public GestureRecognizer {
 public:
  explicit DoubleTapGestureRecognizer(GestureContext& context) : GestureRecognizer(context) {}
  ~DoubleTapGestureRecognizer() override;
  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleEvent(const GesturePointerEvent& event) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 private:
  void trackTap(const GesturePointerEvent& down);
  void registerFirstTap(TapTracker tracker);
  void registerSecondTap(TapTracker tracker);
  void reject(TapTracker tracker);
  void reset();
  void clearTrackers();
  void freezeTracker(TapTracker& tracker);
  void stopDoubleTapTimer();
  std::optional<TapTracker> m_firstTap;
  std::map<int, TapTracker> m_trackers;
  models::Timer m_doubleTapTimer;
};

class CustomTouchGestureRecognizer : public GestureRecognizer {
 public:
  enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
  explicit CustomTouchGestureRecognizer(GestureContext& context);
  ~CustomTouchGestureRecognizer() override;

  std::function<void(const DragStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails&)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

  GestureState state() const { return m_gestureState; }
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleEvent(const GesturePointerEvent& event) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  void dispose() override;

 private:
  enum class ScaleState { ready, possible, accepted, started };
  // The pinch reports of the scale recognizer this is built on.
  void onUpdate(const ScaleUpdateDetails& update);
  void onEnd(const ScaleEndDetails& end);
  void oneFingerDebounce(const ScaleUpdateDetails& update);
  void twoFingerDebounce(const ScaleUpdateDetails& update);
  void startDebounce(std::function<void()> fire);
  // The scale recognizer's own steps.
  void updateFocal();
  bool reconfigure();
  void advance(bool shouldStartIfAccepted);
  void didStopTrackingLastPointer(int pointer) override;

  GestureState m_gestureState = GestureState::none;
  models::Timer m_debounce;
  ScaleState m_scaleState = ScaleState::ready;
  std::map<int, QPointF> m_positions;
  std::map<int, QPointF> m_localPositions;
  std::vector<int> m_queue;
  std::map<int, GestureArena::Entry> m_entries;
  QPointF m_focal, m_localFocal, m_initialFocal, m_focalDelta;
  bool m_hasFocal = false;
  double m_initialSpan = 0, m_currentSpan = 0;
};

class HoldTapMoveGestureRecognizer : public GestureRecognizer {
 public:
  explicit HoldTapMoveGestureRecognizer(GestureContext& context) : GestureRecognizer(context) {}
  ~HoldTapMoveGestureRecognizer() override;
  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;
  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleEvent(const GesturePointerEvent& event) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 private:
  void trackTap(const GesturePointerEvent& down);
  void registerFirstTap(TapTracker tracker);
  void registerSecondTap(TapTracker tracker);
  void resolve();
  void reject(TapTracker tracker);
  void reset();
  void stopTimers();
  std::optional<TapTracker> m_firstTap;
  std::optional<TapTracker> m_secondTap;
  models::Timer m_firstTapUpTimer;
  models::Timer m_secondTapDownTimer;
  bool m_resolved = false;
  GesturePointerEvent m_lastDown;
  std::map<int, TapTracker> m_trackers;
};

class DoubleFinerTapGestureRecognizer : public GestureRecognizer {
 public:
  explicit DoubleFinerTapGestureRecognizer(GestureContext& context) : GestureRecognizer(context) {}
  ~DoubleFinerTapGestureRecognizer() override;
  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;
  bool isPointerAllowed(const GesturePointerEvent& down) const override;
  void addAllowedPointer(const GesturePointerEvent& down) override;
  void handleEvent(const GesturePointerEvent& event) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

 private:
  void timeout();
  void resolve();
  void reject(TapTracker tracker);
  void reset();
  models::Timer m_firstTapDownTimer;
  bool m_firstDownSeen = false;
  GesturePointerEvent m_firstDown;
  std::set<int> m_upPointers;
  std::map<int, TapTracker> m_trackers;
};

// Hands one view's pointer events to its recognizers, as the arena wants them.
class GestureDispatcher {
 public:
  explicit GestureDispatcher(GestureContext& context) : m_gc(context) {}
  void setRecognizers(std::vector<GestureRecognizer*> recognizers) { m_recognizers = std::move(recognizers); }
  void dispatch(const GesturePointerEvent& event);

 private:
  GestureContext& m_gc;
  std::vector<GestureRecognizer*> m_recognizers;
};

}  // namespace app::desktop::widgets
