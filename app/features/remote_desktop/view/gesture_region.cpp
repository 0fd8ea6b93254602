/*
 * Turns Qt touch and tablet events into numbered pointer events, hands them to a dispatcher with
 * six gesture recognizers, and answers their callbacks with mouse, wheel and scale input for the
 * peer. Down and start handlers record the device kind and positions that later handlers of the
 * same gesture read, so the order of callbacks matters. Handlers look up the cursor and input
 * models on each call and do nothing when one is gone. Sends go through run(), so a handler
 * returns without waiting for the peer.
 */
#include "features/remote_desktop/view/gesture_region.h"

#include <QEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop::widgets {

namespace {

using Type = GesturePointerEvent::Type;
using models::MouseButtons;

// A one-finger pan that starts less than this long after a long-press down counts as growing out
// of that press; see onOneFingerPanStart.
constexpr std::int64_t kLongPressPanWindowMs = 500;

// Gives null both when the session object is gone and when its input is not the concrete
// InputModel, so callers need just one null check.
models::InputModel* inputOf(models::FFI* ffi) {
  return ffi ? dynamic_cast<models::InputModel*>(&ffi->input()) : nullptr;
}

models::CursorModel* cursorOf(models::FFI* ffi) {
  if (!ffi) return nullptr;
  auto* picture = dynamic_cast<models::SessionPicture*>(&ffi->picture());
  return picture ? &picture->cursor() : nullptr;
}

// Runs the handler's steps in order without the caller waiting; a failure ends them.
template <class Make>
void run(models::CallScope& scope, Make make) {
  // The handler's factory is moved into the task and called inside the try, so an exception from
  // building the call and one from awaiting it both end in the log line.
  scope.start(
      [make = std::move(make)]() -> QCoro::Task<void> {
        try {
          co_await make();
        } catch (const std::exception& e) {
          qCDebug(lcRemoteDesktop).noquote() << "[Touch] " + QString::fromUtf8(e.what());
        }
      },
      "Touch", "a touch input");
}

PointerDeviceKind kindOf(const QPointingDevice* device) {
  if (!device) return PointerDeviceKind::unknown;
  // This test comes before the switch because a pen turned to its eraser still has the device type
  // Stylus and would otherwise be reported as a plain stylus.
  if (device->pointerType() == QPointingDevice::PointerType::Eraser) return PointerDeviceKind::invertedStylus;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
      return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return PointerDeviceKind::stylus;
    case QInputDevice::DeviceType::Mouse:
      return PointerDeviceKind::mouse;
    // Other device types become unknown, which isNotTouchBasedDevice() treats like a mouse, so
    // most handlers leave such a gesture alone.
    default:
      return PointerDeviceKind::unknown;
  }
}

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(models::FFI& ffi, QWidget* child, bool isCamera,
                                                             QWidget* parent)
    : QWidget(parent),
      m_ffi(&ffi),
      m_child(child),
      m_isCamera(isCamera),
      m_gestures(ffi.context().clock()),
      m_dispatcher(m_gestures) {
  // Without this attribute Qt sends the widget no touch events and event() would have nothing to
  // translate.
  setAttribute(Qt::WA_AcceptTouchEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the child a child widget of this region, which then owns it. A null child
  // leaves the region empty.
  if (child) layout->addWidget(child);
  // Runs last, since the recognizers take m_gestures and the dispatcher must exist before it is
  // given the list.
  makeGestures();
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  // Recognizers are disposed while the gesture context, the dispatcher and the state their
  // callbacks write are still alive; the members are destroyed after this body ends.
  for (GestureRecognizer* r :
       std::initializer_list<GestureRecognizer*>{m_tap.get(), m_doubleTap.get(), m_longPress.get(),
                                                 m_holdTapMove.get(), m_doubleFinerTap.get(), m_custom.get()})
    r->dispose();
}

// Builds each recognizer, binds its callbacks to this object and then registers the whole set. The
// callbacks capture this, so the recognizers must not outlive the region; the unique_ptr members
// see to that.
void RawTouchGestureDetectorRegion::makeGestures() {
  m_tap = std::make_unique<TapGestureRecognizer>(m_gestures, std::chrono::milliseconds(100));
  m_tap->onTapDown = [this](const TapDownDetails& d) { onTapDown(d); };
  m_tap->onTapUp = [this](const TapUpDetails& d) { onTapUp(d); };
  m_tap->onTap = [] {};

  m_doubleTap = std::make_unique<DoubleTapGestureRecognizer>(m_gestures);
  m_doubleTap->onDoubleTapDown = [this](const TapDownDetails& d) { onDoubleTapDown(d); };
  m_doubleTap->onDoubleTap = [this] { onDoubleTap(); };

  m_longPress = std::make_unique<LongPressGestureRecognizer>(m_gestures, std::chrono::milliseconds(500));
  m_longPress->onLongPressDown = [this](const LongPressDownDetails& d) { onLongPressDown(d); };
  m_longPress->onLongPressUp = [this] { onLongPressUp(); };
  m_longPress->onLongPress = [this] { onLongPress(); };
  m_longPress->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails& d) {
    onLongPressMoveUpdate(d);
  };

  m_holdTapMove = std::make_unique<HoldTapMoveGestureRecognizer>(m_gestures);
  // The start of a hold-drag just records the device kind. Its update and end do nothing, so this
  // recognizer sends no input of its own.
  m_holdTapMove->onHoldDragStart = [this](const DragStartDetails& d) { record(d.kind); };
  m_holdTapMove->onHoldDragUpdate = [](const DragUpdateDetails&) {};
  m_holdTapMove->onHoldDragEnd = [](const DragEndDetails&) {};

  m_doubleFinerTap = std::make_unique<DoubleFinerTapGestureRecognizer>(m_gestures);
  m_doubleFinerTap->onDoubleFinerTapDown = [this](const TapDownDetails& d) { onDoubleFinerTapDown(d); };
  m_doubleFinerTap->onDoubleFinerTap = [this](const TapDownDetails& d) { onDoubleFinerTap(d); };

  m_custom = std::make_unique<CustomTouchGestureRecognizer>(m_gestures);
  m_custom->onOneFingerPanStart = [this](const DragStartDetails& d) { onOneFingerPanStart(d); };
  m_custom->onOneFingerPanUpdate = [this](const DragUpdateDetails& d) { onOneFingerPanUpdate(d); };
  m_custom->onOneFingerPanEnd = [this](const DragEndDetails&) { onOneFingerPanEnd(); };
  // A cancelled pan clears the flag, so further pan updates are ignored until a new start passes
  // its checks.
  m_custom->onOneFingerPanCancel = [this] { oneFingerPanStarted = false; };
  m_custom->onTwoFingerScaleStart = [this](const ScaleStartDetails&) {
    // The pinch keeps no tap of its start, and measures from 1 again.
    lastTapDown.reset();
    lastScale = 1;
  };
  m_custom->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails& d) { onTwoFingerScaleUpdate(d); };
  m_custom->onTwoFingerScaleEnd = [this](const ScaleEndDetails&) { onTwoFingerScaleEnd(); };
  // An Android peer gets no wheel from three fingers.
  m_custom->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails& d) {
    if (!isAndroid()) onThreeFingerVerticalDragUpdate(d);
  };

  // The dispatcher gets plain pointers and the members keep ownership, so replacing one of these
  // recognizers later means setting the list again.
  m_dispatcher.setRecognizers({m_tap.get(), m_doubleTap.get(), m_longPress.get(), m_holdTapMove.get(),
                               m_doubleFinerTap.get(), m_custom.get()});
}

