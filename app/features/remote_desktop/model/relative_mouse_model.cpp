/*
 * Sends pointer motion to the peer as differences instead of positions. Switching on asks the
 * runner for a native capture, which one model per host may hold; its deltas then arrive through
 * the host and go out directly. Without the capture, differences are taken between local
 * positions, gathered for a short time and sent together, while the cursor is moved back to the
 * centre before it reaches a border. Failures on the way lead to switchOff(), which tells the
 * peer, gives the capture back and clears the state. The surroundings are reached through the
 * Session callbacks, which makeRelativeMouseModel() fills in.
 */
#include "features/remote_desktop/model/relative_mouse_model.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/dependency_container.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "kit/content_metrics.h"
#include "kit/toast.h"
#include "kit/translate.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::models {

namespace {

using namespace std::chrono_literals;

constexpr auto kFlushDelay = 16ms;
constexpr auto kToggleGap = 150ms;
constexpr auto kRetryDelay = 100ms;
constexpr int kWarpAttempts = 3;
constexpr int kMaxDelta = 10000;

void log(const QString& line) {
  qCDebug(lcRemoteDesktop).noquote() << "[RelMouse] " + line;
}

QString errorText(const std::exception& e) {
  return QString::fromUtf8(e.what());
}

// The message as the core reads it: members in order, then the modifiers.
QString toJson(const RelativeMouseModel::Message& message, const InputModel& input) {
  QString out = QStringLiteral("{");
  auto add = [&out](const QString& key, const QString& value) {
    if (out.size() > 1) out += QLatin1Char(',');
    // QJsonObject sorts its keys, so each pair is written as an object of its own and stripped of
    // its braces: {"x":"5"} becomes "x":"5". Quoting and escaping are still left to Qt.
    const QByteArray pair = QJsonDocument(QJsonObject{{key, value}}).toJson(QJsonDocument::Compact);
    out += QString::fromUtf8(pair.mid(1, pair.size() - 2));
  };
  for (const auto& [key, value] : message) add(key, value);
  const std::pair<bool, const char*> modifiers[] = {
      {input.ctrl, "ctrl"}, {input.shift, "shift"}, {input.alt, "alt"}, {input.command, "command"}};
  for (const auto& [held, name] : modifiers)
    if (held) add(QLatin1String(name), QStringLiteral("true"));
  return out + QLatin1Char('}');
}

// Runs a call to the core without waiting for it; a failure is only logged.
template <typename T>
void detach(QCoro::Task<T> call) {
  // The task is passed as a parameter, not captured: parameters move into the coroutine's frame,
  // while captures would die with this temporary lambda at the first suspension.
  [](QCoro::Task<T> t) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      log(errorText(e));
    }
  }(std::move(call));
}

RelativeMouseModel::Message motion(int dx, int dy) {
  return {{QStringLiteral("type"), QStringLiteral("move_relative")},
          {QStringLiteral("x"), QString::number(dx)},
          {QStringLiteral("y"), QString::number(dy)}};
}

}  // namespace

std::optional<QPoint> RelativeMouseAccumulator::add(double dx, double dy) {
  x += dx;
  y += dy;
  const double ix = std::trunc(x), iy = std::trunc(y);
  if (ix == 0 && iy == 0) return std::nullopt;
  const int cx = static_cast<int>(std::clamp(ix, double(-kMaxDelta), double(kMaxDelta)));
  const int cy = static_cast<int>(std::clamp(iy, double(-kMaxDelta), double(kMaxDelta)));
  x -= cx;
  y -= cy;
  return QPoint(cx, cy);
}

// ---- the window's side -------------------------------------------------------

RelativeMouseHost::~RelativeMouseHost() = default;

RelativeMouseHost& RelativeMouseHost::of(WindowContext& ctx) {
  if (auto* host = ctx.container().find<RelativeMouseHost>()) return *host;
  return ctx.container().put(std::make_shared<RelativeMouseHost>(ctx, ctx.host()));
}

