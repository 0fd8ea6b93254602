/*
 * Turns key, mouse, trackpad and touch input from a session's view into calls on the session core,
 * reached through parent->bind(). A key passes the local shortcut dispatcher, the view-only and
 * camera checks and the relative mouse hooks before the modifier flags are updated and it is
 * forwarded. A pointer event is reduced to a button mask and type, mapped from view to remote
 * coordinates through the canvas, and sent as JSON text. The modifier flags, the held-key records
 * and the button masks are shared by these paths, so enterOrLeave replays key-ups from them when
 * focus changes. HID key events queue in keyboardDispatch, while fire starts other sends in
 * m_scope.
 */
#include "features/remote_desktop/model/input_model.h"

#include <QDebug>
#include <QTimer>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/native/key_codes.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/key_names.h"
#include "features/remote_desktop/model/local_ui_shortcuts.h"
#include "features/remote_desktop/model/pointer_mapping.h"
#include "features/remote_desktop/model/relative_mouse_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/keyboard_shortcuts/shortcut_utils.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::models {

namespace {

using json = nlohmann::ordered_json;
using native::KeyEvent;
using native::KeyEventKind;
using native::LogicalKey;
using native::RawKeyEvent;
namespace logical = native::logical;

const QString kInputSourceUi = QStringLiteral("Input source 2");

// Sends without waiting, in `scope`; the core's answer does not matter here.
template <class Make>
void fire(CallScope& scope, Make make) {
  // Callers pass lambdas that capture their locals by reference, so make() has to be called before
  // fire returns. Deferring it would read variables that are already gone.
  scope.start(
      [make = std::move(make)]() -> QCoro::Task<void> {
        // A failed send is only logged at debug level. The exception stops here and does not reach
        // the scope.
        try {
          co_await make();
        } catch (const std::exception& e) {
          qCDebug(lcRemoteDesktop).noquote() << "[InputModel] " + QString::fromUtf8(e.what());
        }
      },
      "InputModel", "a send");
}

// The ordered JSON type keeps insertion order, so fields appear in the text in the order the
// callers add them.
QString text(const json& j) {
  return QString::fromStdString(j.dump());
}

// Mouse messages carry their coordinates as decimal strings, such as "12", so each integer passes
// through here first.
std::string number(std::int64_t v) {
  return std::to_string(v);
}

// Truncation towards zero that cannot overflow.
std::int64_t trunc64(double v) {
  // NaN and infinities become 0. Everything else is clamped before the cast, because converting a
  // double outside the 64-bit range is undefined behaviour. The limit of 9.0e15 lies below 2^53,
  // so it is exact as a double. For example, -3.7 gives -3 and 1e300 gives 9000000000000000.
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::trunc(v), -9.0e15, 9.0e15));
}

// The enumerator is used directly as an index, so the names have to stay in the order of the enum,
// and a new kind needs an entry here.
QString kindText(PointerDeviceKind kind) {
  static const char* const names[] = {"mouse", "touch", "stylus", "invertedStylus", "trackpad", "unknown"};
  return QStringLiteral("PointerDeviceKind.") + QLatin1String(names[static_cast<int>(kind)]);
}

// releaseUiShortcutModifiers walks this table from top to bottom, so it fixes the order in which
// modifier key-ups are sent: Control, Alt, Shift, then Meta, with left before right.
const std::pair<LogicalKey, std::uint32_t> kModifierReleaseOrder[] = {
    {logical::kControlLeft, native::hid::kControlLeft}, {logical::kControlRight, native::hid::kControlRight},
    {logical::kAltLeft, native::hid::kAltLeft},         {logical::kAltRight, native::hid::kAltRight},
    {logical::kShiftLeft, native::hid::kShiftLeft},     {logical::kShiftRight, native::hid::kShiftRight},
    {logical::kMetaLeft, native::hid::kMetaLeft},       {logical::kMetaRight, native::hid::kMetaRight},
};

bool contains(const std::vector<LogicalKey>& keys, const LogicalKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Alt, Control and Shift count in the handlers below only when the event tells left from right.
// Meta is accepted without a side.
bool sided(const LogicalKey& key) {
  return key.side != native::KeySide::none;
}

}  // namespace

// ---- small types -------------------------------------------------------------

native::KeyboardState& windowKeyboardState(WindowContext& ctx) {
  // The state sits in the window's container and is created on first use, so all users of one
  // window read the same pressed keys and lock modes.
  if (auto* state = ctx.container().find<native::KeyboardState>()) return *state;
  return ctx.container().put(std::make_shared<native::KeyboardState>());
}

QString nameOf(MouseButtons button) {
  static const char* const names[] = {"left", "right", "wheel", "back", "forward"};
  return QLatin1String(names[static_cast<int>(button)]);
}

QString toText(MouseButtons button) {
  return QStringLiteral("MouseButtons.") + nameOf(button);
}

// Takes a button mask and names it only when exactly one known bit is set. A combined mask such as
// 3 gives an empty string, which processEventToPeer uses to tell a single button from anything
// else.
QString buttonNameOf(int buttons) {
  switch (buttons) {
    case 1:
      return QStringLiteral("left");
    case 2:
      return QStringLiteral("right");
    case 4:
      return QStringLiteral("wheel");
    case 8:
      return QStringLiteral("back");
    case 16:
      return QStringLiteral("forward");
    default:
      return {};
  }
}

QString toText(MouseFocusScope scope) {
  static const char* const names[] = {"none", "local", "remote"};
  return QStringLiteral("MouseFocusScope.") + QLatin1String(names[static_cast<int>(scope)]);
}

// A set scale replaces the point altogether. With t "scale" and scale 20 the inner part reads
// {"t":"scale","v":20}; without a scale, v is an object with x and y.
QString PointerEventToCore::toJson() const {
  json value;
  if (scale)
    value = *scale;
  else
    value = json{{"x", point.x()}, {"y", point.y()}};
  return text(json{{"k", k.toStdString()}, {"v", json{{"t", t.toStdString()}, {"v", value}}}});
}

// Gives each modifier key a fixed index into held, 0 to 8, so held needs nine entries. Other keys
// give -1, which callers must test for before indexing.
int ToReleaseKeys::slotOf(const LogicalKey& key) {
  if (key == logical::kShiftLeft) return 0;
  if (key == logical::kShiftRight) return 1;
  if (key == logical::kControlLeft) return 2;
  if (key == logical::kControlRight) return 3;
  if (key == logical::kAltLeft) return 4;
  if (key == logical::kAltRight) return 5;
  if (key == logical::kMetaLeft) return 6;
  if (key == logical::kMetaRight) return 7;
  if (key == logical::kSuper) return 8;
  return -1;
}

// Works on a copy because the handler passed by enterOrLeave ends in handleKeyUpEventModifiers,
// which resets slots of held during this loop.
void ToReleaseKeys::release(const std::function<bool(const KeyEvent&)>& handler) const {
  const auto copy = held;
  for (const auto& slot : copy)
    if (slot) handler(*slot);
}

bool ToReleaseKeys::empty() const {
  for (const auto& slot : held)
    if (slot) return false;
  return true;
}

// Only the first flag set, in the order alt, ctrl, shift, meta, is compared with the key. With
// ctrl and shift both flagged, left Control gives slot 2, while left Shift gives -1 because ctrl
// is tested first.
int ToReleaseRawKeys::slotFor(const LogicalKey& key, const native::RawKeyData& d) {
  const int slot = ToReleaseKeys::slotOf(key);
  if (d.alt) return native::isAltKey(key) && sided(key) ? slot : -1;
  if (d.ctrl) return native::isControlKey(key) && sided(key) ? slot : -1;
  if (d.shift) return native::isShiftKey(key) && sided(key) ? slot : -1;
  if (d.meta) return native::isMetaKey(key) ? slot : -1;
  return -1;
}