void RawTouchGestureDetectorRegion::dispatch(const GesturePointerEvent& event) {
  m_dispatcher.dispatch(event);
}

// ---- toolkit events -----------------------------------------------------------

GesturePointerEvent RawTouchGestureDetectorRegion::pointerEvent(Type type, int pointer,
                                                                PointerDeviceKind kind, QPointF global) {
  // Builds the event from a global position and keeps m_lastGlobal up to date, so it must be
  // called once for each event: a second call for the same move would give a delta of zero.
  GesturePointerEvent e;
  e.type = type;
  e.pointer = pointer;
  e.kind = kind;
  e.buttons = type == Type::up || type == Type::cancel ? 0 : kPrimaryButton;
  e.localPosition = mapFromGlobal(global);
  // Two positions are carried: localPosition is relative to this region and is what the handlers
  // pass to the cursor, while position is relative to the top-level window.
  e.position = window() ? window()->mapFromGlobal(global) : global;
  auto last = m_lastGlobal.find(pointer);
  // The first event of a pointer has no earlier position and gets a zero delta. A move from (100,
  // 50) to (104, 47) gives (4, -3).
  e.delta = last == m_lastGlobal.end() ? QPointF() : global - last->second;
  // An ended pointer is forgotten here, which keeps the map limited to pointers that are still
  // down.
  if (type == Type::up || type == Type::cancel)
    m_lastGlobal.erase(pointer);
  else
    m_lastGlobal[pointer] = global;
  // A lifted pointer still reports the button it lifted, as the recognizers compare it.
  if (type == Type::up) e.buttons = kPrimaryButton;
  return e;
}

