/*
 * Works out the window frame that holds the remote display at the canvas scale plus chrome and
 * decoration, and applies it on request. The constructor fills the platform callbacks the caller
 * left empty, and the window, its screen and the canvas are read through them. The menu check and
 * the action both refresh the stored screen, then share one calculation. The check treats a
 * full-screen window as if it had already left that mode, while the action leaves it, waits and
 * measures again.
 */
#include "features/remote_desktop/view/screen_adjustor.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/display_menu.h"
#include "kit/translate.h"
#include "kit/widgets/popup_menu.h"
#include "session/model.h"
#include "session/peer_states.h"

namespace app::desktop::widgets {

namespace {

constexpr double kMinWindow = 300;
// A frame may measure up to 0.1 less than its content, which absorbs small rounding differences; a
// larger shortfall means the two sizes do not belong together.
constexpr double kDecorationTolerance = -0.1;
// doAdjustWindow measures the window again after this pause, as leaving full screen may not finish
// at once.
constexpr auto kLeaveFullscreenWait = std::chrono::milliseconds(700);

}  // namespace

std::optional<QRectF> adjustedWindowFrame(QSizeF view, QRectF frame, const AdjustPlatform::Canvas& canvas,
                                          QRectF usable) {
  // Decoration is what the frame has beyond the content. For a 1000x700 view in a 1002x730 frame
  // at (100, 100) it is 2x30; a 1280x720 display at scale 1 with chrome 2 and 30 then needs
  // 1284x780, and centring puts it at (-41, 75).
  const double extraW = frame.width() - view.width();
  const double extraH = frame.height() - view.height();
  const double w = canvas.displayWidth * canvas.scale + canvas.across + extraW;
  const double h = canvas.displayHeight * canvas.scale + canvas.down + extraH;
  double left = frame.left() + (frame.width() - w) / 2;
  double top = frame.top() + (frame.height() - h) / 2;
  if (extraW < kDecorationTolerance || extraH < kDecorationTolerance) return std::nullopt;
  if (w < kMinWindow || h < kMinWindow) return std::nullopt;
  if (w > usable.width() || h > usable.height()) return std::nullopt;
  // The size check above guarantees a fit, so pulling the frame back from the right or bottom
  // cannot push it past the left or top. With a usable area starting at (0, 25), the example's
  // (-41, 75) becomes (0, 75).
  left = std::max(left, usable.left());
  top = std::max(top, usable.top());
  if (left + w > usable.right()) left = usable.right() - w;
  if (top + h > usable.bottom()) top = usable.bottom() - h;
  return QRectF(left, top, w, h);
}

ScreenAdjustor::ScreenAdjustor(models::FFI& ffi, QWidget* window, std::function<void()> exitFullscreen,
                               AdjustPlatform platform)
    : m_ffi(&ffi),
      m_platform(std::move(platform)),
      m_exitFullscreen(std::move(exitFullscreen)),
      m_scope(ffi.context()) {
  // The defaults below keep these raw pointers, so the context and the host must outlive the
  // adjustor; the widget is held weakly and may go first.
  WindowContext* ctx = &ffi.context();
  QPointer<QWidget> widget(window);
  runner::WindowPort* host = ctx->host();
  const int id = ctx->stateGlobal().windowId;
  // The window's content: the host's, else the top-level window of `window`.
  auto top = [widget]() -> QWidget* { return widget ? widget->window() : nullptr; };
  auto& p = m_platform;
  if (!p.viewSize)
    p.viewSize = [host, top]() -> std::optional<QSizeF> {
      if (host && host->content()) return QSizeF(host->content()->size());
      if (QWidget* w = top()) return QSizeF(w->size());
      return std::nullopt;
    };
  if (!p.frame)
    p.frame = [host, id, top]() -> std::optional<QRectF> {
      if (host) {
        auto frame = host->frameOf(id);
        if (frame) return QRectF(*frame);
      }
      if (QWidget* w = top()) return QRectF(w->geometry());
      return std::nullopt;
    };
  if (!p.setFrame)
    p.setFrame = [host, id, top](const QRectF& r) {
      // With a host its answer is final: the widget is not tried when the host refuses.
      if (host) return static_cast<bool>(host->setFrame(id, r.toRect()));
      if (QWidget* w = top()) {
        w->setGeometry(r.toRect());
        return true;
      }
      return false;
    };
  if (!p.isMaximized)
    p.isMaximized = [host, id, top]() -> std::optional<bool> {
      if (host) {
        auto max = host->isMaximized(id);
        if (max) return *max;
      }
      if (QWidget* w = top()) return w->isMaximized();
      return std::nullopt;
    };
  if (!p.isFullscreen) p.isFullscreen = [ctx] { return ctx->stateGlobal().fullscreen.value(); };
  // Copies the frame callback, so frame must be filled before this; a replaced one is then used
  // here too.
  if (!p.screen)
    p.screen = [frame = p.frame, top]() -> std::optional<AdjustScreen> {
      QScreen* screen = nullptr;
      // The screen under the window's centre wins, so a window spanning two screens belongs to the
      // one holding its middle.
      if (const auto f = frame()) screen = QGuiApplication::screenAt(f->center().toPoint());
      if (!screen && top()) screen = top()->screen();
      if (!screen) throw std::runtime_error("the window is on no screen");
      return AdjustScreen{QRectF(screen->geometry()), QRectF(screen->availableGeometry()),
                          screen->devicePixelRatio()};
    };
  if (!p.workArea)
    p.workArea = [host]() -> QCoro::Task<QVariant> {
      if (!host) throw std::runtime_error("no runner hosts this window");
      const runner::Reply reply = co_await host->invokeChannel(
          QString::fromLatin1(runner::kHostChannel), QStringLiteral("getMacOSWorkAreaSize"), QVariant());
      if (!reply) throw std::runtime_error(reply.error().message.toStdString());
      co_return *reply;
    };
  if (!p.remoteCount)
    p.remoteCount = [ctx] {
      auto* count = models::RemoteCountState::find(ctx->container());
      // A missing count is taken as one tab, which lets the menu check go on.
      return count ? count->value() : 1;
    };
  if (!p.canvas) {
    QPointer<models::FFI> guard(&ffi);
    p.canvas = [guard] {
      AdjustPlatform::Canvas c;
      auto* picture = guard ? dynamic_cast<models::SessionPicture*>(&guard->picture()) : nullptr;
      // Without a session or a picture of this kind the struct's defaults stand: 1080x720 at scale
      // 1.
      if (!picture) return c;
      const models::CanvasModel& canvas = picture->canvas();
      c.displayWidth = canvas.getDisplayWidth();
      c.displayHeight = canvas.getDisplayHeight();
      c.scale = canvas.scale;
      c.across = canvas.leftToEdge() + canvas.rightToEdge();
      c.down = canvas.topToEdge() + canvas.bottomToEdge();
      return c;
    };
  }
}

void ScreenAdjustor::updateScreen() {
  try {
    // A failure clears the screen instead of keeping the previous one, so callers that test
    // m_screen stop rather than fit to stale data.
    m_screen = m_platform.screen();
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote()
        << QStringLiteral("Failed to get current window screen: ") + QString::fromUtf8(e.what());
    m_screen.reset();
  }
}

std::optional<bool> ScreenAdjustor::isWindowMaximized() {
  return m_platform.isMaximized();
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::effectiveScreenFrame(bool forMenu) {
  if (!m_screen) co_return std::nullopt;
  QRectF area = m_screen->visibleFrame;
  if (forMenu && m_platform.isFullscreen()) {
    // In full screen the visible frame is the whole screen: ask what it will be once left.
    QVariant answer;
    try {
      // The runner's answer knows no scope: the caller's scopes end this wait.
      answer = co_await models::cancellable(m_platform.workArea());
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    const QVariantList size = answer.toList();
    // Exactly a width and a height are expected; another shape or a value that is no number gives
    // no frame, and the menu entry is left out.
    if (size.size() != 2) co_return std::nullopt;
    bool okW = false, okH = false;
    const double w = size[0].toDouble(&okW), h = size[1].toDouble(&okH);
    if (!okW || !okH) co_return std::nullopt;
    // Only the size shrinks, the origin stays: a 1920x1080 area at (0, 0) and an answer of
    // 1920x1055 give 1920x1055 at (0, 0).
    area.setWidth(std::min(area.width(), w));
    area.setHeight(std::min(area.height(), h));
  }
  co_return area;
}

QCoro::Task<std::optional<QRectF>> ScreenAdjustor::adjustedFrame(QSizeF view, bool forMenu) {
  if (!m_screen) co_return std::nullopt;
  const std::optional<QRectF> frame = m_platform.frame();
  if (!frame) {
    qCWarning(lcRemoteDesktop).noquote()
        << QStringLiteral("Failed to get frame of window %1, it may be hidden")
               .arg(m_ffi ? m_ffi->context().stateGlobal().windowId : -1);
    co_return std::nullopt;
  }
  AdjustPlatform::Canvas canvas = m_platform.canvas();
  if (forMenu && m_platform.isFullscreen()) {
    // The chrome the window will have once it left full screen.
    canvas.across = 2;
    canvas.down = 30;
  }
  const std::optional<QRectF> usable = co_await effectiveScreenFrame(forMenu);
  if (!usable) co_return std::nullopt;
  co_return adjustedWindowFrame(view, *frame, canvas, *usable);
}

QCoro::Task<bool> ScreenAdjustor::isWindowCanBeAdjusted() {
  return m_scope.run([this]() -> QCoro::Task<bool> {
    if (!m_ffi) co_return false;
    const std::optional<QSizeF> view = m_platform.viewSize();
    if (!view) co_return false;
    const QString style = (co_await m_ffi->bind().sessionGetViewStyle(m_ffi->sessionId)).value_or(QString());
    // The session may have gone during the wait, so the weak pointer is tested again.
    if (!m_ffi) co_return false;
    // Fitting is offered only for the original view style and a single remote tab in the window.
    if (style != QLatin1String("original") || m_platform.remoteCount() != 1) co_return false;
    updateScreen();
    if (!m_screen) co_return false;
    const std::optional<QRectF> frame = co_await adjustedFrame(*view, true);
    co_return frame.has_value();
  });
}

QCoro::Task<void> ScreenAdjustor::doAdjustWindow() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    if (!m_ffi || !m_platform.viewSize()) co_return;
    updateScreen();
    if (!m_screen) co_return;
    // Must be read before leaving full screen, since it decides whether to wait.
    const bool wasFullscreen = m_platform.isFullscreen();
    if (m_exitFullscreen) m_exitFullscreen();
    if (wasFullscreen) {
      co_await m_scope.sleep(kLeaveFullscreenWait);
      if (!m_ffi) co_return;
      updateScreen();
    }
    // The earlier size may be that of the full-screen window, so the view is read again; the
    // chrome then comes from the canvas as it now is.
    const std::optional<QSizeF> view = m_platform.viewSize();
    if (!view) co_return;
    const std::optional<QRectF> frame = co_await adjustedFrame(*view, false);
    if (!frame || !m_ffi) co_return;
    if (!m_platform.setFrame(*frame)) co_return;
    // The stored maximized state is cleared only once the new frame was accepted.
    m_ffi->context().stateGlobal().setMaximized(false);
  });
}

QCoro::Task<std::vector<std::shared_ptr<common::MenuEntryBase>>> ScreenAdjustor::adjustWindowEntries() {
  std::vector<std::shared_ptr<common::MenuEntryBase>> out;
  const bool can = co_await isWindowCanBeAdjusted();
  // The list stays empty here, so the menu gets no lone divider.
  if (!can || !m_ffi) co_return out;
  out.push_back(std::make_shared<MenuEntryAction>(
      common::translate(m_ffi->context(), QStringLiteral("Adjust Window")),
      // The menu may outlive this adjustor.
      m_scope.callback(
          [this] { m_scope.start([this] { return doAdjustWindow(); }, "Toolbar", "fitting the window"); })));
  out.push_back(std::make_shared<common::MenuEntryDivider>());
  co_return out;
}

}  // namespace app::desktop::widgets