void ToReleaseRawKeys::updateKeyDown(const LogicalKey& key, const RawKeyEvent& event) {
  if (const int slot = slotFor(key, event.data); slot >= 0) held[slot] = event;
}

void ToReleaseRawKeys::updateKeyUp(const LogicalKey& key, const RawKeyEvent& event) {
  if (const int slot = slotFor(key, event.data); slot >= 0) held[slot].reset();
}

// Builds a key-up from each recorded key-down, keeping its character and data so that the release
// names the same key and codes as the press.
void ToReleaseRawKeys::release(const std::function<bool(const RawKeyEvent&)>& handler) const {
  const auto copy = held;
  for (const auto& slot : copy) {
    if (!slot) continue;
    RawKeyEvent up;
    up.down = false;
    up.character = slot->character;
    up.data = slot->data;
    handler(up);
  }
}

// ---- the model ---------------------------------------------------------------

InputModel::InputModel(FFI& p)
    : parent(&p),
      sessionId(p.sessionId),
      m_relative(std::make_unique<RelativeMouseHooks>()),
      m_scope(p.context()) {
  // Publishes this session's relative mouse state in the window-wide map under the peer id. The
  // map is changed as a copy and assigned back, so that the property itself sees the new value.
  // Sessions without an id are not published.
  m_relativeMouseWorker = relativeMouseMode.addNotifier([this] {
    if (!parent || parent->id.isEmpty()) return;
    StateGlobal& state = parent->context().stateGlobal();
    auto modes = state.relativeMouseModes.value();
    modes[parent->id] = relativeMouseMode.value();
    state.relativeMouseModes = modes;
  });
}

InputModel::~InputModel() = default;

void InputModel::setRelativeMouse(std::unique_ptr<RelativeMouseHooks> hooks) {
  // A null argument installs the default hooks, so m_relative always points to an object and the
  // other methods call it unchecked.
  m_relative = hooks ? std::move(hooks) : std::make_unique<RelativeMouseHooks>();
}

WindowContext* InputModel::context() const {
  return parent ? &parent->context() : nullptr;
}

CanvasModel* InputModel::canvas() const {
  if (!parent) return nullptr;
  // The session's picture may be of another type, in which case the cast gives null. Callers of
  // canvas() and cursor() have to handle that.
  auto* picture = dynamic_cast<SessionPicture*>(&parent->picture());
  return picture ? &picture->canvas() : nullptr;
}

CursorModel* InputModel::cursor() const {
  if (!parent) return nullptr;
  auto* picture = dynamic_cast<SessionPicture*>(&parent->picture());
  return picture ? &picture->cursor() : nullptr;
}

bool InputModel::isCamera() const {
  return parent && parent->connType == ConnType::viewCamera;
}

bool InputModel::isViewOnly() const {
  return parent && parent->ffiModel->viewOnly();
}

bool InputModel::keyboardPerm() const {
  // Also false during a recovery pause and when the parent is gone. Senders that have passed this
  // check may therefore use parent without testing it again.
  return !recoveryPaused && parent && parent->ffiModel->keyboard();
}

bool InputModel::showMyCursor() const {
  return parent && parent->ffiModel->showMyCursor();
}

std::optional<QString> InputModel::peerPlatform() const {
  if (!parent) return std::nullopt;
  return parent->ffiModel->peerInfo->platform;
}

QString InputModel::peerVersion() const {
  return parent ? parent->ffiModel->peerInfo->version : QString();
}

bool InputModel::useEdgeScroll() const {
  const CanvasModel* c = canvas();
  return c && c->scrollStyle == ScrollStyle::scrolledge;
}

bool InputModel::inputSourceIsUi() const {
  WindowContext* ctx = context();
  if (!ctx) return false;
  try {
    // A failure to read the input source counts as "not the UI". The key handlers then accept the
    // event without forwarding it.
    return ctx->stateGlobal().getInputSource() == kInputSourceUi;
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "[InputModel] No input source: " + QString::fromUtf8(e.what());
    return false;
  }
}

// ---- keyboard ----------------------------------------------------------------

bool InputModel::handleKeyEvent(const KeyEvent& e) {
  // Every path returns true, so the event counts as handled even when it is dropped and nothing
  // reaches the peer.
  if (recoveryPaused) return true;
  if (localUiShortcuts().tryDispatch(e)) return true;
  // In view-only mode local shortcuts can still match, but the key is not forwarded. The return
  // also skips the modifier bookkeeping below, which is why syncUiShortcutModifiersAfterViewOnly
  // has to catch up later.
  if (isViewOnly()) {
    tryDispatchUiShortcut(e);
    return true;
  }
  if (isCamera() || !inputSourceIsUi()) return true;
  syncUiShortcutModifiersAfterViewOnly(e.physicalKey);
  // The hooks get the modifier flags as they were before this event, because the flags are updated
  // only afterwards. An event they consume changes neither the flags nor the held records.
  if (m_relative->handleKeyEvent(e, alt, command, ctrl)) return true;
  if (e.kind == KeyEventKind::up)
    handleKeyUpEventModifiers(e);
  else if (e.kind == KeyEventKind::down)
    handleKeyDownEventModifiers(e);
  // Modifiers lifted at the peer for a local shortcut are pressed again before the key itself is
  // sent, so that the peer sees a combination in the right order.
  restoreUiShortcutModifiers(e);
  // An event that is not a key-up is sent as down, so auto-repeat reaches the peer as further
  // downs.
  newKeyboardMode(e.character.value_or(QString()), static_cast<int>(native::hidId(e.physicalKey)),
                  e.kind != KeyEventKind::up);
  return true;
}

// Sets the flag of the modifier and stores a ready-made key-up for it. enterOrLeave replays these
// records if the real key-up never arrives. Keys that are not modifiers change nothing.
void InputModel::handleKeyDownEventModifiers(const KeyEvent& e) {
  const LogicalKey& k = e.logicalKey;
  if (native::isAltKey(k) && sided(k))
    alt = true;
  else if (native::isControlKey(k) && sided(k))
    ctrl = true;
  else if (native::isShiftKey(k) && sided(k))
    shift = true;
  else if (native::isMetaKey(k))
    command = true;
  else
    return;
  // A Meta key without a known slot still sets the command flag but leaves no key-up to replay.
  const int slot = ToReleaseKeys::slotOf(k);
  if (slot < 0) return;
  KeyEvent up;
  up.kind = KeyEventKind::up;
  up.physicalKey = e.physicalKey;
  up.logicalKey = e.logicalKey;
  up.timestamp = e.timestamp;
  toReleaseKeys.held[slot] = up;
}

void InputModel::handleKeyUpEventModifiers(const KeyEvent& e) {
  const LogicalKey& k = e.logicalKey;
  if (native::isAltKey(k) && sided(k))
    alt = false;
  else if (native::isControlKey(k) && sided(k))
    ctrl = false;
  else if (native::isShiftKey(k) && sided(k))
    shift = false;
  else if (native::isMetaKey(k))
    command = false;
  else
    return;
  if (const int slot = ToReleaseKeys::slotOf(k); slot >= 0) toReleaseKeys.held[slot].reset();
}

// Sends a key by its HID usage. m_keysDown mirrors the usages sent as down so that releaseHeldKeys
// can lift them later; being a set, it holds a repeated key once.
void InputModel::newKeyboardMode(const QString& character, int usbHid, bool down) {
  if (recoveryPaused || !parent) return;
  if (down)
    m_keysDown.insert(usbHid);
  else
    m_keysDown.erase(usbHid);
  // The lock modes are read now and captured by value, so an event that waits in the queue keeps
  // the state it was typed with.
  const int locks = buildLockModes();
  QPointer<FFI> p = parent;
  const QUuid sid = sessionId;
  // The queued send can run after the session is gone, so it holds a guarded pointer and copies
  // instead of using this model.
  keyboardDispatch.send([p, sid, character, usbHid, locks, down]() -> QCoro::Task<void> {
    if (!p) co_return;
    co_await p->bind().sessionHandleUiKeyEvent(sid, character, usbHid, locks, down);
  });
}

