/*
 * Turns Qt's key, mouse, wheel and gesture events over a session view into calls on the session's
 * InputModel. Keys arrive by focus: the wrapped child hands its focus to the scope, which passes
 * each key through the window's keyboard state. Pointer events arrive by an event filter on the
 * child, which sorts them into button, hover, wheel and two-finger handling. The held buttons, the
 * wheel's leftover angle and the running gesture carry over from one event to the next, so the
 * model sees downs matched by ups and gesture starts matched by ends.
 */
#include "features/remote_desktop/view/remote_input.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/window_context.h"
#include "features/remote_desktop/model/input_model.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::common {

namespace {

using models::PointerDeviceKind;

// A wheel notch in eighths of a degree, and the scroll it stands for in pixels.
constexpr int kNotch = 120;
constexpr double kNotchPixels = 53.0;

// An eraser is a pointer type of a stylus device, not a device type of its own, so the stylus
// cases need the second test. An event without a device counts as a mouse.
PointerDeviceKind kindOf(const QPointerEvent& e) {
  const QPointingDevice* device = e.pointingDevice();
  if (!device) return PointerDeviceKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
      return PointerDeviceKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
      return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                           : PointerDeviceKind::stylus;
    default:
      return PointerDeviceKind::unknown;
  }
}

}  // namespace

// ---- keys --------------------------------------------------------------------

RawKeyFocusScope::RawKeyFocusScope(WindowContext& ctx, models::InputModel& input, QWidget* child,
                                   std::function<void(bool)> onFocusChange, QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_input(&input),
      m_child(child),
      m_onFocusChange(std::move(onFocusChange)) {
  // Key events go to the widget with the focus, so the scope must be able to take it, by click and
  // by Tab.
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    layout->addWidget(child);
    // A click anywhere in the view gives the keyboard to the scope.
    child->setFocusProxy(this);
  }
}

// Keys are taken here and not in keyPressEvent() because QWidget::event() would first use Tab and
// Backtab to move the focus. Accepting ShortcutOverride makes Qt deliver the key as an ordinary
// KeyPress instead of firing a shortcut.
bool RawKeyFocusScope::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride:
      // The window's own shortcuts must not take the session's keys.
      e->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(e);
      // Translation runs before m_input is tested, so it happens even after the model is gone. A
      // key that translates to nothing is still accepted below and goes no further.
      auto translated = models::windowKeyboardState(m_ctx).translate(*key);
      if (translated && m_input) m_input->handleKeyEvent(translated->event);
      e->accept();
      return true;
    }
    default:
      return QWidget::event(e);
  }
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  if (m_onFocusChange) m_onFocusChange(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  if (m_onFocusChange) m_onFocusChange(false);
  // Key-ups of keys held now go to whatever has the keyboard.
  models::windowKeyboardState(m_ctx).clear();
}

void RawKeyFocusScope::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A page that is shown again takes keys at once, without a click into the picture.
  setFocus(Qt::OtherFocusReason);
}

// ---- pointer -----------------------------------------------------------------

RawPointerMouseRegion::RawPointerMouseRegion(models::InputModel& input, QWidget* child, Callbacks callbacks,
                                             std::optional<QCursor> cursor, QWidget* parent)
    : QWidget(parent), m_input(&input), m_child(child), m_callbacks(std::move(callbacks)), m_cursor(cursor) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    layout->addWidget(child);
    // Without tracking, Qt sends moves only while a button is down, and the model would get no
    // hovers.
    child->setMouseTracking(true);
    child->installEventFilter(this);
    child->setAttribute(Qt::WA_AcceptTouchEvents, false);
  }
  // The cursor follows the session in and out of view-only mode.
  if (input.parent)
    connect(input.parent->ffiModel.get(), &models::FfiModel::changed, this, &RawPointerMouseRegion::rebuild);
  // Taken back by the destructor.
  input.viewOrigin = [this]() -> QPointF {
    if (!m_child) return {};
    return m_child->mapTo(m_child->window(), QPointF(0, 0));
  };
  rebuild();
}

// The viewOrigin function holds this region's pointer, so it must not stay in a model that lives
// longer. m_input is a QPointer and reads null if the model went first.
RawPointerMouseRegion::~RawPointerMouseRegion() {
  if (m_input) m_input->viewOrigin = nullptr;
}

void RawPointerMouseRegion::rebuild() {
  if (!m_child || !m_input) return;
  // A model without a parent counts as not view-only, so a given cursor applies.
  const bool viewOnly = m_input->parent && m_input->parent->ffiModel->viewOnly();
  // The views below decide the cursor in view-only mode.
  if (m_cursor && !viewOnly)
    m_child->setCursor(*m_cursor);
  else
    m_child->unsetCursor();
}

// True ends the event here; false lets it go on to the child. Enter and Leave are only observed,
// so the child still gets its own.
bool RawPointerMouseRegion::eventFilter(QObject* watched, QEvent* e) {
  if (watched != m_child || !m_input) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      return mouse(e);
    case QEvent::Wheel:
      return wheel(e);
    case QEvent::NativeGesture:
      return nativeGesture(e);
    case QEvent::Enter: {
      const QPointF position = static_cast<QEnterEvent*>(e)->scenePosition();
      m_lastPosition = position;
      if (m_callbacks.onEnter) m_callbacks.onEnter(position);
      return false;
    }
    case QEvent::Leave:
      // A Leave event carries no position, so the last one seen on Enter or a mouse event stands
      // in for it.
      if (m_callbacks.onExit) m_callbacks.onExit(m_lastPosition);
      return false;
    default:
      return false;
  }
}