bool RawTouchGestureDetectorRegion::touchEvent(QEvent* event) {
  auto* te = static_cast<QTouchEvent*>(event);
  const QPointingDevice* device = te->pointingDevice();
  const PointerDeviceKind kind = kindOf(device);
  if (event->type() == QEvent::TouchCancel) {
    // A cancel ends the whole touch sequence of one device, so each of its pointers is cancelled
    // while pointers of other devices stay down.
    for (auto it = m_pointers.begin(); it != m_pointers.end();) {
      if (it->first.first == device) {
        const int pointer = it->second;
        // The erase hands back the next iterator before dispatch runs, so the loop does not depend
        // on an entry that is already gone.
        it = m_pointers.erase(it);
        // The last known position is reused for the cancel, which makes its delta zero.
        dispatch(pointerEvent(Type::cancel, pointer, kind, m_lastGlobal[pointer]));
      } else {
        ++it;
      }
    }
    return true;
  }
  for (const QEventPoint& point : te->points()) {
    // Touch ids are unique just within a device, so the device is part of the key; two screens may
    // both report id 0.
    const auto key = std::make_pair(static_cast<const void*>(device), point.id());
    switch (point.state()) {
      case QEventPoint::Pressed: {
        // Each press takes a new number even when the toolkit reuses its id, so a recognizer
        // cannot mix up a new finger with an earlier one. Pens draw from the same counter.
        const int pointer = m_nextPointer++;
        m_pointers[key] = pointer;
        dispatch(pointerEvent(Type::down, pointer, kind, point.globalPosition()));
        break;
      }
      case QEventPoint::Updated: {
        auto it = m_pointers.find(key);
        if (it != m_pointers.end())
          dispatch(pointerEvent(Type::move, it->second, kind, point.globalPosition()));
        break;
      }
      case QEventPoint::Released: {
        auto it = m_pointers.find(key);
        // A release without a recorded press is dropped, as the recognizers never saw that pointer
        // go down.
        if (it == m_pointers.end()) break;
        const int pointer = it->second;
        m_pointers.erase(it);
        dispatch(pointerEvent(Type::up, pointer, kind, point.globalPosition()));
        break;
      }
      // Stationary points land here. They did not move, so they need no event.
      default:
        break;
    }
  }
  // Qt sends the updates and the end of a touch sequence to the widget that accepted its begin, so
  // the event is taken even when no pointer was dispatched.
  event->accept();
  return true;
}

bool RawTouchGestureDetectorRegion::takeTabletEvent(QEvent* event) {
  auto* te = static_cast<QTabletEvent*>(event);
  const PointerDeviceKind kind = kindOf(te->pointingDevice());
  const QPointF global = te->globalPosition();
  // One pen contact is tracked at a time. A second press while m_tabletPointer is set is swallowed
  // without starting another pointer.
  if (event->type() == QEvent::TabletPress && !m_tabletPointer) {
    m_tabletPointer = m_nextPointer++;
    dispatch(pointerEvent(Type::down, *m_tabletPointer, kind, global));
  } else if (event->type() == QEvent::TabletMove && m_tabletPointer) {
    // Only a pen that is down gets here; hovering moves have no pointer and are dropped.
    dispatch(pointerEvent(Type::move, *m_tabletPointer, kind, global));
  } else if (event->type() == QEvent::TabletRelease && m_tabletPointer) {
    const int pointer = *m_tabletPointer;
    // Cleared before dispatch, so the pen already counts as lifted while the handlers run.
    m_tabletPointer.reset();
    dispatch(pointerEvent(Type::up, pointer, kind, global));
  }
  // Taken here, the pen makes no mouse events for the pointer region.
  event->accept();
  return true;
}

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return touchEvent(event);
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return takeTabletEvent(event);
    default:
      return QWidget::event(event);
  }
}