int InputModel::buildLockModes() const {
  WindowContext* ctx = context();
  return ctx ? windowKeyboardState(*ctx).lockModes() : 0;
}

// Raw counterpart of handleKeyEvent with the same order of checks. It then splits by keyboardMode:
// "map" sends key codes, and the other modes send key names together with the modifier flags.
bool InputModel::handleRawKeyEvent(const RawKeyEvent& e) {
  if (recoveryPaused) return true;
  if (localUiShortcuts().tryDispatchRaw(e)) return true;
  if (isViewOnly()) {
    tryDispatchRawUiShortcut(e, false);
    return true;
  }
  if (isCamera() || !inputSourceIsUi()) return true;
  syncUiShortcutModifiersAfterViewOnly(e.data.physicalKey, true);
  if (m_relative->handleRawKeyEvent(e)) return true;
  const LogicalKey& k = e.data.logicalKey;
  if (e.down) {
    // A key-down sets at most one flag: the first one the event reports that is not set yet. With
    // ctrl already true, an event reporting ctrl and shift sets shift. Repeats change no flag.
    if (!e.repeat) {
      if (e.data.alt && !alt)
        alt = true;
      else if (e.data.ctrl && !ctrl)
        ctrl = true;
      else if (e.data.shift && !shift)
        shift = true;
      else if (e.data.meta && !command)
        command = true;
    }
    toReleaseRawKeys.updateKeyDown(k, e);
  } else {
    if (native::isAltKey(k) && sided(k))
      alt = false;
    else if (native::isControlKey(k) && sided(k))
      ctrl = false;
    else if (native::isShiftKey(k) && sided(k))
      shift = false;
    else if (native::isMetaKey(k))
      command = false;
    toReleaseRawKeys.updateKeyUp(k, e);
  }
  if (keyboardMode == QLatin1String("map")) {
    restoreRawUiShortcutModifiers(e);
    mapKeyboardModeRaw(e);
    return true;
  }
  // Outside map mode shortcuts are matched here, after the flags are updated, and a match is not
  // forwarded to the peer.
  if (tryDispatchRawUiShortcut(e)) return true;
  restoreRawUiShortcutModifiers(e, false);
  // Records what legacyKeyboardModeRaw is about to forward. A repeat passes neither down nor up
  // and is ignored, so only the first press and the release count.
  trackUiShortcutKey(e.data.physicalKey, k, e.down && !e.repeat, !e.down);
  legacyKeyboardModeRaw(e);
  return true;
}

// Picks two codes per platform: one for the key as the system names it and one for its physical
// position. macOS has a single code for both, and an unknown platform leaves both at -1.
void InputModel::mapKeyboardModeRaw(const RawKeyEvent& e) {
  int platformCode = -1, positionCode = -1;
  switch (e.data.platform) {
    case native::RawKeyPlatform::macos:
      platformCode = positionCode = e.data.keyCode;
      break;
    case native::RawKeyPlatform::windows:
    case native::RawKeyPlatform::linuxX11:
      platformCode = e.data.keyCode;
      positionCode = e.data.scanCode;
      break;
    case native::RawKeyPlatform::android:
      platformCode = e.data.keyCode;
      // Linux scan codes are 8 lower than X key codes, so 30 is sent as 38.
      positionCode = e.data.scanCode + 8;
      break;
    case native::RawKeyPlatform::other:
      break;
  }
  inputRawKey(e.character.value_or(QString()), platformCode, positionCode, e.down);
}

// Translates the event into the down and press pair of inputKey. A first press sends down true and
// press false, a repeat sends down false and press true, and a release sends both as false.
void InputModel::legacyKeyboardModeRaw(const RawKeyEvent& e) {
  if (e.down && e.repeat)
    sendRawKey(e, std::nullopt, true);
  else if (e.down)
    sendRawKey(e, true);
  else
    sendRawKey(e);
}

void InputModel::inputRawKey(const QString& name, int platformCode, int positionCode, bool down) {
  if (recoveryPaused || !parent) return;
  fire(m_scope, [&] {
    return parent->bind().sessionHandleUiRawKeyEvent(sessionId, name, platformCode, positionCode,
                                                     buildLockModes(), down);
  });
}

// An absent press means false here, whereas inputKey treats an absent press as true. The value is
// therefore always filled in before the call, or a release would go out as a full key press.
void InputModel::sendRawKey(const RawKeyEvent& e, std::optional<bool> down, std::optional<bool> press) {
  inputKey(keyNameOf(e.data.physicalKey, e.data.logicalKey), down, press.value_or(false));
}

// Sends a key by name along with the current modifier flags, so the peer learns of held modifiers
// from each key rather than from separate events. It needs keyboard permission and does nothing
// for a camera session.
void InputModel::inputKey(const QString& name, std::optional<bool> down, std::optional<bool> press) {
  if (!keyboardPerm() || isCamera()) return;
  fire(m_scope, [&] {
    return parent->bind().sessionInputKey(sessionId, name, down.value_or(false), press.value_or(true), alt,
                                          ctrl, shift, command);
  });
}

// Loads the mode that handleRawKeyEvent branches on. When the core has no value, "legacy" is used,
// which is the path by key name.
QCoro::Task<void> InputModel::updateKeyboardMode() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    if (!parent) co_return;
    const std::optional<QString> mode = co_await parent->bind().sessionGetKeyboardMode(sessionId);
    keyboardMode = mode.value_or(QStringLiteral("legacy"));
  });
}

void InputModel::resetModifiers() {
  // Clears the local flags only; no key-up is sent, so held keys must be released before this is
  // called. The shortcut dispatcher is cleared as well once the session has closed.
  shift = ctrl = alt = command = false;
  if (parent && parent->closed && m_localUiShortcuts) m_localUiShortcuts->clear();
}

void InputModel::onWindowFocus() {
  // Only Windows peers are told here. An exception is swallowed so that the relative mouse hooks
  // still learn of the focus change.
  if (parent && parent->ffiModel->isPeerWindows()) {
    try {
      parent->bind().sessionEnterOrLeave(sessionId, true);
    } catch (const std::exception&) {
    }
  }
  m_relative->onWindowFocus();
}

void InputModel::onWindowBlur() {
  if (parent && parent->ffiModel->isPeerWindows()) {
    try {
      parent->bind().sessionEnterOrLeave(sessionId, false);
    } catch (const std::exception&) {
    }
  }
  m_relative->onWindowBlur();
}

// ---- mobile buttons ----------------------------------------------------------

void InputModel::onMobileHome() {
  fire(m_scope, [&] { return tap(MouseButtons::wheel); });
}

void InputModel::onMobileApps() {
  // Holds the wheel button for 500 ms: the down goes out at once and the up from a timer, which
  // gives the peer a long press instead of a click.
  fire(m_scope, [&] { return sendMouse(QStringLiteral("down"), MouseButtons::wheel); });
  if (!parent) return;
  after(std::chrono::milliseconds(500),
        [this] { fire(m_scope, [&] { return sendMouse(QStringLiteral("up"), MouseButtons::wheel); }); });
}

void InputModel::onMobileBack() {
  WindowContext* ctx = context();
  if (!ctx) return;
  QString version = peerVersion();
  // An empty peer version is taken as 1.3.8, which does not count as older, so the back button is
  // used. Peers below 1.3.8 get the right button instead. If the comparison throws, older stays
  // false.
  if (version.isEmpty()) version = QStringLiteral("1.3.8");
  bool older = false;
  try {
    older = common::versionCmp(*ctx, version, QStringLiteral("1.3.8")) < 0;
  } catch (const std::exception&) {
  }
  fire(m_scope, [&] { return tap(older ? MouseButtons::right : MouseButtons::back); });
}