// m_buttons holds the buttons of the press in progress, 0 for none. Left down sends a down with 1,
// right down as well a move with 3, left up a move with 2, and right up an up with 2.
bool RawPointerMouseRegion::mouse(QEvent* e) {
  auto* me = static_cast<QMouseEvent*>(e);
  const QPointF position = me->scenePosition();
  m_lastPosition = position;
  models::PointerInput input;
  input.kind = kindOf(*me);
  input.position = position;
  const int held = static_cast<int>(me->buttons());
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press; handled as a press, it keeps its
    // release paired with a down.
    case QEvent::MouseButtonDblClick:
      input.buttons = held;
      if (m_buttons == 0) {
        m_buttons = held;
        if (m_callbacks.onPointerDown) m_callbacks.onPointerDown(position);
        m_input->onPointDownImage(input);
      } else {
        m_buttons = held;
        m_input->onPointMoveImage(input);
      }
      break;
    case QEvent::MouseButtonRelease:
      // A release whose press was not seen here would be an up without a down, so the model is not
      // told.
      if (m_buttons == 0) break;
      if (held != 0) {
        m_buttons = held;
        input.buttons = held;
        m_input->onPointMoveImage(input);
      } else {
        // The up carries the buttons that were held until now.
        input.buttons = m_buttons;
        m_buttons = 0;
        m_input->onPointUpImage(input);
      }
      break;
    default:
      if (m_buttons != 0) {
        input.buttons = held;
        m_input->onPointMoveImage(input);
      } else {
        m_input->onPointHoverImage(input);
      }
      break;
  }
  e->accept();
  return true;
}

bool RawPointerMouseRegion::wheel(QEvent* e) {
  auto* we = static_cast<QWheelEvent*>(e);
  const QPointF position = we->scenePosition();
  switch (we->phase()) {
    case Qt::ScrollMomentum:
      break;
    case Qt::ScrollBegin:
      // A begin that finds a gesture still open closes it first, so starts and ends stay paired
      // for the model.
      if (m_panZoomActive) endPanZoom(position);
      startPanZoom(position);
      break;
    case Qt::ScrollUpdate:
      if (!m_panZoomActive) startPanZoom(position);
      m_input->onPointerPanZoomUpdate({position, QPointF(we->pixelDelta()), m_scale});
      break;
    case Qt::ScrollEnd:
      // A gesture opened by a pinch is left for EndNativeGesture to close.
      if (m_panZoomActive && !m_pinchStarted) endPanZoom(position);
      break;
    case Qt::NoScrollPhase: {
      // Pixel deltas without phases are passed on whole, negated like the notches below.
      if (!we->pixelDelta().isNull()) {
        m_input->onPointerSignalImage({position, -QPointF(we->pixelDelta())});
        break;
      }
      // Fine wheels send parts of a notch, so angles add up: four events of 30 give 0, 0, 0 and
      // then 1 notch. Division truncates towards zero, so -150 gives one notch back and leaves
      // -30.
      m_wheelAngleX += we->angleDelta().x();
      m_wheelAngleY += we->angleDelta().y();
      const int notchesX = m_wheelAngleX / kNotch, notchesY = m_wheelAngleY / kNotch;
      m_wheelAngleX -= notchesX * kNotch;
      m_wheelAngleY -= notchesY * kNotch;
      // Turned away from the user, the wheel scrolls towards the start.
      for (int i = 0; i < std::abs(notchesY); ++i)
        m_input->onPointerSignalImage({position, QPointF(0, notchesY > 0 ? -kNotchPixels : kNotchPixels)});
      for (int i = 0; i < std::abs(notchesX); ++i)
        m_input->onPointerSignalImage({position, QPointF(notchesX > 0 ? -kNotchPixels : kNotchPixels, 0)});
      break;
    }
  }
  e->accept();
  return true;
}

bool RawPointerMouseRegion::nativeGesture(QEvent* e) {
  auto* ge = static_cast<QNativeGestureEvent*>(e);
  const QPointF position = ge->scenePosition();
  switch (ge->gestureType()) {
    case Qt::BeginNativeGesture:
      if (!m_panZoomActive) {
        startPanZoom(position);
        // Set after startPanZoom(), which clears it. A pinch during an open scroll joins that
        // gesture and leaves the flag false, so ScrollEnd closes it.
        m_pinchStarted = true;
      }
      break;
    case Qt::ZoomNativeGesture:
      if (!m_panZoomActive) {
        startPanZoom(position);
        m_pinchStarted = true;
      }
      // Each step is the change of the magnification since the last one.
      m_scale *= 1.0 + ge->value();
      // The scale sent is the total since the gesture began: two steps of 0.1 send 1.1 and then
      // 1.21.
      m_input->onPointerPanZoomUpdate({position, QPointF(), m_scale});
      break;
    case Qt::EndNativeGesture:
      if (m_panZoomActive && m_pinchStarted) endPanZoom(position);
      break;
    default:
      return false;
  }
  e->accept();
  return true;
}

void RawPointerMouseRegion::startPanZoom(QPointF position) {
  m_panZoomActive = true;
  m_pinchStarted = false;
  m_scale = 1.0;
  m_input->onPointerPanZoomStart({position, QPointF(), 1.0});
}

// The end event carries the final scale, so m_scale goes back to 1 only after it is sent.
void RawPointerMouseRegion::endPanZoom(QPointF position) {
  m_panZoomActive = false;
  m_pinchStarted = false;
  m_input->onPointerPanZoomEnd({position, QPointF(), m_scale});
  m_scale = 1.0;
}

}  // namespace app::common