// A model binds to its host in the constructor, so a port meant for it has to be installed before
// the model is made.
RelativeMouseHost& RelativeMouseHost::install(WindowContext& ctx, runner::WindowPort* port) {
  return ctx.container().put(std::make_shared<RelativeMouseHost>(ctx, port));
}

void RelativeMouseHost::initHostChannel() {
  // Without a port the channel stays unready, and a later call tries again; once the handler is
  // set, further calls do nothing.
  if (m_ready || !m_port) return;
  m_ready = true;
  // The port may outlive the window's models: calls after them go nowhere.
  std::weak_ptr<bool> alive = m_alive;
  m_port->setChannelHandler(
      QString::fromLatin1(runner::kHostChannel),
      [this, alive](const QString& method, const QVariant& arg, int) -> QCoro::Task<runner::Reply> {
        if (alive.lock()) handle(method, arg);
        co_return QVariant();
      });
}

// Throws both when there is no port and when the runner answers with an error, so callers need one
// catch for either. The name is taken by value because the coroutine may outlive the caller's
// string.
QCoro::Task<QVariant> RelativeMouseHost::invoke(QString method) {
  if (!m_port) throw std::runtime_error("no runner hosts this window");
  const runner::Reply reply =
      co_await m_port->invokeChannel(QString::fromLatin1(runner::kHostChannel), method, QVariant());
  if (!reply) throw std::runtime_error((reply.error().code + ": " + reply.error().message).toStdString());
  co_return *reply;
}

void RelativeMouseHost::handle(const QString& method, const QVariant& arg) {
  if (method != QLatin1String("onMouseDelta")) return;
  const QVariantMap map = arg.toMap();
  const QVariant dx = map.value(QStringLiteral("dx")), dy = map.value(QStringLiteral("dy"));
  // Only true integer types count; a text or a floating point number that could be converted makes
  // the whole delta be ignored.
  auto integer = [](const QVariant& v) {
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
           v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong;
  };
  if (!integer(dx) || !integer(dy)) return;
  if (nativeActiveModel) nativeActiveModel->onNativeDelta(dx.toInt(), dy.toInt());
}

// ---- the session's model -----------------------------------------------------

RelativeMouseModel::RelativeMouseModel(WindowContext& ctx, QProperty<bool>& enabled, Session session,
                                       QObject* parent)
    : QObject(parent),
      m_ctx(ctx),
      m_host(RelativeMouseHost::of(ctx)),
      m_enabled(enabled),
      m_session(std::move(session)) {}

// Clears the host's pointer so that no delta reaches a dead model. Telling the peer and releasing
// the runner's capture is the work of dispose(), which has to come before.
RelativeMouseModel::~RelativeMouseModel() {
  m_flushTimer.cancel();
  m_retryTimer.cancel();
  if (m_host.nativeActiveModel == this) m_host.nativeActiveModel = nullptr;
}

void RelativeMouseModel::fireAndLog(QCoro::Task<void> task) {
  detach(std::move(task));
}

bool RelativeMouseModel::holdsCapture() const {
  return m_host.nativeActiveModel == this;
}

// An unknown version counts as unsupported, while an unknown platform does not rule the peer out.
bool RelativeMouseModel::isSupported() const {
  const std::optional<QString> platform = m_session.peerPlatform ? m_session.peerPlatform() : std::nullopt;
  if (platform == QLatin1String("Linux")) return false;
  const QString version = m_session.peerVersion ? m_session.peerVersion() : QString();
  return !version.isEmpty() && common::versionCmp(m_ctx, version, QStringLiteral("1.4.5")) >= 0;
}

void RelativeMouseModel::setPointerInside(bool inside) {
  if (m_session.setPointerInside) m_session.setPointerInside(inside);
}

// Answers whether the message went out. The markers for on and off pass disableRelativeOnError as
// false, so a failure while switching does not call switchOff() again; the off marker also
// bypasses the keyboard permission, since the peer must hear of it even after the permission was
// withdrawn.
QCoro::Task<bool> RelativeMouseModel::sendMessage(Message message, bool bypassKeyboardPerm,
                                                  bool disableRelativeOnError) {
  if (!bypassKeyboardPerm && !keyboardPerm()) co_return false;
  if (isCamera() || !m_session.sendMouse || !m_session.decorate) co_return false;
  try {
    co_await m_session.sendMouse(m_session.decorate(message));
    co_return true;
  } catch (const std::exception& e) {
    log("Error sending mouse message: " + errorText(e));
  }
  if (disableRelativeOnError && enabled()) switchOff(true);
  co_return false;
}

bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (m_disposed) return false;
  if (!on) {
    // A switch-off also voids a switch-on still waiting for the runner.
    ++enableRequestSeq;
    switchOff(false);
    return true;
  }
  if (!keyboardPerm() || isCamera()) return false;
  if (!imageSize) {
    if (m_session.toast) m_session.toast(QStringLiteral("rel-mouse-not-ready-tip"), false);
    return false;
  }
  if (!isSupported()) {
    if (m_session.toast) m_session.toast(QStringLiteral("rel-mouse-not-supported-peer-tip"), false);
    return false;
  }
  // True from here means only that the request is under way: the mode goes on when the runner
  // grants the capture and this number is still the newest.
  const int seq = ++enableRequestSeq;
  fireAndLog(requestCapture(seq));
  return true;
}

QCoro::Task<void> RelativeMouseModel::requestCapture(int seq) {
  // Granted only while this model lives (the runner's answer knows no scope).
  const bool granted = co_await enableNative();
  if (!granted) co_return;
  if (seq == enableRequestSeq && !m_disposed) {
    completeSwitchOn();
    co_return;
  }
  // The answer came after the user changed their mind: give the capture back.
  co_await disableNative();
}

QCoro::Task<bool> RelativeMouseModel::enableNative() {
  m_host.initHostChannel();
  if (m_host.nativeActiveModel && m_host.nativeActiveModel != this) {
    log(QStringLiteral("Another model already has native relative mouse mode active"));
    co_return false;
  }
  // The model may be destroyed during the call, so the guard and the host pointer live in the
  // coroutine's frame, and `self` is tested before a member is touched again.
  QPointer<RelativeMouseModel> self(this);
  RelativeMouseHost* host = &m_host;
  try {
    const QVariant answer = co_await host->invoke(QStringLiteral("enableNativeRelativeMouseMode"));
    // Anything but a real boolean true counts as a refusal.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool()) co_return false;
    if (!self) {
      // The session went while the runner started: nobody may keep the capture.
      co_await host->invoke(QStringLiteral("disableNativeRelativeMouseMode"));
      co_return false;
    }
    m_host.nativeActiveModel = this;
    co_return true;
  } catch (const std::exception& e) {
    log("Failed to enable native relative mouse mode: " + errorText(e));
  }
  co_return false;
}

QCoro::Task<void> RelativeMouseModel::disableNative() {
  if (!m_host.channelReady() || m_host.nativeActiveModel != this) co_return;
  RelativeMouseHost* host = &m_host;
  // Kept for comparison only and never dereferenced, as the model may be gone when the runner
  // answers. Until then the host still names it as holder, so another model's request is refused.
  RelativeMouseModel* me = this;
  try {
    co_await host->invoke(QStringLiteral("disableNativeRelativeMouseMode"));
  } catch (const std::exception& e) {
    log("Failed to disable native relative mouse mode: " + errorText(e));
  }
  if (host->nativeActiveModel == me) host->nativeActiveModel = nullptr;
}

void RelativeMouseModel::completeSwitchOn() {
  m_enabled = true;
  if (m_session.toast) m_session.toast(QStringLiteral("rel-mouse-exit-{Cmd+G}-tip"), true);
  // The marker travels as a motion of 0, 0, so the mode changes without moving the peer's cursor.
  Message on{{QStringLiteral("relative_mouse_mode"), QStringLiteral("1")},
             {QStringLiteral("type"), QStringLiteral("move_relative")},
             {QStringLiteral("x"), QStringLiteral("0")},
             {QStringLiteral("y"), QStringLiteral("0")}};
  m_scope.start(
      [this, on = std::move(on)]() -> QCoro::Task<void> {
        try {
          co_await sendMessage(on, false, false);
        } catch (const std::exception& e) {
          log("Failed to send enable marker: " + errorText(e));
        }
      },
      "RelativeMouse", "the enable marker");
}