void InputModel::onMobilePower() {
  tapHidKey(0x66);
}
void InputModel::onMobileVolumeUp() {
  tapHidKey(0x80);
}
void InputModel::onMobileVolumeDown() {
  tapHidKey(0x81);
}

void InputModel::after(std::chrono::milliseconds delay, std::function<void()> run) {
  m_scope.singleShot(delay, std::move(run));
}

// Sends the key-down at once and the key-up 100 ms later. Both go through newKeyboardMode, so the
// usage is in m_keysDown in between, and leaving the view can lift it early.
void InputModel::tapHidKey(int usage) {
  newKeyboardMode(QStringLiteral("ui_key"), usage, true);
  if (!parent) return;
  after(std::chrono::milliseconds(100),
        [this, usage] { newKeyboardMode(QStringLiteral("ui_key"), usage, false); });
}

// ---- local shortcuts ---------------------------------------------------------

LocalUiShortcutDispatcher& InputModel::localUiShortcuts() {
  // Created on first use. The action callback holds a guarded pointer and checks closed, so a
  // shortcut that fires late does nothing to an ended session. Without a parent the dispatcher
  // gets shared state of its own.
  if (!m_localUiShortcuts) {
    QPointer<FFI> p = parent;
    auto onAction = [p](const QString& action) {
      if (p && !p->closed) shortcutModelOf(*p).onTriggered(action);
    };
    m_localUiShortcuts = std::make_shared<LocalUiShortcutDispatcher>(
        p ? LocalUiShortcutShared::of(p->context()) : std::make_shared<LocalUiShortcutShared>(), onAction);
  }
  return *m_localUiShortcuts;
}

// Reads the modifiers from the window's keyboard state instead of the alt, ctrl, shift and command
// flags, because the view-only path returns before those flags are updated.
bool InputModel::tryDispatchUiShortcut(const KeyEvent& e) {
  WindowContext* ctx = context();
  const std::uint32_t key = e.physicalKey;
  auto match = [this, ctx, key]() -> std::optional<QString> {
    if (!ctx) return std::nullopt;
    const native::ModifierState m = windowKeyboardState(*ctx).modifiers();
    return matchUiShortcut(key, m.alt, m.meta, m.ctrl, m.shift);
  };
  return localUiShortcuts().tryDispatch(e, match, isViewOnly());
}

bool InputModel::tryDispatchRawUiShortcut(const RawKeyEvent& e, bool releaseModifiers) {
  auto match = [this, e]() -> std::optional<QString> {
    // GTK's bit 0x80 (Mod5) marks keys typed through a third level.
    if (e.data.platform == native::RawKeyPlatform::linuxX11 && (e.data.modifierBits & 0x80))
      return std::nullopt;
    return matchUiShortcut(e.data.physicalKey, e.data.alt, e.data.meta, e.data.ctrl, e.data.shift);
  };
  LocalUiShortcutDispatcher::Operation release;
  // When asked, the dispatcher also gets an operation that lifts the held modifiers at the peer.
  // The view-only caller passes false, since its keys are not forwarded. The guarded pointer
  // covers a model destroyed before the operation runs.
  if (releaseModifiers) {
    QPointer<InputModel> self(this);
    release = [self]() -> QCoro::Task<void> {
      if (self) co_await self->releaseUiShortcutModifiers();
    };
  }
  return localUiShortcuts().tryDispatchRaw(e, match, std::move(release), isViewOnly());
}

// Finds the action bound to a key with the given modifiers, or nothing for a camera session, an
// unknown key, unreadable settings, or shortcuts that are disabled or passed through. The Meta key
// is called "primary" in the bindings, so Meta with Shift is looked up as primary and shift.
std::optional<QString> InputModel::matchUiShortcut(std::uint32_t physicalKey, bool altDown, bool commandDown,
                                                   bool ctrlDown, bool shiftDown) {
  WindowContext* ctx = context();
  if (!ctx || isCamera()) return std::nullopt;
  const std::optional<QString> name = common::physicalKeyName(physicalKey);
  if (!name) return std::nullopt;
  common::ShortcutConfig config;
  try {
    config = ShortcutModel::config(*ctx, true);
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "[InputModel] No shortcut bindings: " + QString::fromUtf8(e.what());
    return std::nullopt;
  }
  if (!config.enabled || config.passThrough) return std::nullopt;
  QStringList pressed;
  if (commandDown) pressed << QStringLiteral("primary");
  if (ctrlDown) pressed << QStringLiteral("ctrl");
  if (altDown) pressed << QStringLiteral("alt");
  if (shiftDown) pressed << QStringLiteral("shift");
  return common::matchShortcutBinding(config.bindings(), *name, pressed);
}

// Lifts at the peer each sided modifier that is physically down, so that a local shortcut does not
// leave them pressed there. On Windows, releasing a lone Alt or Windows key opens a menu, so in
// that case the key-ups are wrapped in the press and release of a Control key.
QCoro::Task<void> InputModel::releaseUiShortcutModifiers() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    WindowContext* ctx = context();
    if (!ctx || !parent) co_return;
    const std::vector<LogicalKey> pressed = windowKeyboardState(*ctx).logicalKeysPressed();
    bool swap = false;
    if (parent->ffiModel->isPeerWindows()) {
      try {
        swap = parent->bind().sessionGetToggleOptionSync(sessionId, QStringLiteral("allow_swap_key"));
      } catch (const std::exception&) {
      }
    }
    const bool guard = needsShortcutMenuGuard(pressed, swap);
    if (guard) co_await sendShortcutMenuControl(true, pressed, swap);
    // The session may have gone while the guard key was being sent, so parent is tested again.
    if (!parent) co_return;
    // All key-ups are issued in table order before the first answer is awaited. Each wait has its
    // own handler, so one failure does not stop the remaining ones.
    std::vector<QCoro::Task<void>> sends;
    for (const auto& [key, physical] : kModifierReleaseOrder) {
      if (!contains(pressed, key)) continue;
      const QString name = keyNameByUsage(physical).value_or(key.label());
      sends.push_back(
          parent->bind().sessionInputKey(sessionId, name, false, false, false, false, false, false));
    }
    for (auto& send : sends) {
      try {
        co_await std::move(send);
      } catch (const std::exception& e) {
        qCDebug(lcRemoteDesktop).noquote()
            << "[InputModel] Releasing a modifier failed: " + QString::fromUtf8(e.what());
      }
    }
    if (guard) co_await sendShortcutMenuControl(false, pressed, swap);
  });
}

// The guard is needed when a menu-opening key is held without Shift or Control to block it. Alt
// alone gives true, while Alt with Shift gives false. With swap, Control and Meta exchange roles,
// so Control alone gives true and Control with Meta gives false.
bool InputModel::needsShortcutMenuGuard(const std::vector<LogicalKey>& pressed, bool swap) const {
  if (!parent || !parent->ffiModel->isPeerWindows()) return false;
  auto any = [&pressed](std::initializer_list<LogicalKey> keys) {
    for (const auto& k : keys)
      if (contains(pressed, k)) return true;
    return false;
  };
  const bool menu = any({logical::kAltLeft, logical::kAltRight}) ||
                    (swap ? any({logical::kControlLeft, logical::kControlRight})
                          : any({logical::kMetaLeft, logical::kMetaRight}));
  if (!menu) return false;
  const bool blocking = any({logical::kShiftLeft, logical::kShiftRight}) ||
                        (swap ? any({logical::kMetaLeft, logical::kMetaRight})
                              : any({logical::kControlLeft, logical::kControlRight}));
  return !blocking;
}

