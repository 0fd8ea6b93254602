// InputModel: the keyboard, mouse, wheel and trackpad input of one session,
// turned into the core's input calls. Keys go through the window's keyboard
// state, the local shortcuts (caught before they leave) and an ordered queue;
// pointer events are mapped through the session's canvas onto the peer's
// desktop. Everything runs on the window's thread.
//
// installSessionInput makes the session's one InputModel and joins it to the
// container; the session view feeds it through remote_input.h's adaptors.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/native/key_event.h"
#include "features/remote_desktop/model/ordered_keyboard_dispatch.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "session/session_hooks.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;
class CanvasModel;
class CursorModel;
class LocalUiShortcutDispatcher;

// The window's keyboard state, shared by its session views and dialogs.
native::KeyboardState& windowKeyboardState(WindowContext& ctx);

enum class MouseButtons { left, right, wheel, back, forward };
// "left"; the wire name.
QString nameOf(MouseButtons button);
// "MouseButtons.left".
QString toText(MouseButtons button);
// The button name of a button mask: exactly one button, else "".
QString buttonNameOf(int buttons);

// Which pane of a two-pane view has the mouse.
enum class MouseFocusScope { none, local, remote };
QString toText(MouseFocusScope scope);

enum class PointerDeviceKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

// A pointer event over the remote image: the buttons held (primary 1,
// secondary 2, middle 4, back 8, forward 16) and the position in the window.
struct PointerInput {
  PointerDeviceKind kind = PointerDeviceKind::mouse;
  int buttons = 0;
  QPointF position;
};

// A wheel turn, as a scroll delta in pixels (positive: towards the end of the content).
struct PointerScroll {
  QPointF position;
  QPointF scrollDelta;
};

// One step of a two-finger trackpad gesture: the pan since the last step and
// the scale since the gesture began.
struct PanZoomInput {
  QPointF position;
  QPointF panDelta;
  double scale = 1.0;
};

// A touch record for session_send_pointer: {"k": kind, "v": {"t": type, "v": value}}.
struct PointerEventToCore {
  QString k = QStringLiteral("touch");
  QString t;
  // An integer for "scale", a point for the pan types.
  std::optional<int> scale;
  QPoint point;
  QString toJson() const;
};

// The mouse event as the handlers give it on: the buttons (none when absent)
// and "mousedown", "mouseup" or "mousemove".
struct MouseEventMap {
  std::optional<int> buttons;
  QString type;
};

// What relative mouse mode takes of the input paths; by default nothing.
class RelativeMouseHooks {
 public:
  virtual ~RelativeMouseHooks() = default;
  // True when the key was its own (the exit combination).
  virtual bool handleKeyEvent(const native::KeyEvent& /*event*/, bool /*alt*/, bool /*command*/,
                              bool /*ctrl*/) {
    return false;
  }
  virtual bool handleRawKeyEvent(const native::RawKeyEvent& /*event*/) { return false; }
  // True when it took the local position over.
  virtual bool handleLocalPosition(QPointF /*position*/) { return false; }
  virtual void sendRelativeMouseButton(const MouseEventMap& /*event*/) {}
  virtual void updatePointerPresence(bool /*inside*/) {}
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual bool isSupported() const { return false; }
  // False when the switch was refused at once.
  virtual bool setEnabled(bool /*on*/) { return false; }
  virtual void toggle() {}
  virtual void exitWithKeyRelease() {}
  virtual void updatePointerLockCenter() {}
  virtual void updateImageWidgetSize(QSizeF /*size*/) {}
  virtual void dispose() {}
};

// Key-up events owed for the modifiers held down: left and right Shift,
// Control, Alt and Meta, and Super.
class ToReleaseKeys {
 public:
  static constexpr int kSlots = 9;
  // The slot of a modifier key, or -1.
  static int slotOf(const native::LogicalKey& key);
  std::array<std::optional<native::KeyEvent>, kSlots> held;
  // Hands each filled slot's key-up to `handler`, in slot order; the handler's
  // own bookkeeping empties the slots.
  void release(const std::function<bool(const native::KeyEvent&)>& handler) const;
  bool empty() const;
};

class ToReleaseRawKeys {
 public:
  std::array<std::optional<native::RawKeyEvent>, ToReleaseKeys::kSlots> held;
  void updateKeyDown(const native::LogicalKey& key, const native::RawKeyEvent& event);
  void updateKeyUp(const native::LogicalKey& key, const native::RawKeyEvent& event);
  void release(const std::function<bool(const native::RawKeyEvent&)>& handler) const;

