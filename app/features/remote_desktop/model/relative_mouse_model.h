// Relative mouse mode of one session: the peer gets mouse motion as deltas
// ("move_relative") and buttons without positions. The runner captures the
// local mouse for the window and reports each motion as a delta over its host
// channel ("onMouseDelta"); only one session of a window can hold that capture.
// A session that is on without it turns local motion into deltas itself and
// warps the cursor back to the image's centre. Command+G leaves the mode.
//
// Use: installSessionInput gives every session's InputModel one; the toolbar,
// the shortcut action and the core's events go through the InputModel's
// relative-mouse operations, the image view reports its size there
// (updateImageWidgetSize). RelativeMouseHost is the window's side.
#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QProperty>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"
#include "features/remote_desktop/model/input_model.h"

namespace runner {
class WindowPort;
}

namespace app::models {

class RelativeMouseModel;

// The carried fractions of the warping path's motion.
struct RelativeMouseAccumulator {
  double x = 0;
  double y = 0;
  // The whole pixels gathered so far, each within ±10000; none while both are 0.
  std::optional<QPoint> add(double dx, double dy);
  void reset() { x = y = 0; }
};

// The window's link to the runner's mouse capture: one per window.
class RelativeMouseHost {
 public:
  RelativeMouseHost(WindowContext& ctx, runner::WindowPort* port) : m_ctx(ctx), m_port(port) {}
  ~RelativeMouseHost();
  // The window's own, made on first use over the window's port to the runner.
  static RelativeMouseHost& of(WindowContext& ctx);

  // A window whose runner is not its context's own (tests); before any session uses it.
  static RelativeMouseHost& install(WindowContext& ctx, runner::WindowPort* port);
  // Starts taking the runner's calls; once.
  void initHostChannel();
  bool channelReady() const { return m_ready; }
  QCoro::Task<QVariant> invoke(QString method);
  // The runner's call to this window.
  void handle(const QString& method, const QVariant& arg);
  runner::WindowPort* port() const { return m_port; }

  // The one model that holds the runner's capture.
  RelativeMouseModel* nativeActiveModel = nullptr;

 private:
  WindowContext& m_ctx;
  runner::WindowPort* m_port;
  bool m_ready = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class RelativeMouseModel : public QObject, public RelativeMouseHooks {
  Q_OBJECT
 public:
  // A mouse message before the held modifiers are added, in member order.
  using Message = std::vector<std::pair<QString, QString>>;
  // Where the window lies, for the cursor's place on the screen.
  struct WindowGeometry {
    QRectF frame;
    // The window's view in physical pixels; none without a view.
    std::optional<double> viewHeight;
    double devicePixelRatio = 1;
  };
  // What the session gives the mode.
  struct Session {
    std::function<bool()> keyboardPerm;
    std::function<bool()> isViewCamera;
    std::function<QString()> peerVersion;
    std::function<std::optional<QString>()> peerPlatform;
    // The message as JSON text, with the held modifiers.
    std::function<QString(const Message&)> decorate;
    // session_send_mouse; throws when the core refuses.
    std::function<QCoro::Task<void>(QString json)> sendMouse;
    // A key release of `name` (session_input_key).
    std::function<void(QString name)> releaseKey;
    std::function<void()> resetModifiers;
    std::function<bool()> getPointerInside;
    std::function<void(bool)> setPointerInside;
    // The top-left of the image in the window.
    std::function<std::optional<QPointF>()> regionTopLeft;
    // A translation key shown as a toast, centred or low.
    std::function<void(QString key, bool centred)> toast;
    // main_set_cursor_position.
    std::function<bool(int x, int y)> setCursorPosition;
    // None without a window id.
    std::function<std::optional<WindowGeometry>()> windowGeometry;
  };

  RelativeMouseModel(WindowContext& ctx, QProperty<bool>& enabled, Session session,
                     QObject* parent = nullptr);
  ~RelativeMouseModel() override;

  // The toolbar's switch: false when refused at once; switching on completes
  // when the runner answers.
  bool setRelativeMouseMode(bool on);
  // Ignored within 150 ms of the last accepted toggle.
  void toggleRelativeMouseMode();
  bool isSupported() const override;
  // What the session gave; the page (and tests) may replace a part.
  Session& session() { return m_session; }
  bool enabled() const { return m_enabled.value(); }
  bool holdsCapture() const;
  // Runs after every switch-off.
  std::function<void()> onDisabled;

  // ---- RelativeMouseHooks
  bool handleKeyEvent(const native::KeyEvent& event, bool alt, bool command, bool ctrl) override;
  bool handleRawKeyEvent(const native::RawKeyEvent& event) override;
  bool handleLocalPosition(QPointF position) override;
  void sendRelativeMouseButton(const MouseEventMap& event) override;
  void updatePointerPresence(bool inside) override;
  void onWindowFocus() override;
  void onWindowBlur() override;
  bool setEnabled(bool on) override { return setRelativeMouseMode(on); }
  void toggle() override { toggleRelativeMouseMode(); }
  void exitWithKeyRelease() override;
  void updatePointerLockCenter() override;
  void updateImageWidgetSize(QSizeF size) override;
  void dispose() override;

  void sendRelativeMouseMove(double dx, double dy);
  // A delta from the runner's capture.
  void onNativeDelta(int dx, int dy);

  // ---- state, for the page and tests
  RelativeMouseAccumulator accumulator;
  std::optional<QPointF> lockCenterLocal;
  std::optional<QPointF> lockCenterScreen;
  std::optional<QPointF> regionTopLeftGlobal;
  std::optional<QPointF> lastLocalPosition;
  std::optional<QSizeF> imageSize;
  bool recentering = false;
  bool skipNextDelta = false;
  int enableRequestSeq = 0;
  int pendingDx = 0;
  int pendingDy = 0;

 private:
  QCoro::Task<bool> sendMessage(Message message, bool bypassKeyboardPerm = false,
                                bool disableRelativeOnError = true);
  QCoro::Task<void> requestCapture(int seq);
  QCoro::Task<bool> enableNative();
  QCoro::Task<void> disableNative();
  QCoro::Task<void> flush();
  void completeSwitchOn();
  void switchOff(bool cleanUp);
  void resetState();
  void ensurePointerLockEngaged();
  bool computeCenter();
  void recenterMouse();
  void recenterAttempt(int attempt);
  void endRecenter() { recentering = false; }
  bool handleExitShortcut(bool alt, bool command, bool ctrl, bool keyDown, int key);
  bool keyboardPerm() const { return m_session.keyboardPerm && m_session.keyboardPerm(); }
  bool isCamera() const { return m_session.isViewCamera && m_session.isViewCamera(); }
  void setPointerInside(bool inside);
  void fireAndLog(QCoro::Task<void> task);

  WindowContext& m_ctx;
  RelativeMouseHost& m_host;
  QProperty<bool>& m_enabled;
  Session m_session;
  Timer m_flushTimer;
  Timer m_retryTimer;
  std::optional<QDateTime> m_lastToggleAt;
  bool m_disposed = false;
  CallScope m_scope{m_ctx};
};

// The session's model, bound to its input model and its core.
std::unique_ptr<RelativeMouseModel> makeRelativeMouseModel(InputModel& input);

}  // namespace app::models