// Presses or releases the guard key. With swap the name sent is "Meta", matching the exchanged
// roles. The down carries the modifiers still held, and the up carries none because they have been
// released by then.
QCoro::Task<void> InputModel::sendShortcutMenuControl(bool down, std::vector<LogicalKey> pressed, bool swap) {
  if (!parent) co_return;
  const bool altHeld = contains(pressed, logical::kAltLeft) || contains(pressed, logical::kAltRight);
  const bool ctrlHeld = contains(pressed, logical::kControlLeft) || contains(pressed, logical::kControlRight);
  const bool metaHeld = contains(pressed, logical::kMetaLeft) || contains(pressed, logical::kMetaRight);
  co_await parent->bind().sessionInputKey(sessionId,
                                          swap ? QStringLiteral("Meta") : QStringLiteral("VK_CONTROL"), down,
                                          false, down && altHeld, down && ctrlHeld, false, down && metaHeld);
}

// Sends the modifiers that the dispatcher wants back as HID key-downs. This also puts them into
// m_keysDown, so releaseHeldKeys covers them too.
void InputModel::restoreUiShortcutModifiers(const KeyEvent& e) {
  WindowContext* ctx = context();
  if (!ctx) return;
  for (std::uint32_t key :
       localUiShortcuts().takeModifiersToRestore(e, windowKeyboardState(*ctx).physicalKeysPressed()))
    newKeyboardMode(QString(), static_cast<int>(native::hidId(key)), true);
}

void InputModel::restoreRawUiShortcutModifiers(const RawKeyEvent& e, bool mapMode) {
  WindowContext* ctx = context();
  if (!ctx) return;
  const auto keys =
      localUiShortcuts().takeRawModifiersToRestore(e, windowKeyboardState(*ctx).physicalKeysPressed());
  // Outside map mode the keys are still taken from the dispatcher but not sent, because inputKey
  // passes the modifier flags with every key.
  if (!mapMode) return;
  for (std::uint32_t key : keys) newKeyboardMode(QString(), static_cast<int>(native::hidId(key)), true);
}

// Events handled in view-only mode did not update the modifier flags. When the dispatcher says
// that forwarding resumes, the flags are rebuilt from the keys really held: a right Shift still
// down sets shift, and a modifier released meanwhile is cleared.
void InputModel::syncUiShortcutModifiersAfterViewOnly(std::uint32_t physicalKey, bool /*raw*/) {
  WindowContext* ctx = context();
  if (!ctx || !inputSourceIsUi()) return;
  // One keyboard state serves both forms here.
  const std::set<std::uint32_t> pressed = windowKeyboardState(*ctx).physicalKeysPressed();
  if (!localUiShortcuts().resumeModifiersAfterViewOnly(physicalKey, pressed)) return;
  auto held = [&pressed](std::uint32_t a, std::uint32_t b) { return pressed.count(a) || pressed.count(b); };
  ctrl = held(native::hid::kControlLeft, native::hid::kControlRight);
  alt = held(native::hid::kAltLeft, native::hid::kAltRight);
  shift = held(native::hid::kShiftLeft, native::hid::kShiftRight);
  command = held(native::hid::kMetaLeft, native::hid::kMetaRight);
}

void InputModel::trackUiShortcutKey(std::uint32_t physicalKey, const LogicalKey& logicalKey, bool down,
                                    bool up) {
  if (!down && !up) return;
  // Without permission inputKey sends no key-down, so there is nothing to record for release. A
  // key-up is recorded regardless, so that an earlier entry can end after permission is lost.
  if (down && !keyboardPerm()) return;
  QPointer<FFI> p = parent;
  const QUuid sid = sessionId;
  const QString name = keyNameOf(physicalKey, logicalKey);
  // The operation that lifts the key at the peer owns copies of the session id and name, so it
  // works without this model.
  localUiShortcuts().recordForwardedKey(physicalKey, down, [p, sid, name]() -> QCoro::Task<void> {
    if (!p) co_return;
    co_await p->bind().sessionInputKey(sid, name, false, false, false, false, false, false);
  });
}

// ---- mouse -------------------------------------------------------------------

namespace {

// Adds the held modifiers to a message, in the order the core reads them.
void addModifiers(json& message, const InputModel& m) {
  // A modifier appears as the string "true" only while held. One that is not held is left out
  // rather than sent as "false".
  if (m.ctrl) message["ctrl"] = "true";
  if (m.shift) message["shift"] = "true";
  if (m.alt) message["alt"] = "true";
  if (m.command) message["command"] = "true";
}

}  // namespace

void InputModel::sendMouseText(const QString& message) {
  if (parent) fire(m_scope, [&] { return parent->bind().sessionSendMouse(sessionId, message); });
}

void InputModel::sendPointerText(const QString& message) {
  if (parent) fire(m_scope, [&] { return parent->bind().sessionSendPointer(sessionId, message); });
}

// Turns a mask of held buttons into the one change the peer needs. With lastButtons 1, a move
// reporting 3 becomes a mousedown for 2, and a following move reporting 1 becomes a mouseup for 2.
// A mouseup reporting 0 names the buttons held before, which is why reported starts from
// lastButtons.
MouseEventMap InputModel::getMouseEvent(const PointerInput& event, const QString& type) {
  int reported = lastButtons;
  QString finalType = type;
  // A mouseup whose mask still equals lastButtons is taken as the release of all of them, so
  // lastButtons becomes 0 instead of keeping the stale mask.
  const bool fullRelease = type == QLatin1String("mouseup") && event.buttons == lastButtons;
  if (type == QLatin1String("mousemove")) {
    if (event.buttons != lastButtons) {
      const int d = event.buttons - lastButtons;
      finalType = d > 0 ? QStringLiteral("mousedown") : QStringLiteral("mouseup");
      reported = d > 0 ? d : -d;
    }
  } else if (event.buttons != 0) {
    reported = event.buttons;
  }
  lastButtons = fullRelease ? 0 : event.buttons;
  // In relative mode the image handlers send button events through the hooks and bypass
  // processEventToPeer, so the released bits have to be cleared here.
  if (relativeMouseMode && finalType == QLatin1String("mouseup")) pressedButtons &= ~reported;
  return {reported, finalType};
}

// Returns true when the event must be withheld because the peer is moving the cursor. The position
// is stored on every path, so the next call measures from this event.
bool InputModel::checkPeerControlProtected(double x, double y) {
  m_pointerSeen = true;
  if (isViewOnly() && showMyCursor()) {
    lastMousePos = {x, y};
    return false;
  }
  if (CursorModel* c = cursor()) {
    if (c->isPeerControlProtected()) {
      lastMousePos = {x, y};
      return true;
    }
    if (!c->gotMouseControl) {
      // Local control is won back only by a jump of more than 12 on one axis between two events.
      // From x 100, moving to 112 is still withheld, while 113 takes control.
      if (std::abs(x - lastMousePos.x()) > 12 || std::abs(y - lastMousePos.y()) > 12) {
        c->gotMouseControl = true;
      } else {
        lastMousePos = {x, y};
        return true;
      }
    }
  }
  lastMousePos = {x, y};
  return false;
}