// `cleanUp` sets the order: with it the state is already cleared when the flag drops, without it
// those who watch the flag are told first. The callback comes last in both cases, when the flag
// and the state agree.
void RelativeMouseModel::switchOff(bool cleanUp) {
  m_scope.start(
      [&] {
        return sendMessage({{QStringLiteral("relative_mouse_mode"), QStringLiteral("0")}}, true, false);
      },
      "RelativeMouse", "a mouse message");
  fireAndLog(disableNative());
  if (cleanUp) {
    resetState();
    m_enabled = false;
  } else {
    m_enabled = false;
    resetState();
  }
  if (onDisabled) onDisabled();
}

void RelativeMouseModel::resetState() {
  m_flushTimer.cancel();
  // Motion still waiting for the flush is sent, not dropped, and the sums are zeroed so that it
  // cannot go out twice.
  if (pendingDx != 0 || pendingDy != 0) {
    const Message rest = motion(pendingDx, pendingDy);
    pendingDx = pendingDy = 0;
    m_scope.start([&] { return sendMessage(rest, false, false); }, "RelativeMouse", "a mouse message");
  }
  accumulator.reset();
  lockCenterLocal.reset();
  lockCenterScreen.reset();
  regionTopLeftGlobal.reset();
  lastLocalPosition.reset();
  skipNextDelta = false;
  setPointerInside(false);
}

void RelativeMouseModel::toggleRelativeMouseMode() {
  const QDateTime now = m_ctx.clock().now();
  // The time is recorded only for accepted toggles: with calls at 0, 100 and 160 ms, the second is
  // ignored and the third passes, being 160 ms after the first.
  if (m_lastToggleAt && m_lastToggleAt->msecsTo(now) < kToggleGap.count()) return;
  m_lastToggleAt = now;
  setRelativeMouseMode(!enabled());
}

void RelativeMouseModel::onNativeDelta(int dx, int dy) {
  if (!enabled()) return;
  m_scope.start([&] { return sendMessage(motion(dx, dy)); }, "RelativeMouse", "a mouse message");
}

// Only Command with G on a fresh key-down leaves the mode; the two unnamed flags do not matter.
// With the mode off the answer is false, so the key goes its usual way.
bool RelativeMouseModel::handleExitShortcut(bool, bool command, bool, bool keyDown, int key) {
  if (!keyboardPerm() || isCamera() || !enabled()) return false;
  if (!keyDown || (key != Qt::Key_G && key != 103) || !command) return false;
  setRelativeMouseMode(false);
  return true;
}

bool RelativeMouseModel::handleKeyEvent(const native::KeyEvent& event, bool alt, bool command, bool ctrl) {
  return handleExitShortcut(alt, command, ctrl, event.kind == native::KeyEventKind::down,
                            event.logicalKey.key);
}

bool RelativeMouseModel::handleRawKeyEvent(const native::RawKeyEvent& event) {
  return handleExitShortcut(event.data.alt, event.data.meta, event.data.ctrl, event.down && !event.repeat,
                            event.data.logicalKey.key);
}