 private:
  static int slotFor(const native::LogicalKey& key, const native::RawKeyData& data);
};

class InputModel : public QObject, public InputHooks {
  Q_OBJECT
 public:
  explicit InputModel(FFI& parent);
  ~InputModel() override;

  QPointer<FFI> parent;
  // "legacy", "map" or "translate" as last read; empty before.
  QString keyboardMode;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  ToReleaseRawKeys toReleaseRawKeys;
  ToReleaseKeys toReleaseKeys;

  QPointF trackpadLastDelta;
  bool stopFling = true;
  bool flinging = false;
  std::optional<Timer> flingTimer;
  static constexpr int flingBaseDelayMs = 30;
  static constexpr double linuxFlingFactor = 0.06;
  static constexpr double trackpadFlingBoost = 2.5;
  int trackpadSpeed = 100;
  double trackpadSpeedFactor = 1.0;
  QPointF trackpadPanRemainder;
  double relativeRemainderX = 0;
  double relativeRemainderY = 0;
  double lastPinchScale = 1.0;

  bool pointerMovedSinceEnter = false;
  bool pointerInsideImage = false;
  QProperty<bool> isPhysicalMouse{false};
  int lastButtons = 0;
  int pressedButtons = 0;
  QPointF lastMousePos;
  QProperty<bool> relativeMouseMode{false};
  std::function<void()> cancelPointerLockCenterDebounce;
  bool pointerDownInImage = false;
  std::optional<QRectF> windowRect;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  const QUuid sessionId;
  bool recoveryPaused = false;
  OrderedKeyboardDispatch keyboardDispatch;

  // ---- what the window provides
  // Fills the list with the other remote windows and answers this window's frame.
  std::function<QCoro::Task<std::optional<QRectF>>(std::vector<RemoteWindowCoords>& list)>
      fillRemoteWindowCoords;
  // The view area's top-left in the window; without it the canvas's border and
  // tab bar are taken.
  std::function<QPointF()> viewOrigin;
  void setRelativeMouse(std::unique_ptr<RelativeMouseHooks> hooks);
  RelativeMouseHooks& relativeMouse() { return *m_relative; }

  // ---- keyboard
  // Every key event of the session view; always handled.
  bool handleKeyEvent(const native::KeyEvent& event);
  bool handleRawKeyEvent(const native::RawKeyEvent& event);
  void handleKeyDownEventModifiers(const native::KeyEvent& event);
  void handleKeyUpEventModifiers(const native::KeyEvent& event);
  void newKeyboardMode(const QString& character, int usbHid, bool down);
  void mapKeyboardModeRaw(const native::RawKeyEvent& event);
  void legacyKeyboardModeRaw(const native::RawKeyEvent& event);
  void inputRawKey(const QString& name, int platformCode, int positionCode, bool down);
  void sendRawKey(const native::RawKeyEvent& event, std::optional<bool> down = {},
                  std::optional<bool> press = {});
  void inputKey(const QString& name, std::optional<bool> down = {}, std::optional<bool> press = {});
  QCoro::Task<void> updateKeyboardMode() override;
  int buildLockModes() const;
  void resetModifiers() override;
  void onWindowFocus();
  void onWindowBlur();
  bool isViewOnly() const;
  bool keyboardPerm() const;
  // The keys whose key-down went to the peer and whose key-up did not yet.
  const std::set<int>& keysDownAtPeer() const { return m_keysDown; }

  void onMobileHome();
  void onMobileApps();
  void onMobileBack();
  void onMobilePower();
  void onMobileVolumeUp();
  void onMobileVolumeDown();
  void tapHidKey(int usage);

  // ---- local shortcuts
  LocalUiShortcutDispatcher& localUiShortcuts();
  bool tryDispatchUiShortcut(const native::KeyEvent& event);
  bool tryDispatchRawUiShortcut(const native::RawKeyEvent& event, bool releaseModifiers = true);
  std::optional<QString> matchUiShortcut(std::uint32_t physicalKey, bool alt, bool command, bool ctrl,
                                         bool shift);
  QCoro::Task<void> releaseUiShortcutModifiers();
  bool needsShortcutMenuGuard(const std::vector<native::LogicalKey>& pressed, bool swap) const;
  QCoro::Task<void> sendShortcutMenuControl(bool down, std::vector<native::LogicalKey> pressed, bool swap);
  void restoreUiShortcutModifiers(const native::KeyEvent& event);
  void restoreRawUiShortcutModifiers(const native::RawKeyEvent& event, bool mapMode = true);
  void syncUiShortcutModifiersAfterViewOnly(std::uint32_t physicalKey, bool raw = false);
  void trackUiShortcutKey(std::uint32_t physicalKey, const native::LogicalKey& logicalKey, bool down,
                          bool up);