std::optional<QString> InputModel::processEventToPeer(const MouseEventMap& evt, QPointF position, bool onExit,
                                                      bool moveCanvas, bool edgeScroll) {
  if (isCamera()) return std::nullopt;
  const std::optional<int> buttons = evt.buttons;
  // The release of a button whose press was sent must go out even while the peer controls the
  // cursor. Otherwise that button would stay pressed at the peer.
  const bool releaseExemption = evt.type == QLatin1String("mouseup") && buttons &&
                                !buttonNameOf(*buttons).isEmpty() && (*buttons & pressedButtons) != 0;
  const double x = position.x();
  const double y = std::max(0.0, position.y());
  if (checkPeerControlProtected(x, y) && !releaseExemption) return std::nullopt;
  QString type;
  if (evt.type == QLatin1String("mousedown")) {
    type = QStringLiteral("down");
  } else if (evt.type == QLatin1String("mouseup")) {
    type = QStringLiteral("up");
  } else if (evt.type == QLatin1String("mousemove")) {
    // type stays empty for a move, and isMove below is derived from that.
    pointerMovedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  // A press before any movement since entering first sends a move to the same place, so that the
  // click does not land at an old position. The nested call is a mousemove and so cannot reach
  // this branch again.
  if (type == QLatin1String("down") && !pointerMovedSinceEnter) {
    lastMousePos = {x, y};
    refreshMousePos();
  }
  const bool isMove = type.isEmpty();
  const auto remote = handlePointerDevicePos(QStringLiteral("mouse"), isMove, type, x, y, buttons.value_or(1),
                                             edgeScroll, moveCanvas, onExit);
  if (!remote) return std::nullopt;
  // Bits change only once the position has been mapped and a message will be built. An event
  // dropped above leaves pressedButtons as it was.
  if (releaseExemption) pressedButtons &= ~*buttons;
  json message;
  QString name;
  if (buttons) {
    name = buttonNameOf(*buttons);
    if (type == QLatin1String("down") && !name.isEmpty()) pressedButtons |= *buttons;
  }
  message["buttons"] = name.toStdString();
  message["type"] = type.toStdString();
  if (isMove) {
    message["x"] = number(trunc64(remote->x()));
    message["y"] = number(trunc64(remote->y()));
  } else {
    // Button messages carry no real position, so the peer depends on the last move, and the move
    // must be sent before the press.
    message["x"] = "0";
    message["y"] = "0";
  }
  addModifiers(message, *this);
  return text(message);
}

std::optional<QString> InputModel::handleMouse(const MouseEventMap& event, QPointF position, bool onExit,
                                               bool moveCanvas, bool edgeScroll) {
  auto message = processEventToPeer(event, position, onExit, moveCanvas, edgeScroll);
  if (message) sendMouseText(*message);
  return message;
}

// Maps a position in the view to remote coordinates, scrolling or moving the canvas on the way if
// this is a move. It gives nothing without a canvas or parent, or when the mapping finds no
// target.
std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove,
                                                          const QString& type, double x, double y,
                                                          int buttons, bool edgeScroll, bool moveCanvas,
                                                          bool onExit) {
  CanvasModel* c = canvas();
  if (!c || !parent) return std::nullopt;
  CanvasCoords coords = CanvasCoords::fromCanvasModel(*c);
  std::optional<QRectF> rect = parent->ffiModel->rect();
  // During a drag the pointer can leave this window for another one showing the same session. The
  // position is then mapped with that window's canvas and rectangle, made relative to its offset.
  // Clearing isMove keeps this window's own canvas and cursor still.
  if (isMove && !remoteWindowCoords.empty() && windowRect) {
    const bool inside = x >= 0 && x <= windowRect->width() && y >= 0 && y <= windowRect->height();
    if (!inside) {
      if (const RemoteWindowCoords* other = findRemoteCoords(remoteWindowCoords, x, y)) {
        coords = other->canvas;
        rect = other->remoteRect;
        x -= other->relativeOffset.x();
        y -= other->relativeOffset.y();
        isMove = false;
      }
    }
  }
  // The view can supply its own origin; otherwise the canvas margins are used. Subtracting it
  // makes the position relative to the picture.
  const QPointF origin = viewOrigin ? viewOrigin() : QPointF(c->leftToEdge(), c->topToEdge());
  x -= origin.x();
  y -= origin.y();
  if (isMove) {
    if (edgeScroll)
      fire(m_scope, [&] { return c->edgeScrollMouse(x, y); });
    else if (moveCanvas)
      c->moveDesktopMouse(x, y);
    c->updateLocalCursor();
  }
  return mapPointerToRemote(kind, coords, rect, type, buttons, x, y, onExit,
                            parent->ffiModel->peerInfo->platform);
}

void InputModel::onPointDownImage(const PointerInput& e) {
  qCDebug(lcRemoteDesktop).noquote() << "onPointDownImage " + kindText(e.kind);
  // A press stops a running fling, even when the checks below then drop the press itself.
  stopFling = true;
  pointerDownInImage = true;
  // Window positions from the last drag may be outdated. They are cleared here, and
  // onPointMoveImage reads them again on the first move.
  remoteWindowCoords.clear();
  windowRect.reset();
  if ((isViewOnly() && !showMyCursor()) || isCamera()) return;
  isPhysicalMouse = e.kind == PointerDeviceKind::mouse;
  if (!isPhysicalMouse) return;
  const MouseEventMap event = getMouseEvent(e, QStringLiteral("mousedown"));
  if (relativeMouseMode)
    m_relative->sendRelativeMouseButton(event);
  else
    handleMouse(event, e.position);
}

void InputModel::onPointUpImage(const PointerInput& e) {
  pointerDownInImage = false;
  if ((isViewOnly() && !showMyCursor()) || isCamera()) return;
  // A release counts only if the press came from a mouse as well, so touch input does not produce
  // button events here.
  if (e.kind != PointerDeviceKind::mouse || !isPhysicalMouse) return;
  const MouseEventMap event = getMouseEvent(e, QStringLiteral("mouseup"));
  if (relativeMouseMode)
    m_relative->sendRelativeMouseButton(event);
  else
    handleMouse(event, e.position);
}

void InputModel::onPointMoveImage(const PointerInput& e) {
  if ((isViewOnly() && !showMyCursor()) || isCamera() || e.kind != PointerDeviceKind::mouse) return;
  // Clearing the flag limits the lookup to the first move after a press. The zero timer runs it
  // from the event loop, after this event has been handled, and drops it if the model is destroyed
  // first.
  if (pointerDownInImage) {
    pointerDownInImage = false;
    QTimer::singleShot(0, this, [this] {
      if (!fillRemoteWindowCoords) return;
      m_scope.start(
          [this]() -> QCoro::Task<void> {
            // The main window's answer knows no scope and may come after this
            // model went: it fills a list of its own.
            auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
            // Takes the lookup and the list by value, so the coroutine owns both while it waits
            // and refers to no member of the model.
            auto fill = [](RemoteWindowCoordsLookup lookup,
                           std::shared_ptr<std::vector<RemoteWindowCoords>> out)
                -> QCoro::Task<std::optional<QRectF>> { co_return co_await lookup(*out); };
            windowRect = co_await cancellable(fill(fillRemoteWindowCoords, list));
            remoteWindowCoords = std::move(*list);
          },
          "InputModel", "reading the remote windows");
    });
  }
  if (!isPhysicalMouse) return;
  if (m_relative->handleLocalPosition(e.position)) return;
  handleMouse(getMouseEvent(e, QStringLiteral("mousemove")), e.position, false, true, useEdgeScroll());
}

void InputModel::onPointHoverImage(const PointerInput& e) {
  stopFling = true;
  if ((isViewOnly() && !showMyCursor()) || e.kind != PointerDeviceKind::mouse) return;
  // A hover proves that a mouse is in use, so later moves are accepted even if the last press was
  // a touch.
  isPhysicalMouse = true;
  if (m_relative->handleLocalPosition(e.position)) return;
  // If a release was missed, a hover without buttons makes up for it: with lastButtons 1,
  // getMouseEvent turns this move into a mouseup for 1.
  handleMouse(getMouseEvent(e, QStringLiteral("mousemove")), e.position, false, true, useEdgeScroll());
}