// ---- the gesture table ----------------------------------------------------------

bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const {
  // An empty lastDeviceKind differs from all three values, so the answer is true until a gesture
  // has recorded its device.
  return lastDeviceKind != PointerDeviceKind::touch && lastDeviceKind != PointerDeviceKind::stylus &&
         lastDeviceKind != PointerDeviceKind::invertedStylus;
}

void RawTouchGestureDetectorRegion::record(std::optional<PointerDeviceKind> kind) {
  lastDeviceKind = kind;
}

// Asked anew on each call, since long-press and three-finger behaviour depends on the peer.
// Without a session the answer is false.
bool RawTouchGestureDetectorRegion::isAndroid() const {
  return m_ffi && m_ffi->ffiModel->isPeerAndroid();
}

bool RawTouchGestureDetectorRegion::relativeMouseMode() const {
  models::InputModel* input = inputOf(m_ffi);
  return input && input->relativeMouseMode.value();
}

// Uses the context's clock, the same one the gesture context was built with, so long-press times
// and recognizer timing share one source. Gives 0 without a session.
std::int64_t RawTouchGestureDetectorRegion::nowMs() const {
  return m_ffi ? m_ffi->context().clock().now().toMSecsSinceEpoch() : 0;
}

void RawTouchGestureDetectorRegion::sendScale(int value) {
  if (!m_ffi) return;
  models::PointerEventToCore record;
  // The value is a change in thousandths, as computed by onTwoFingerScaleUpdate; 0 is sent when
  // the pinch ends.
  record.t = QStringLiteral("scale");
  record.scale = value;
  run(m_calls, [&] { return m_ffi->bind().sessionSendPointer(m_ffi->sessionId, record.toJson()); });
}

void RawTouchGestureDetectorRegion::onTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  lastPosition = d.localPosition;
  // Kept for whichever comes next: onTapUp takes it as proof of a press, onOneFingerPanStart takes
  // it as the place where the drag began, and a pinch start discards it.
  lastTapDown = d;
}

void RawTouchGestureDetectorRegion::onTapUp(const TapUpDetails& d) {
  // Taken out before any early return, so a stale press can never be matched with a later tap.
  const std::optional<TapDownDetails> tapDown = std::exchange(lastTapDown, std::nullopt);
  if (isNotTouchBasedDevice()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  // When the cursor refuses the move, neither button event is sent, so no click lands at the old
  // pointer position.
  if (!cursor || !input || !cursor->move(d.localPosition.x(), d.localPosition.y())) return;
  // The press is left out when no tap down was stored or a pan is running, as the pan sends its
  // own press.
  const bool down = tapDown && !oneFingerPanStarted;
  // The press is awaited before the release so they keep their order. The coroutine holds the
  // model as a QPointer and tests it before each send, because it may be destroyed during a wait.
  run(m_calls, [&] {
    return [](QPointer<models::InputModel> in, bool down) -> QCoro::Task<void> {
      if (down && in) co_await in->sendMouse(QStringLiteral("down"), MouseButtons::left);
      if (in) co_await in->sendMouse(QStringLiteral("up"), MouseButtons::left);
    }(input, down);
  });
}

void RawTouchGestureDetectorRegion::onDoubleTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  lastPosition = d.localPosition;
  // The pointer is moved on the second touch already, so that onDoubleTap only has to click.
  if (models::CursorModel* cursor = cursorOf(m_ffi)) cursor->move(d.localPosition.x(), d.localPosition.y());
}