  // ---- mouse
  void onPointDownImage(const PointerInput& event);
  void onPointUpImage(const PointerInput& event);
  void onPointMoveImage(const PointerInput& event);
  void onPointHoverImage(const PointerInput& event);
  void onPointerSignalImage(const PointerScroll& event);
  // Processes the event and sends it; answers the message text sent, or none.
  std::optional<QString> handleMouse(const MouseEventMap& event, QPointF position, bool onExit = false,
                                     bool moveCanvas = true, bool edgeScroll = false);
  QCoro::Task<void> sendMouse(QString type, MouseButtons button);
  QCoro::Task<void> tap(MouseButtons button);
  QCoro::Task<void> tapDown(MouseButtons button);
  QCoro::Task<void> tapUp(MouseButtons button);
  QCoro::Task<void> moveMouse(double x, double y);
  QCoro::Task<void> scroll(int y);
  void enterOrLeave(bool enter, std::optional<bool> pointerInsideImage = std::nullopt);
  void updatePointerPresence(bool inside);
  std::optional<QString> refreshMousePos();
  std::optional<QString> tryMoveEdgeOnExit(QPointF position);
  void setRecoveryPaused(bool paused);
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;
  bool showMyCursor() const;
  bool useEdgeScroll() const;
  MouseEventMap getMouseEvent(const PointerInput& event, const QString& type);

  // The peer point of a window position, or none; moves the canvas for a move.
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                double x, double y, int buttons = 1, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);

  // ---- trackpad and touch
  void onPointerPanZoomStart(const PanZoomInput& event);
  void onPointerPanZoomUpdate(const PanZoomInput& event);
  void onPointerPanZoomEnd(const PanZoomInput& event);
  QPointF filterTrackpadDeltaAxis(QPointF delta) const;
  void waitLastFlingDone();
  void handlePointerEvent(const QString& type, QPointF position);
  void updateTrackpadSpeed() override;
  QCoro::Task<void> updateTrackpadSpeedAsync();
  QCoro::Task<void> sendMobileRelativeMouseMove(double dx, double dy);

  // ---- the container's seam
  bool isRelativeMouseMode() const override { return relativeMouseMode.value(); }
  bool setRelativeMouseMode(bool on) override;
  void toggleRelativeMouseMode() override;
  bool isRelativeMouseModeSupported() const { return m_relative->isSupported(); }
  void exitRelativeMouseModeWithKeyRelease() override;
  void updatePointerLockCenter() override;
  // The image view's size, from its layout.
  void updateImageWidgetSize(QSizeF size) { m_relative->updateImageWidgetSize(size); }
  void disposeRelativeMouseMode() override;
  void refreshMousePosition() override { (void)refreshMousePos(); }
  void moveMouseTo(double x, double y) override;

 private:
  bool isCamera() const;
  bool inputSourceIsUi() const;
  WindowContext* context() const;
  CanvasModel* canvas() const;
  CursorModel* cursor() const;
  std::optional<QString> processEventToPeer(const MouseEventMap& event, QPointF position, bool onExit,
                                            bool moveCanvas, bool edgeScroll);
  bool checkPeerControlProtected(double x, double y);
  void sendMouseText(const QString& json);
  void sendPointerText(const QString& json);
  void scheduleFling(double x, double y);
  void sendTrackpad(int x, int y);
  void releaseHeldKeys();
  void after(std::chrono::milliseconds delay, std::function<void()> fire);

  std::unique_ptr<RelativeMouseHooks> m_relative;
  std::shared_ptr<LocalUiShortcutDispatcher> m_localUiShortcuts;
  QPropertyNotifier m_relativeMouseWorker;
  std::set<int> m_keysDown;
  // A pointer position was seen over the image since the session began.
  bool m_pointerSeen = false;
  CallScope m_scope;
};

// Makes the session's input model and installs it in the container.
InputModel& installSessionInput(FFI& ffi);

}  // namespace app::models