void RelativeMouseModel::exitWithKeyRelease() {
  if (!enabled()) return;
  // Both sides of each modifier are released at the peer, whichever is held, so that none stays
  // pressed there after the mode ends.
  for (const char* name :
       {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
    if (m_session.releaseKey) m_session.releaseKey(QLatin1String(name));
  if (m_session.resetModifiers) m_session.resetModifiers();
  setRelativeMouseMode(false);
}

bool RelativeMouseModel::handleLocalPosition(QPointF position) {
  if (!enabled()) return false;
  if (m_session.regionTopLeft)
    if (const std::optional<QPointF> topLeft = m_session.regionTopLeft()) regionTopLeftGlobal = *topLeft;
  // With the native capture, motion arrives through onNativeDelta(); using the positions too would
  // count it twice. The event is still reported as handled.
  if (holdsCapture()) return true;
  const QPointF local = position - regionTopLeftGlobal.value_or(QPointF());
  ensurePointerLockEngaged();
  // Engaging the lock can fail and switch the mode off, so the flag is read again.
  if (!enabled()) return true;
  // The first position after a warp shows the program's own jump, not the user's hand: from x =
  // 790 back to 400 would go out as -390. It only becomes the new starting point.
  if (skipNextDelta) {
    skipNextDelta = false;
    lastLocalPosition = local;
    return true;
  }
  const std::optional<QPointF> previous = lastLocalPosition;
  lastLocalPosition = local;
  if (previous && local != *previous)
    sendRelativeMouseMove(local.x() - previous->x(), local.y() - previous->y());
  return true;
}

void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!enabled()) return;
  // Has to come before the recentring, which gives up while the pointer counts as outside.
  setPointerInside(true);
  if (lockCenterLocal && lockCenterScreen) return;
  try {
    if (computeCenter()) recenterMouse();
  } catch (const std::exception& e) {
    log("updatePointerLockCenter failed: " + errorText(e) + "\n");
    if (enabled()) switchOff(true);
  }
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const std::optional<QPoint> delta = accumulator.add(dx, dy);
  if (!delta) return;
  // Moves within one flush delay are added up: 3, 4 and 2 pixels within 16 ms leave as a single
  // message of 9. A running timer is not restarted, so steady motion cannot put the flush off.
  pendingDx += delta->x();
  pendingDy += delta->y();
  if (m_flushTimer.active()) return;
  m_flushTimer = m_scope.singleShot(kFlushDelay, [this] {
    m_scope.start([this] { return flush(); }, "RelativeMouse", "sending the motion");
  });
}

QCoro::Task<void> RelativeMouseModel::flush() {
  if (pendingDx == 0 && pendingDy == 0) co_return;
  const Message message = motion(pendingDx, pendingDy);
  // Emptied before the wait, so motion that arrives while this message is on its way starts a new
  // sum and is not wiped afterwards.
  pendingDx = pendingDy = 0;
  const bool sent = co_await sendMessage(message);
  if (!sent || !lastLocalPosition || !imageSize) co_return;
  const double w = imageSize->width(), h = imageSize->height();
  // The margin is a tenth of the shorter side, held between 20 and 100: an image of 1280 x 720
  // gives 72, one of 4000 x 3000 gives 100. Warping back inside it keeps the cursor from being
  // stopped by a border, where motion would end.
  const double threshold = std::clamp(std::min(w, h) * 0.1, 20.0, 100.0);
  const QPointF p = *lastLocalPosition;
  if (p.x() < threshold || p.x() > w - threshold || p.y() < threshold || p.y() > h - threshold)
    recenterMouse();
}

void RelativeMouseModel::recenterMouse() {
  // Stays set through the retries as well, so a flush in between cannot start a second series.
  if (recentering) return;
  recentering = true;
  if (!enabled() || !(m_session.getPointerInside && m_session.getPointerInside()) || !lockCenterScreen) {
    endRecenter();
    return;
  }
  recenterAttempt(1);
}

void RelativeMouseModel::recenterAttempt(int attempt) {
  // Checked anew at each attempt, since the pointer may have left or the mode ended during the
  // retry delay.
  if (!enabled() || !(m_session.getPointerInside && m_session.getPointerInside()) || !lockCenterScreen) {
    endRecenter();
    return;
  }
  bool moved = false;
  try {
    moved =
        m_session.setCursorPosition && m_session.setCursorPosition(static_cast<int>(lockCenterScreen->x()),
                                                                   static_cast<int>(lockCenterScreen->y()));
  } catch (const std::exception& e) {
    log("Unexpected error in _recenterMouse: " + errorText(e) + "\n");
    endRecenter();
    return;
  }
  if (moved) {
    skipNextDelta = true;
    endRecenter();
    return;
  }
  // Tries follow at 0, 100 and 200 ms; after the third failure the mode is switched off and the
  // user told.
  if (attempt < kWarpAttempts) {
    m_retryTimer = m_scope.singleShot(kRetryDelay, [this, attempt] { recenterAttempt(attempt + 1); });
    return;
  }
  endRecenter();
  switchOff(true);
  if (m_session.toast) m_session.toast(QStringLiteral("rel-mouse-lock-failed-tip"), false);
}