void InputModel::onPointerSignalImage(const PointerScroll& e) {
  if (isViewOnly() || isCamera()) return;
  const double dx = e.scrollDelta.x(), dy = e.scrollDelta.y();
  std::int64_t h = 0, v = 0;
  // Only the larger axis scrolls, vertical winning a tie, and by one step whatever the distance.
  // The sign is reversed: a delta of (3, 53) sends x "0" and y "-1". A delta below 1 truncates to
  // a step of 0.
  if (std::abs(dx) > std::abs(dy))
    h = trunc64(dx);
  else
    v = trunc64(dy);
  auto step = [](std::int64_t value) { return value > 0 ? -1 : value < 0 ? 1 : 0; };
  json message{{"type", "wheel"}, {"x", number(step(h))}, {"y", number(step(v))}};
  sendMouseText(text(message));
}

QCoro::Task<void> InputModel::sendMouse(QString type, MouseButtons button) {
  // keyboardPerm() is false without a parent, so parent can be used below without a test of its
  // own.
  if (!keyboardPerm() || isCamera()) co_return;
  json message{{"type", type.toStdString()}, {"buttons", nameOf(button).toStdString()}};
  addModifiers(message, *this);
  co_await parent->bind().sessionSendMouse(sessionId, text(message));
}

QCoro::Task<void> InputModel::tap(MouseButtons button) {
  return m_scope.run([this, button]() -> QCoro::Task<void> {
    // The up is sent only after the down has been answered, which keeps the two in order.
    co_await sendMouse(QStringLiteral("down"), button);
    co_await sendMouse(QStringLiteral("up"), button);
  });
}

QCoro::Task<void> InputModel::tapDown(MouseButtons button) {
  return sendMouse(QStringLiteral("down"), button);
}

QCoro::Task<void> InputModel::tapUp(MouseButtons button) {
  return sendMouse(QStringLiteral("up"), button);
}

QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isCamera()) co_return;
  json message{{"x", number(trunc64(x))}, {"y", number(trunc64(y))}};
  addModifiers(message, *this);
  co_await parent->bind().sessionSendMouse(sessionId, text(message));
}

QCoro::Task<void> InputModel::scroll(int y) {
  if (!parent || isCamera()) co_return;
  json message{{"id", parent->id.toStdString()}, {"type", "wheel"}, {"y", number(y)}};
  addModifiers(message, *this);
  co_await parent->bind().sessionSendMouse(sessionId, text(message));
}

void InputModel::moveMouseTo(double x, double y) {
  fire(m_scope, [&] { return moveMouse(x, y); });
}

void InputModel::releaseHeldKeys() {
  // Keys other than modifiers held when the view lost the keyboard would stay
  // down at the peer: their key-ups come to whatever has the keyboard then.
  const std::set<int> held = m_keysDown;
  // Iterates over the copy because newKeyboardMode erases each usage from m_keysDown.
  for (int usage : held) newKeyboardMode(QString(), usage, false);
}

void InputModel::enterOrLeave(bool enter, std::optional<bool> inside) {
  // The stored key-ups go through the normal handlers, so the peer gets them and the flags and
  // slots are cleared just as for real keys. This has to come before resetModifiers, so the replay
  // still sees the current flags.
  toReleaseKeys.release([this](const KeyEvent& e) { return handleKeyEvent(e); });
  toReleaseRawKeys.release([this](const RawKeyEvent& e) { return handleRawKeyEvent(e); });
  releaseHeldKeys();
  if (!enter) resetModifiers();
  // The pointer counts as inside when the view is entered, unless the caller knows better.
  updatePointerPresence(inside.value_or(enter));
  if (!parent) return;
  try {
    // The core is told when it reads the keyboard itself, that is, when the input source is not
    // the UI, and for Windows peers in either case.
    if (!inputSourceIsUi() || parent->ffiModel->isPeerWindows())
      parent->bind().sessionEnterOrLeave(sessionId, enter);
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote()
        << "[InputModel] session_enter_or_leave failed: " + QString::fromUtf8(e.what());
  }
  if (enter) fire(m_scope, [&] { return parent->bind().setCurSessionId(sessionId); });
}

void InputModel::updatePointerPresence(bool inside) {
  // Makes the next press send its position first, since the pointer may have come back at a
  // different place.
  pointerMovedSinceEnter = false;
  pointerInsideImage = inside;
  m_relative->updatePointerPresence(inside);
  if (flingTimer) {
    flingTimer->cancel();
    flingTimer.reset();
    flinging = false;
  }
}

std::optional<QString> InputModel::refreshMousePos() {
  // Before any pointer was seen the position is no place the user pointed at.
  if (!m_pointerSeen) return std::nullopt;
  // The event is built by hand instead of by getMouseEvent, so a refresh leaves lastButtons alone
  // and cannot look like a button change.
  return handleMouse({0, QStringLiteral("mousemove")}, lastMousePos, false, true, useEdgeScroll());
}

std::optional<QString> InputModel::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse({0, QStringLiteral("mousemove")}, position, true);
}

void InputModel::setRecoveryPaused(bool paused) {
  // The flag is set first, so the handlers called below return early and send no keys. The
  // held-key records survive this way, and the next enterOrLeave after the pause can replay them.
  recoveryPaused = paused;
  if (!paused) return;
  keyboardDispatch.discardPending();
  setRelativeMouseMode(false);
  enterOrLeave(false);
  resetModifiers();
  // Discards again, so that anything queued by the steps since the first discard is not sent once
  // the session recovers.
  keyboardDispatch.discardPending();
}

bool InputModel::setRelativeMouseMode(bool on) {
  return m_relative->setEnabled(on);
}

void InputModel::toggleRelativeMouseMode() {
  m_relative->toggle();
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  m_relative->exitWithKeyRelease();
}

void InputModel::updatePointerLockCenter() {
  m_relative->updatePointerLockCenter();
}

void InputModel::disposeRelativeMouseMode() {
  m_relative->dispose();
  cancelPointerLockCenterDebounce = nullptr;
  // Dropping the notifier before the entry is removed keeps a later mode change from writing it
  // back into the shared map.
  m_relativeMouseWorker = QPropertyNotifier();
  if (!parent || parent->id.isEmpty()) return;
  StateGlobal& state = parent->context().stateGlobal();
  auto modes = state.relativeMouseModes.value();
  if (modes.remove(parent->id) > 0) state.relativeMouseModes = modes;
}

// ---- trackpad and touch ------------------------------------------------------

void InputModel::onPointerPanZoomStart(const PanZoomInput& e) {
  // Updates report the scale since the start of the gesture, so each gesture begins at 1.0.
  lastPinchScale = 1.0;
  stopFling = true;
  if (isViewOnly() || isCamera() || !parent) return;
  if (parent->ffiModel->isPeerAndroid()) handlePointerEvent(QStringLiteral("pan_start"), e.position);
}

QPointF InputModel::filterTrackpadDeltaAxis(QPointF d) const {
  const double a = std::abs(d.x()), b = std::abs(d.y());
  if (a < 0.2 && b < 0.2) return d;
  if (b >= 1.6 * a) return {0, d.y()};
  if (a >= 1.6 * b) return {d.x(), 0};
  return d;
}

void InputModel::sendTrackpad(int x, int y) {
  json message{{"type", "trackpad"}, {"x", number(x)}, {"y", number(y)}};
  sendMouseText(text(message));
}