void RawTouchGestureDetectorRegion::onDoubleTap() {
  if (isNotTouchBasedDevice() || !m_ffi) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  if (!cursor || !input) return;
  // In touch mode the pointer should sit under the finger; if its last move was blocked, the
  // clicks would land somewhere else.
  if (m_ffi->ffiModel->touchMode() && cursor->lastMoveBlocked) return;
  if (!cursor->isInRemoteRect(lastPosition)) return;
  run(m_calls, [&] {
    return [](QPointer<models::InputModel> in) -> QCoro::Task<void> {
      if (in) co_await in->tap(MouseButtons::left);
      if (in) co_await in->tap(MouseButtons::left);
    }(input);
  });
}

void RawTouchGestureDetectorRegion::onLongPressDown(const LongPressDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  // Both positions are stored even outside the remote image; the checks in the later handlers
  // decide whether they are used.
  lastPosition = longPressPosition = d.localPosition;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  if (!cursor || !input || !cursor->isInRemoteRect(d.localPosition)) return;
  // Set before the Android test, because onOneFingerPanStart reads it for every peer. A press
  // outside the image leaves the old time in place.
  longPressDownTimeMs = nowMs();
  // An Android peer gets the left button pressed right away, to be released by onLongPressUp. For
  // other peers onLongPress sends the click later.
  if (!isAndroid()) return;
  cursor->move(d.localPosition.x(), d.localPosition.y());
  run(m_calls, [&] { return input->tapDown(MouseButtons::left); });
}