// False means there is no usable centre, and that the mode, if it was on, has been switched off;
// callers must not recentre then.
bool RelativeMouseModel::computeCenter() {
  auto off = [this] {
    if (enabled()) switchOff(true);
    return false;
  };
  const std::optional<WindowGeometry> geometry =
      m_session.windowGeometry ? m_session.windowGeometry() : std::nullopt;
  if (!geometry) return off();
  if (geometry->frame.width() <= 0 || geometry->frame.height() <= 0 || !imageSize) return off();
  lockCenterLocal = QPointF(imageSize->width() / 2, imageSize->height() / 2);
  if (!geometry->viewHeight) {
    log(QStringLiteral("No view available for coordinate calculation"));
    return off();
  }
  if (regionTopLeftGlobal && geometry->devicePixelRatio > 0) {
    const QPointF p = *regionTopLeftGlobal + *lockCenterLocal;
    // What the frame has beyond the view is taken as the title bar. With a frame 800 high at (100,
    // 100) and a view of 1544 at ratio 2, that is 800 - 772 = 28. A region at (0, 50) with an
    // image of 1000 x 600 then has its centre at (600, 478) on the screen.
    const double titleBar = geometry->frame.height() - *geometry->viewHeight / geometry->devicePixelRatio;
    lockCenterScreen = QPointF(geometry->frame.left() + p.x(), geometry->frame.top() + titleBar + p.y());
  } else {
    lockCenterScreen = geometry->frame.center();
  }
  return true;
}

void RelativeMouseModel::updatePointerLockCenter() {
  try {
    computeCenter();
  } catch (const std::exception&) {
    if (enabled()) {
      switchOff(true);
    } else {
      lockCenterLocal.reset();
      lockCenterScreen.reset();
    }
  }
}

void RelativeMouseModel::updateImageWidgetSize(QSizeF size) {
  imageSize = size;
  // Only the local centre can be had from the size; the one on the screen needs the window's
  // geometry and is left to computeCenter().
  if (enabled()) lockCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

void RelativeMouseModel::updatePointerPresence(bool inside) {
  if (!enabled()) return;
  setPointerInside(inside);
  // A captured pointer needs no warping, so the centre is worked out only without the capture.
  if (inside && !holdsCapture() && computeCenter()) recenterMouse();
}

void RelativeMouseModel::onWindowFocus() {
  if (!enabled()) return;
  if (holdsCapture()) {
    setPointerInside(false);
    return;
  }
  if (!imageSize) {
    switchOff(true);
    return;
  }
  // Marked as outside until a position or a presence event says otherwise, so gaining focus alone
  // does not pull the cursor to the centre.
  setPointerInside(false);
  updatePointerLockCenter();
}

void RelativeMouseModel::onWindowBlur() {
  // This also stops retries under way, which check the flag, so the cursor is not warped while the
  // user works in another window.
  if (enabled()) setPointerInside(false);
}

void RelativeMouseModel::sendRelativeMouseButton(const MouseEventMap& event) {
  if (!enabled()) return;
  ensurePointerLockEngaged();
  // Event types other than these two leave the text empty and are dropped below, as are buttons
  // without a name.
  QString type;
  if (event.type == QLatin1String("mousedown")) type = QStringLiteral("down");
  if (event.type == QLatin1String("mouseup")) type = QStringLiteral("up");
  const QString button = buttonNameOf(event.buttons.value_or(0));
  if (type.isEmpty() || button.isEmpty()) return;
  m_scope.start(
      [&] {
        return sendMessage({{QStringLiteral("type"), type}, {QStringLiteral("buttons"), button}});
      },
      "RelativeMouse", "a mouse message");
}

void RelativeMouseModel::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  // Voids a switch-on still waiting for the runner: its answer then finds an older number and
  // gives the capture back.
  ++enableRequestSeq;
  m_scope.start(
      [&] {
        return sendMessage({{QStringLiteral("relative_mouse_mode"), QStringLiteral("0")}}, true, false);
      },
      "RelativeMouse", "a mouse message");
  fireAndLog(disableNative());
  resetState();
  m_retryTimer.cancel();
  imageSize.reset();
  m_lastToggleAt.reset();
  m_enabled = false;
  if (onDisabled) {
    onDisabled();
    // Dropped after its last call, so nothing it captured is held or called once the model is
    // disposed.
    onDisabled = nullptr;
  }
}