void InputModel::onPointerPanZoomUpdate(const PanZoomInput& e) {
  if (isViewOnly() || isCamera() || !parent) return;
  const FfiModel& m = *parent->ffiModel;
  if (!m.isPeerAndroid()) {
    // Sends the change of scale in thousandths: going from 1.0 to 1.25 gives 250. A nonzero change
    // uses up the event, and its pan part is ignored. Android peers skip this and only pan.
    const auto s = static_cast<int>(trunc64((e.scale - lastPinchScale) * 1000));
    lastPinchScale = e.scale;
    if (s != 0) {
      PointerEventToCore record;
      record.t = QStringLiteral("scale");
      record.scale = s;
      sendPointerText(record.toJson());
      return;
    }
  }
  QPointF d = e.panDelta * trackpadSpeedFactor;
  if (m.isPeerWindows()) d *= trackpadFlingBoost;
  d = filterTrackpadDeltaAxis(d);
  trackpadLastDelta = d;
  int x = 0, y = 0;
  if (m.isPeerLinux()) {
    // For Linux peers the fraction is carried over to the next update. Two scaled deltas of 0.6
    // send 0 and then 1, leaving 0.2, so slow panning still adds up.
    trackpadPanRemainder += d * linuxFlingFactor;
    x = static_cast<int>(trunc64(trackpadPanRemainder.x()));
    y = static_cast<int>(trunc64(trackpadPanRemainder.y()));
    trackpadPanRemainder -= QPointF(x, y);
  } else {
    x = static_cast<int>(trunc64(d.x()));
    y = static_cast<int>(trunc64(d.y()));
    // Other peers have no carried remainder, so a small delta that truncates to nothing is raised
    // to one unit on its larger axis: (0, 0.4) sends y 1. Up to 0.1 it still counts as no
    // movement.
    if (x == 0 && y == 0) {
      auto minimum = [](double v) { return v > 0.1 ? 1 : v < -0.1 ? -1 : 0; };
      if (std::abs(d.x()) > std::abs(d.y()))
        x = minimum(d.x());
      else
        y = minimum(d.y());
    }
  }
  if (x == 0 && y == 0) return;
  if (m.isPeerAndroid())
    handlePointerEvent(QStringLiteral("pan_update"), QPointF(x, y));
  else
    sendTrackpad(x, y);
}

void InputModel::onPointerPanZoomEnd(const PanZoomInput& e) {
  if (isCamera() || !parent) return;
  const FfiModel& m = *parent->ffiModel;
  if (m.isPeerAndroid()) {
    handlePointerEvent(QStringLiteral("pan_end"), e.position);
    return;
  }
  PointerEventToCore record;
  record.t = QStringLiteral("scale");
  record.scale = 0;
  sendPointerText(record.toJson());
  // This must come before stopFling is cleared, because it may set the flag to end the old fling,
  // and the new one would then stop at once.
  waitLastFlingDone();
  stopFling = false;
  // trackpadLastDelta already contains the speed factor and, for Windows peers, the boost. Scaling
  // the threshold alike keeps it at a raw pan of 2: at speed factor 1.5 the limit is 3.0.
  double threshold = 2.0 * trackpadSpeedFactor;
  if (m.isPeerWindows()) threshold *= trackpadFlingBoost;
  if (std::abs(trackpadLastDelta.x()) > threshold || std::abs(trackpadLastDelta.y()) > threshold) {
    flinging = true;
    scheduleFling(trackpadLastDelta.x(), trackpadLastDelta.y());
  }
  trackpadLastDelta = {};
}

// Each step multiplies the speed by 0.97, sends the whole part and schedules the next step.
// Starting from (10, 0) with a peer that is not Linux, it sends 9 for 9.7, then 9 for 9.409, and
// ends when both parts truncate to 0. The unrounded values are passed on, so rounding does not
// slow the fling.
void InputModel::scheduleFling(double x, double y) {
  if (isCamera() || !parent) return;
  if ((x == 0 && y == 0) || stopFling) {
    flinging = false;
    return;
  }
  flingTimer = m_scope.singleShot(std::chrono::milliseconds(flingBaseDelayMs), [this, x, y] {
    if (!parent) return;
    // A press, a hover or a new gesture may only set stopFling and leave the timer running, so the
    // flag is tested again when the timer fires.
    if (stopFling) {
      flinging = false;
      return;
    }
    const double nx = x * 0.97, ny = y * 0.97;
    const bool onLinux = parent->ffiModel->isPeerLinux();
    const auto sx = static_cast<int>(trunc64(onLinux ? nx * linuxFlingFactor : nx));
    const auto sy = static_cast<int>(trunc64(onLinux ? ny * linuxFlingFactor : ny));
    if (sx != 0 || sy != 0) {
      sendTrackpad(sx, sy);
      scheduleFling(nx, ny);
    } else {
      flinging = false;
    }
  });
}

void InputModel::waitLastFlingDone() {
  // The running fling stops now; waiting on the window's own thread could not
  // let it reach its next step anyway.
  if (flinging) stopFling = true;
  if (flingTimer) {
    flingTimer->cancel();
    flingTimer.reset();
  }
  flinging = false;
}

// Sends touch-style pan events, which handle the panning for Android peers. Start and end carry a
// position and are mapped to the remote screen, while pan_update carries a distance and is only
// truncated. Here x and y are JSON numbers, not strings as in mouse messages.
void InputModel::handlePointerEvent(const QString& type, QPointF position) {
  if (checkPeerControlProtected(position.x(), position.y())) return;
  double x = 0, y = 0;
  if (type == QLatin1String("pan_update")) {
    x = static_cast<double>(trunc64(position.x()));
    y = position.y();
  } else {
    const bool isMove = type == QLatin1String("pan_start") || type == QLatin1String("pan_end");
    const auto mapped =
        handlePointerDevicePos(QStringLiteral("touch"), isMove, type, position.x(), position.y());
    if (!mapped) return;
    x = static_cast<double>(trunc64(mapped->x()));
    y = mapped->y();
  }
  json message{{"k", "touch"},
               {"v", json{{"t", type.toStdString()}, {"v", json{{"x", trunc64(x)}, {"y", trunc64(y)}}}}}};
  addModifiers(message, *this);
  if (!isCamera()) sendPointerText(text(message));
}

void InputModel::updateTrackpadSpeed() {
  fire(m_scope, [&] { return updateTrackpadSpeedAsync(); });
}

QCoro::Task<void> InputModel::updateTrackpadSpeedAsync() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    if (!parent) co_return;
    const std::optional<std::int32_t> value = co_await parent->bind().sessionGetTrackpadSpeed(sessionId);
    // The speed is a percentage. A missing value or one outside 10 to 1000 becomes 100, so the
    // factor lies between 0.1 and 10; for example, 250 gives 2.5.
    int speed = value.value_or(100);
    if (speed < 10 || speed > 1000) speed = 100;
    trackpadSpeed = speed;
    trackpadSpeedFactor = speed / 100.0;
  });
}

QCoro::Task<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isCamera() || !m_relative->isSupported() || !relativeMouseMode) co_return;
  // Fractions are kept between calls so that slow movement is not lost. Three moves of 0.4 send
  // nothing, nothing and then 1, leaving about 0.2.
  relativeRemainderX += dx;
  relativeRemainderY += dy;
  const std::int64_t ix = trunc64(relativeRemainderX), iy = trunc64(relativeRemainderY);
  relativeRemainderX -= static_cast<double>(ix);
  relativeRemainderY -= static_cast<double>(iy);
  if (ix == 0 && iy == 0) co_return;
  json message{{"type", "move_relative"}, {"x", number(ix)}, {"y", number(iy)}};
  addModifiers(message, *this);
  co_await parent->bind().sessionSendMouse(sessionId, text(message));
}

InputModel& installSessionInput(FFI& ffi) {
  auto model = std::make_unique<InputModel>(ffi);
  // The reference stays valid after the move below, because only ownership passes to the session,
  // not the object itself. The hooks are installed before the session gets the model, and callers
  // may use the result only as long as the session keeps it.
  InputModel& ref = *model;
  ref.fillRemoteWindowCoords = remoteWindowCoordsLookup(ffi);
  ref.setRelativeMouse(makeRelativeMouseModel(ref));
  ffi.setInputHooks(std::move(model));
  return ref;
}

}  // namespace app::models