void RawTouchGestureDetectorRegion::onLongPress() {
  if (isNotTouchBasedDevice() || isAndroid()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  if (cursor && input && cursor->move(longPressPosition.x(), longPressPosition.y()))
    run(m_calls, [&] { return input->tap(MouseButtons::right); });
}

// Moves the held pointer on an Android peer. Points outside the remote image are skipped, so the
// pointer stays at the last valid spot.
void RawTouchGestureDetectorRegion::onLongPressMoveUpdate(const LongPressMoveUpdateDetails& d) {
  if (isNotTouchBasedDevice() || !isAndroid()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  if (cursor && cursor->isInRemoteRect(d.localPosition))
    cursor->move(d.localPosition.x(), d.localPosition.y());
}

void RawTouchGestureDetectorRegion::onLongPressUp() {
  if (isNotTouchBasedDevice()) return;
  if (models::InputModel* input = inputOf(m_ffi))
    run(m_calls, [&] { return input->tapUp(MouseButtons::left); });
}

void RawTouchGestureDetectorRegion::onDoubleFinerTapDown(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  // onDoubleFinerTap tests this position rather than the one it is given, so the place where the
  // fingers came down decides.
  doubleFinerTapPosition = d.localPosition;
}

void RawTouchGestureDetectorRegion::onDoubleFinerTap(const TapDownDetails& d) {
  record(d.kind);
  if (isNotTouchBasedDevice()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  // The position is just a condition here: unlike onLongPress, nothing moves the cursor before the
  // click.
  if (cursor && input && cursor->isInRemoteRect(doubleFinerTapPosition))
    run(m_calls, [&] { return input->tap(MouseButtons::right); });
}

void RawTouchGestureDetectorRegion::onOneFingerPanStart(const DragStartDetails& d) {
  const std::optional<TapDownDetails> tapDown = std::exchange(lastTapDown, std::nullopt);
  // A drag start may come without a device kind; the last recorded one then stands, so the pan is
  // not rejected as a non-touch gesture.
  record(d.kind ? d.kind : lastDeviceKind);
  if (isNotTouchBasedDevice()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  if (!cursor || !input) return;
  // The recognizer reports a pan after the finger has already travelled, so the pointer first goes
  // back to where the finger came down.
  if (tapDown) cursor->move(tapDown->localPosition.x(), tapDown->localPosition.y());
  const QPointF at = d.localPosition;
  // A refused start leaves oneFingerPanStarted false, which makes onOneFingerPanUpdate ignore the
  // rest of the drag.
  if (cursor->shouldBlock(at.x(), at.y()) || !cursor->isInRemoteRect(at)) return;
  oneFingerPanStarted = true;
  // With a press at 10000 ms, a pan at 10300 ms gives 300 and counts as coming from the long
  // press; one at 10600 ms gives 600 and does not.
  const bool fromLongPress = nowMs() - longPressDownTimeMs < kLongPressPanWindowMs;
  // The order matters: window coordinates first, then the pointer at the long-press point, then
  // the button press, then the move to the finger. Pressing after the last move would grab
  // whatever lies under the finger now instead of where the drag began.
  run(m_calls, [&] {
    return [](QPointer<models::CursorModel> c, QPointer<models::InputModel> in, QPointF at, QPointF longPress,
              bool fromLongPress, bool relative) -> QCoro::Task<void> {
      if (!c) co_return;
      co_await c->trySetRemoteWindowCoords();
      if (c && fromLongPress) c->move(longPress.x(), longPress.y());
      // Relative mouse mode drags without a button, and onOneFingerPanEnd skips the release in the
      // same mode.
      if (!relative && in) co_await in->sendMouse(QStringLiteral("down"), MouseButtons::left);
      if (c) c->move(at.x(), at.y());
    }(cursor, input, at, longPressPosition, fromLongPress, relativeMouseMode());
  });
}

void RawTouchGestureDetectorRegion::onOneFingerPanUpdate(const DragUpdateDetails& d) {
  if (isNotTouchBasedDevice()) return;
  models::CursorModel* cursor = cursorOf(m_ffi);
  models::InputModel* input = inputOf(m_ffi);
  if (!cursor || !input) return;
  if (cursor->shouldBlock(d.localPosition.x(), d.localPosition.y()) || !oneFingerPanStarted) return;
  // Relative mode needs just the movement, while the absolute path also passes the finger's
  // position to the cursor.
  if (relativeMouseMode())
    run(m_calls, [&] { return input->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y()); });
  else
    run(m_calls, [&] { return cursor->updatePan(d.delta, d.localPosition, true); });
}

void RawTouchGestureDetectorRegion::onOneFingerPanEnd() {
  // Reset ahead of the device check, so the flag does not outlive the pan whatever device ended
  // it.
  oneFingerPanStarted = false;
  if (isNotTouchBasedDevice()) return;
  // Drops the window coordinates that the start of the pan asked the cursor to set.
  if (models::CursorModel* cursor = cursorOf(m_ffi)) cursor->clearRemoteWindowCoords();
  models::InputModel* input = inputOf(m_ffi);
  if (input && !relativeMouseMode())
    run(m_calls, [&] { return input->sendMouse(QStringLiteral("up"), MouseButtons::left); });
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(const ScaleUpdateDetails& d) {
  if (isNotTouchBasedDevice()) return;
  // Going from 1 to 1.25 gives 250, and from 1.25 back to 1.125 gives -125. Truncation works
  // toward zero, so a change smaller than 0.001 either way gives 0.
  const int value = static_cast<int>(std::trunc((d.scale - lastScale) * 1000));
  lastScale = d.scale;
  // Zero is left for onTwoFingerScaleEnd, so an update that rounds to it is not sent. A camera
  // session sends no scale at all.
  if (value != 0 && !m_isCamera) sendScale(value);
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleEnd() {
  if (isNotTouchBasedDevice() || m_isCamera) return;
  sendScale(0);
  if (models::InputModel* input = inputOf(m_ffi))
    run(m_calls, [&] { return input->sendMouse(QStringLiteral("up"), MouseButtons::left); });
}

void RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(const DragUpdateDetails& d) {
  // Four pixels make one unit, and a step needs more than one. Two moves of 3 pixels add 0.75
  // each, reaching 1.5, which sends a single step of 1; one move of exactly 4 pixels sends nothing
  // yet.
  threeFingerAccumulator += d.delta.y() / 4;
  int step = 0;
  if (threeFingerAccumulator > 1)
    step = 1;
  else if (threeFingerAccumulator < -1)
    step = -1;
  else
    return;
  // The remainder is dropped rather than carried over, so one update gives at most one step
  // however far the fingers moved.
  threeFingerAccumulator = 0;
  if (models::InputModel* input = inputOf(m_ffi)) run(m_calls, [&] { return input->scroll(step); });
}

}  // namespace app::desktop::widgets