std::unique_ptr<RelativeMouseModel> makeRelativeMouseModel(InputModel& input) {
  // The callbacks check this guard instead of holding a plain reference, so after the input model
  // is gone they give neutral answers, and sending throws, which sendMessage() catches. Only
  // `input.parent` must be set now, as its context is read at once.
  QPointer<InputModel> in(&input);
  FFI* ffi = input.parent.data();
  WindowContext& ctx = ffi->context();
  const QUuid sessionId = input.sessionId;
  RelativeMouseModel::Session s;
  s.keyboardPerm = [in] { return in && in->keyboardPerm(); };
  s.isViewCamera = [in] { return in && in->parent && in->parent->connType == ConnType::viewCamera; };
  s.peerVersion = [in] { return in ? in->peerVersion() : QString(); };
  s.peerPlatform = [in]() -> std::optional<QString> { return in ? in->peerPlatform() : std::nullopt; };
  s.decorate = [in](const RelativeMouseModel::Message& m) { return in ? toJson(m, *in) : QString(); };
  s.sendMouse = [in, sessionId](QString json) -> QCoro::Task<void> {
    if (!in || !in->parent) throw std::runtime_error("the session is gone");
    co_await in->parent->bind().sessionSendMouse(sessionId, json);
  };
  s.releaseKey = [in, sessionId](QString name) {
    if (!in || !in->parent) return;
    in->parent->scope().start(
        [&] {
          return in->parent->bind().sessionInputKey(sessionId, name, false, false, false, false, false,
                                                    false);
        },
        "RelativeMouse", "releasing a key");
  };
  s.resetModifiers = [in] {
    if (in) in->resetModifiers();
  };
  s.getPointerInside = [in] { return in && in->pointerInsideImage; };
  s.setPointerInside = [in](bool inside) {
    if (in) in->pointerInsideImage = inside;
  };
  s.regionTopLeft = [in]() -> std::optional<QPointF> {
    if (!in || !in->viewOrigin) return std::nullopt;
    return in->viewOrigin();
  };
  WindowContext* c = &ctx;
  s.toast = [c](QString key, bool centred) {
    common::showToast(*c, common::translate(*c, key), centred ? 0 : 0.8);
  };
  s.setCursorPosition = [in](int x, int y) {
    return in && in->parent && in->parent->bind().mainSetCursorPosition(x, y);
  };
  s.windowGeometry = [c]() -> std::optional<RelativeMouseModel::WindowGeometry> {
    runner::WindowPort* port = RelativeMouseHost::of(*c).port();
    if (!port || c->windowId() < 0) return std::nullopt;
    const auto frame = port->frameOf(port->windowId());
    RelativeMouseModel::WindowGeometry g;
    if (frame) g.frame = QRectF(*frame);
    if (const auto view = common::contentMetrics(*port)) {
      g.devicePixelRatio = view->devicePixelRatio;
      // Stored in physical pixels; computeCenter() divides by the ratio again. Without metrics the
      // height stays unset, which computeCenter() treats as a failure.
      g.viewHeight = view->height * g.devicePixelRatio;
    }
    return g;
  };
  // The model works on the input's own flag by reference, so the input has to outlive it.
  auto model = std::make_unique<RelativeMouseModel>(ctx, input.relativeMouseMode, std::move(s));
  model->onDisabled = [in] {
    if (in && in->cancelPointerLockCenterDebounce) in->cancelPointerLockCenterDebounce();
  };
  return model;
}

}  // namespace app::models
