/*
 * Saves and restores window frames, moves windows to a chosen screen, and builds window titles and
 * tab labels. Saving runs from saveWindowPosition through a debounce timer, or at once with flush,
 * to saveActual, which writes one option per window type and, for remote desktop and camera
 * windows, one copy per open peer. restoreWindowPosition reads them back under the same
 * windowFrameKey, the peer's copy first. SaveState, kept in the window's container, holds the last
 * frame, the timer and the screens provider, and its owner object bounds the delayed steps.
 */
#include "session/window_positions.h"

#include <window_port/window_port.h>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QObject>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/ffi_model.h"
#include "session/log.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/peer_info.h"
#include "session/peer_states.h"

namespace app::common {

namespace {

constexpr double kMaxSize = 6480.0;
const QString kNoWindowId =
    QStringLiteral("Error: windowId cannot be null when saving positions for sub window");

// What the window keeps between saves.
struct SaveState {
  // The newest frame taken for saving. It may not be written yet: while the debounce timer runs,
  // the stored option is older.
  std::optional<LastWindowPosition> lastWindowFrame;
  QObject owner;  // the timers die with the window
  QTimer* debounce = nullptr;
  WindowType pendingType = WindowType::Main;
  std::optional<int> pendingId;
  std::function<QList<QRectF>()> screens;
};

// Made on first use and then found in the container. The timer fires once, 1000 ms after its last
// start, and each changed frame starts it again: changes at 0, 400 and 800 ms lead to one write at
// 1800 ms.
SaveState& stateOf(WindowContext& ctx) {
  if (auto* s = ctx.container().find<SaveState>()) return *s;
  auto made = std::make_shared<SaveState>();
  made->debounce = new QTimer(&made->owner);
  made->debounce->setSingleShot(true);
  made->debounce->setInterval(1000);
  return ctx.container().put(made);
}

nlohmann::ordered_json real(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json flag(const std::optional<bool>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A missing key or a value of another type, null included, counts as absent and does not throw, so
// one bad field does not cost the rest of the position.
std::optional<double> realOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> flagOf(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool isSessionWithPeers(WindowType type) {
  return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera;
}

// These names are part of the stored option keys, for example "wm_RemoteDesktop", so changing one
// means that frames saved under the old name are no longer found.
QString typeName(WindowType type) {
  switch (type) {
    case WindowType::Main:
      return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
      return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
      return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
      return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
      return QStringLiteral("PortForward");
    case WindowType::Terminal:
      return QStringLiteral("Terminal");
    case WindowType::Unknown:
      break;
  }
  return QStringLiteral("Unknown");
}

bool incomingOnly(WindowContext& ctx) {
  try {
    return ctx.bind().isIncomingOnly();
  } catch (const std::exception&) {
    return false;
  }
}

bool outgoingOnly(WindowContext& ctx) {
  try {
    return ctx.bind().isOutgoingOnly();
  } catch (const std::exception&) {
    return false;
  }
}

QString number(const std::optional<double>& v) {
  return v ? QString::number(*v) : QStringLiteral("null");
}

// Writes the last frame under the window type's key and then, for a session window, asks that
// window for its comma-separated peer ids and writes a copy under each.
QCoro::Task<> saveActual(WindowContext& ctx, WindowType type, std::optional<int> windowId) {
  SaveState& state = stateOf(ctx);
  if (!state.lastWindowFrame) co_return;
  // Copied before the first await, because another save may replace lastWindowFrame while this one
  // is suspended.
  const LastWindowPosition pos = *state.lastWindowFrame;
  qCDebug(lcSession).noquote()
      << QStringLiteral("Saving frame: %1: %2/%3, offset:%4/%5, isMaximized:%6, isFullscreen:%7")
             .arg(windowId ? QString::number(*windowId) : QStringLiteral("main"), number(pos.width),
                  number(pos.height), number(pos.offsetWidth), number(pos.offsetHeight))
             .arg(pos.isMaximized.value_or(false))
             .arg(pos.isFullscreen.value_or(false));
  const QString key = windowFrameKey(ctx, type);
  co_await ctx.bind().setLocalUiOption(key, pos.toString());
  runner::WindowPort* port = ctx.host();
  if (!isSessionWithPeers(type) || !windowId || !port) co_return;
  const runner::Reply list =
      co_await port->invokeMethod(*windowId, QStringLiteral("get_remote_list"), QString());
  if (!list || list->toString().isEmpty()) co_return;
  const bool normal = !pos.isMaximized.value_or(false) && !pos.isFullscreen.value_or(false);
  for (const QString& peer : list->toString().split(QLatin1Char(','))) {
    LastWindowPosition stored = pos;
    if (!normal) {
      // The peer keeps its own normal frame; only the state follows the window.
      const auto own = LastWindowPosition::loadFromString(ctx.bind().mainGetPeerUiOptionSync(peer, key));
      if (own) {
        // Each field falls back on its own. A peer with a stored 1000x600 in a window maximized
        // over 1280x720 keeps 1000x600 and gets isMaximized true; a peer with no stored position
        // takes the window's frame whole.
        stored.width = own->width ? own->width : pos.width;
        stored.height = own->height ? own->height : pos.height;
        stored.offsetWidth = own->offsetWidth ? own->offsetWidth : pos.offsetWidth;
        stored.offsetHeight = own->offsetHeight ? own->offsetHeight : pos.offsetHeight;
      }
    }
    ctx.bind().mainSetPeerUiOptionSync(peer, key, stored.toString());
  }
}

// At least 10 by 10 pixels have to lie on one single screen; parts on two screens are not added
// up. Across a 1920 wide screen that starts at 0, a window at x 1910 still counts and one at x
// 1915, with 5 pixels left, does not.
bool overlapsAScreen(const QRectF& window, const QList<QRectF>& screens) {
  for (const QRectF& screen : screens) {
    const QRectF both = window.intersected(screen);
    if (both.width() >= 10.0 && both.height() >= 10.0) return true;
  }
  return false;
}

// Runs `action` after `ms` unless the window went first.
void later(WindowContext& ctx, int ms, std::function<void()> action) {
  QTimer::singleShot(ms, &stateOf(ctx).owner, std::move(action));
}

}  // namespace

QString LastWindowPosition::toString() const {
  nlohmann::ordered_json j;
  j["width"] = real(width);
  j["height"] = real(height);
  j["offsetWidth"] = real(offsetWidth);
  j["offsetHeight"] = real(offsetHeight);
  j["isMaximized"] = flag(isMaximized);
  j["isFullscreen"] = flag(isFullscreen);
  return QString::fromStdString(j.dump());
}

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString& text) {
  // The last argument turns parse exceptions off, so bad text, including an empty one, gives a
  // discarded value. An object with no known keys still loads, as a position with all fields
  // absent.
  const auto j = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return LastWindowPosition{realOf(j, "width"),        realOf(j, "height"),      realOf(j, "offsetWidth"),
                            realOf(j, "offsetHeight"), flagOf(j, "isMaximized"), flagOf(j, "isFullscreen")};
}

QString appNameOrEmpty(WindowContext& ctx) {
  try {
    return appName(ctx);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to get the app name:" << e.what();
    return {};
  }
}

// Incoming-only is asked first, so it wins if both hold. The prefix keeps the frames of the three
// modes apart, such as "wm_incoming_Main" and "wm_Main".
QString windowFramePrefix(WindowContext& ctx) {
  if (incomingOnly(ctx)) return QStringLiteral("wm_incoming_");
  if (outgoingOnly(ctx)) return QStringLiteral("wm_outgoing_");
  return QStringLiteral("wm_");
}

QString windowFrameKey(WindowContext& ctx, WindowType type) {
  return windowFramePrefix(ctx) + typeName(type);
}

QCoro::Task<> saveWindowPosition(WindowContext& ctx, WindowType type, std::optional<int> windowId,
                                 bool flush) {
  if (type != WindowType::Main && !windowId) {
    qCDebug(lcSession).noquote() << kNoWindowId;
    co_return;
  }
  runner::WindowPort* port = ctx.host();
  if (!port) co_return;
  const int id = type == WindowType::Main ? 0 : *windowId;
  const bool fullscreen = ctx.stateGlobal().fullscreen;
  bool maximized = false;
  if (!(type == WindowType::Main && incomingOnly(ctx))) maximized = port->isMaximized(id).value_or(false);

  LastWindowPosition pos;
  if (fullscreen || maximized) {
    // The normal frame survives: it is taken from what was stored.
    const auto stored =
        LastWindowPosition::loadFromString(ctx.bind().getLocalUiOption(windowFrameKey(ctx, type)));
    // Position and size are each taken as a pair or not at all. What is missing stays absent, and
    // a restore then centres the window or uses the default size.
    if (stored && stored->offsetWidth && stored->offsetHeight) {
      pos.offsetWidth = stored->offsetWidth;
      pos.offsetHeight = stored->offsetHeight;
    }
    if (stored && stored->width && stored->height) {
      pos.width = stored->width;
      pos.height = stored->height;
    }
  } else {
    const auto frame = port->frameOf(id);
    if (!frame) {
      qCDebug(lcSession).noquote()
          << QStringLiteral("Failed to get frame of window %1, it may be hidden").arg(id);
      co_return;
    }
    pos.width = frame->width();
    pos.height = frame->height();
    pos.offsetWidth = frame->x();
    pos.offsetHeight = frame->y();
  }
  pos.isMaximized = maximized;
  pos.isFullscreen = fullscreen;

  SaveState& state = stateOf(ctx);
  const bool changed = !state.lastWindowFrame || !(*state.lastWindowFrame == pos);
  // An unchanged frame with no timer running has already been passed on to saveActual. With the
  // timer running, flush goes on and writes at once, while a plain call falls past both branches
  // and leaves the timer its time.
  if (!changed && !state.debounce->isActive()) co_return;
  state.lastWindowFrame = pos;
  if (flush) {
    state.debounce->stop();
    co_await saveActual(ctx, type, windowId);
  } else if (changed) {
    state.pendingType = type;
    state.pendingId = windowId;
    // The old connection is dropped first; otherwise each change would add one more, and a single
    // timeout would save once per change.
    QObject::disconnect(state.debounce, &QTimer::timeout, nullptr, nullptr);
    QObject::connect(state.debounce, &QTimer::timeout, &state.owner, [&ctx, type, windowId] {
      ctx.scope().start([&] { return saveActual(ctx, type, windowId); }, "WindowPosition", "save");
    });
    state.debounce->start();
  }
}

// Looks for a stored frame, checks its size and place, and applies it. Past the two tests at the
// top the result is true when no readable frame was stored or the window is the main one, and
// false for a sub window.
QCoro::Task<bool> restoreWindowPosition(WindowContext& ctx, WindowType type, std::optional<int> windowId,
                                        std::optional<QString> peerId, std::optional<int> display) {
  if (!ctx.bind().mainGetEnv(QStringLiteral("DISABLE_VELMORAN_RESTORE_WINDOW_POSITION")).isEmpty())
    co_return false;
  if (type != WindowType::Main && !windowId) {
    qCDebug(lcSession).noquote() << kNoWindowId;
    co_return false;
  }
  runner::WindowPort* port = ctx.host();
  const QString key = windowFrameKey(ctx, type);
  QString text;
  bool fromPeer = false;
  if (isSessionWithPeers(type) && windowId && peerId) {
    text = ctx.bind().mainGetPeerUiOptionSync(*peerId, key);
    fromPeer = !text.isEmpty();
  }
  if (text.isEmpty()) text = ctx.bind().getLocalUiOption(key);
  std::optional<LastWindowPosition> lpos;
  if (!text.isEmpty()) {
    lpos = LastWindowPosition::loadFromString(text);
    if (!lpos)
      qCDebug(lcSession).noquote()
          << QStringLiteral("Failed to load LastWindowPosition \"%1\" not an object").arg(text);
  }
  if (!lpos) {
    qCDebug(lcSession).noquote() << "No window position saved, trying to center the window.";
    co_return true;
  }
  if (isSessionWithPeers(type)) {
    double shift = 0;
    // Spreads out windows that would share one stored frame. For window 2 and display 1 a frame of
    // the window type moves by 3 times kNewWindowOffset, in x and y alike, while the peer's own
    // frame moves by 1 times.
    if (!fromPeer && windowId) shift += *windowId * kNewWindowOffset;
    if (display) shift += *display * kNewWindowOffset;
    if (lpos->offsetWidth) *lpos->offsetWidth += shift;
    if (lpos->offsetHeight) *lpos->offsetHeight += shift;
  }
  const auto sane = [](const std::optional<double>& v, double fallback) {
    // Absent, below 1 or above 6480 gives the fallback: a width of 0 turns into 1280, one of 6480
    // is kept.
    return !v || *v < 1.0 || *v > kMaxSize ? fallback : *v;
  };
  const double width = sane(lpos->width, 1280.0);
  const double height = sane(lpos->height, 720.0);
  std::optional<QPointF> offset;
  if (lpos->offsetWidth && lpos->offsetHeight) {
    const double x = *lpos->offsetWidth, y = *lpos->offsetHeight;
    const QList<QRectF> screens = localScreens(ctx);
    // Without a list of screens a fixed range is used: x and y pass up to 3830, and x may be
    // negative while 10 pixels of the width remain, so 1280 wide at -1270 passes. y must not be
    // negative. A frame that fails leaves offset empty, which means centring.
    const bool visible = screens.isEmpty() ? x + 10 <= 3840 && y + 10 <= 3840 && x + width - 10 >= 0 && y >= 0
                                           : overlapsAScreen(QRectF(x, y, width, height), screens);
    if (visible) offset = QPointF(x, y);
  }
  qCDebug(lcSession).noquote() << QStringLiteral(
                                      "restore lpos: %1/%2, offset:%3/%4, isMaximized: %5, isFullscreen: %6")
                                      .arg(width)
                                      .arg(height)
                                      .arg(offset ? QString::number(offset->x()) : QStringLiteral("null"),
                                           offset ? QString::number(offset->y()) : QStringLiteral("null"))
                                      .arg(lpos->isMaximized.value_or(false))
                                      .arg(lpos->isFullscreen.value_or(false));
  if (!port) co_return type == WindowType::Main;
  const int id = type == WindowType::Main ? 0 : *windowId;
  // Captures locals by reference, so it must be called before this coroutine returns and not from
  // a delayed action. Without an offset it centres the window and sets no size.
  auto restoreFrame = [&] {
    if (offset) {
      (void)port->setFrame(id, QRect(offset->toPoint(), QSize(int(width), int(height))));
    } else {
      (void)port->center(id);
    }
  };
  if (type != WindowType::Main) {
    if (lpos->isFullscreen.value_or(false)) {
      // The state in ctx belongs to the window this code runs in, so it is set directly for that
      // window alone; another window has to be told by message.
      const bool own = ctx.stateGlobal().windowId == id;
      later(ctx, 300, [&ctx, port, id, own] {
        if (own) {
          ctx.stateGlobal().setFullscreen(true);
        } else {
          port->invokeMethod(id, QStringLiteral("set_fullscreen"), QStringLiteral("true"));
        }
      });
    } else if (lpos->isMaximized.value_or(false)) {
      // A maximized sub window gets its normal frame first and is maximized 300 ms later; a
      // full-screen one, handled above, gets no frame at all.
      restoreFrame();
      later(ctx, 300, [port, id] { (void)port->setMaximized(id, true); });
    } else {
      restoreFrame();
    }
    co_return false;
  }
  const bool in = incomingOnly(ctx), out = outgoingOnly(ctx);
  if (lpos->isMaximized.value_or(false)) {
    restoreFrame();
    if (!in && !out) (void)port->setMaximized(id, true);
  } else {
    if (!(in && !out)) {
      // Sets the size at the present place first, because restoreFrame sets none when it centres.
      // An incoming-only window that is not also outgoing-only skips this.
      const QRect now = port->frameOf(id).value_or(QRect());
      (void)port->setFrame(id, QRect(now.topLeft(), QSize(int(width), int(height))));
    }
    restoreFrame();
  }
  co_return true;
}

std::optional<QRectF> parseParamScreenRect(const QJsonObject& arguments) {
  const QJsonValue v = arguments.value(QStringLiteral("screen_rect"));
  if (!v.isObject()) return std::nullopt;
  const QJsonObject r = v.toObject();
  // The values are edges, not sizes: l 1920 and r 3840 make a rectangle 1920 wide. A missing edge
  // reads as 0.
  return QRectF(QPointF(r.value("l").toDouble(), r.value("t").toDouble()),
                QPointF(r.value("r").toDouble(), r.value("b").toDouble()));
}

QList<QRectF> localScreens(WindowContext& ctx) {
  SaveState& state = stateOf(ctx);
  // A provider set through setScreensProvider replaces the system's list. Otherwise the available
  // geometry is used, which leaves out panels and docks where the platform reports them, so a
  // frame hidden behind one does not count as visible.
  if (state.screens) return state.screens();
  QList<QRectF> screens;
  for (QScreen* screen : QGuiApplication::screens()) screens << QRectF(screen->availableGeometry());
  return screens;
}

void setScreensProvider(WindowContext& ctx, std::function<QList<QRectF>()> provider) {
  stateOf(ctx).screens = std::move(provider);
}

QCoro::Task<> tryMoveToScreenAndSetFullscreen(WindowContext& ctx, std::optional<QRectF> screenRect) {
  runner::WindowPort* port = ctx.host();
  if (!screenRect || !port) co_return;
  const int id = port->windowId();
  // A small frame 30 pixels inside the screen puts the window on it before full screen follows 300
  // ms later: a screen at 1920, 0 gives 1950, 30.
  const QRect target(int(screenRect->left()) + 30, int(screenRect->top()) + 30, 600, 400);
  const auto frame = port->frameOf(id);
  if (port->isFullscreen(id).value_or(false) && frame && frame->left() <= target.left() &&
      frame->top() <= target.top() && frame->width() >= 600 && frame->height() >= 400) {
    co_return;
  }
  (void)port->setFrame(id, target);
  later(ctx, 300, [&ctx] { ctx.stateGlobal().setFullscreen(true); });
}

QCoro::Task<> setNewConnectWindowFrame(WindowContext& ctx, int windowId, const QString& peerId,
                                       int prevTabCount, WindowType type, std::optional<int> display,
                                       std::optional<QRectF> screenRect) {
  // A given screen wins. Otherwise the first tab places the window; with tabs already open it
  // stays where it is.
  if (screenRect) {
    co_await tryMoveToScreenAndSetFullscreen(ctx, screenRect);
  } else if (prevTabCount == 0) {
    co_await restoreWindowPosition(ctx, type, windowId, peerId, display);
  }
}

namespace {

QList<QRectF> displayRects(const QString& text) {
  QList<QRectF> rects;
  if (text.isEmpty()) return rects;
  try {
    for (const auto& d : nlohmann::json::parse(text.toStdString())) {
      const double x = d.at("x").get<double>(), y = d.at("y").get<double>();
      // The text gives corner and size, so w and h are added: x 1920 with w 1920 ends at 3840. An
      // entry that fails stops the loop, and the ones read before it are kept.
      rects << QRectF(QPointF(x, y), QPointF(x + d.at("w").get<double>(), y + d.at("h").get<double>()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to parse displays:" << e.what();
  }
  return rects;
}

QList<QRectF> screenListRects(const QString& text) {
  QList<QRectF> rects;
  try {
    for (const auto& screen : nlohmann::json::parse(text.toStdString())) {
      const auto& f = screen.at("frame");
      rects << QRectF(QPointF(f.at("l").get<double>(), f.at("t").get<double>()),
                      QPointF(f.at("r").get<double>(), f.at("b").get<double>()));
    }
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to parse screenList:" << e.what();
  }
  return rects;
}

}  // namespace

QCoro::Task<QList<QRectF>> getScreenRectList(WindowContext& ctx) {
  // Outside Wayland the core lists the displays. Under Wayland the main and cm windows ask Qt
  // themselves, and the others ask the main window, whose failed reply becomes an empty list.
  if (!ctx.bind().mainCurrentIsWayland()) co_return displayRects(ctx.bind().mainGetDisplays());
  const std::optional<DesktopType> kind = ctx.boot().windowDesktopType;
  if (kind == DesktopType::main || kind == DesktopType::cm) {
    QList<QRectF> rects;
    for (QScreen* screen : QGuiApplication::screens()) rects << QRectF(screen->geometry());
    co_return rects;
  }
  const runner::Reply list =
      co_await ctx.winManager().call(WindowType::Main, QStringLiteral("get_screen_list"), QString());
  if (!list) {
    qCDebug(lcSession).noquote() << "Failed to parse screenList:" << list.error().message;
    co_return QList<QRectF>();
  }
  co_return screenListRects(list->toString());
}

QString getWindowName(WindowContext& ctx, std::optional<WindowType> overrideType) {
  QString name = appNameOrEmpty(ctx);
  if (name == kAppNameTechnician) name = QStringLiteral("Glimmerstead Viewer");
  // The override wins over the type the window was started with; with neither, or with a type that
  // has no prefix such as Terminal, the bare name is used.
  const std::optional<WindowType> type = overrideType ? overrideType : ctx.boot().kBootWindowType;
  if (!type) return name;
  switch (*type) {
    case WindowType::FileTransfer:
      return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera:
      return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward:
      return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop:
      return QStringLiteral("Remote Desktop - ") + name;
    default:
      return name;
  }
}

QString getWindowNameWithId(WindowContext& ctx, const QString& peerId,
                            std::optional<WindowType> overrideType) {
  if (appNameOrEmpty(ctx) == kAppNameTechnician) {
    return getDesktopTabLabel(ctx, peerId, QString()) + QStringLiteral(" - Glimmerstead Viewer");
  }
  return tabLabelOf(ctx, peerId) + QStringLiteral(" - ") + getWindowName(ctx, overrideType);
}

QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias) {
  if (appNameOrEmpty(ctx) == kAppNameTechnician) {
    QString name;
    try {
      // The peer id may carry a query; the option is looked up under the part before it, "123" for
      // "123?glimmerstead-monitor=1".
      name = ctx.bind().mainGetPeerOptionSync(peerId.section(QLatin1Char('?'), 0, 0),
                                              QStringLiteral("glimmerstead-name"));
    } catch (const std::exception&) {
    }
    if (name.isEmpty()) name = alias;
    if (name.isEmpty()) name = QStringLiteral("Remote computer");
    std::optional<int> index;
    // A QuickSupport session on a computer of several displays shows the one it is on.
    if (const auto* ffi = ctx.container().find<models::FFI>(peerId); ffi && ffi->ffiModel) {
      const auto* current = models::CurrentDisplayState::find(ctx.container(), peerId);
      if (ffi->ffiModel->quickSupport && ffi->ffiModel->peerInfo->displays.value().size() > 1 && current)
        index = current->value();
    }
    if (!index) {
      static const QRegularExpression monitor(QStringLiteral(R"([?&]glimmerstead-monitor=(\d+)(?:&|$))"));
      const auto match = monitor.match(peerId);
      bool ok = false;
      // Without a live display the id's query decides. "123?glimmerstead-monitor=1" captures 1,
      // shown as "Monitor 2" since the index counts from 0. toInt clears ok for a number too large
      // for int, and then no monitor is named.
      const int shown = match.hasMatch() ? match.captured(1).toInt(&ok) : -1;
      if (ok) index = shown;
    }
    if (index && *index >= 0) return name + QStringLiteral(" · Monitor ") + QString::number(*index + 1);
    return name;
  }
  QString label = alias.isEmpty() ? peerId : alias;
  try {
    const auto peer = nlohmann::json::parse(ctx.bind().mainGetPeerSync(peerId).toStdString());
    const auto info = peer.value("info", nlohmann::json::object());
    const QString host = info.is_object() && info.value("hostname", nlohmann::json()).is_string()
                             ? QString::fromStdString(info["hostname"].get<std::string>())
                             : QString();
    // The host name is added unless the label has it already, letter case aside: "123" becomes
    // "123@office", while "Office PC" stays.
    if (!host.isEmpty() && !label.toLower().contains(host.toLower())) label += QLatin1Char('@') + host;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to get hostname:" << e.what();
  }
  return label;
}

QString tabLabelOf(WindowContext& ctx, const QString& peerId) {
  QString alias;
  try {
    alias = ctx.bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to get alias:" << e.what();
  }
  return getDesktopTabLabel(ctx, peerId, alias);
}

void reloadCurrentWindow(WindowContext& ctx) {
  if (auto* root = RefreshWrapper::current(ctx)) {
    root->rebuild();
  } else {
    qCDebug(lcSession).noquote() << "reload current window failed, global BuildContext does not exist";
  }
}

void reloadAllWindows(WindowContext& ctx) {
  reloadCurrentWindow(ctx);
  runner::WindowPort* port = ctx.host();
  if (!port) return;
  for (int id : port->windowIds()) {
    if (id == 0) continue;
    // Not waited for; a window that has gone answers nobody.
    auto rebuild = [](runner::WindowPort* p, int target) -> QCoro::Task<> {
      const runner::Reply answer = co_await p->invokeMethod(target, QStringLiteral("rebuild"), QVariant());
      if (!answer)
        qCDebug(lcSession).noquote() << "rebuild of window" << target << "failed:" << answer.error().message;
    };
    // Port and id go in as parameters because a coroutine keeps its own copy of those; captures
    // would live in the lambda, which is gone after this round while the reply is still awaited.
    rebuild(port, id);
  }
}

void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId, int displayCount,
                                 std::optional<QRectF> screenRect) {
  nlohmann::ordered_json request;
  request["window_id"] = ctx.stateGlobal().windowId;
  request["peer_id"] = peerId.toStdString();
  request["display"] = display;
  request["display_count"] = displayCount;
  request["window_type"] = int(ctx.boot().kBootWindowType.value_or(WindowType::RemoteDesktop));
  if (screenRect) {
    // The same four edges that parseParamScreenRect reads; without a screen the key is left out,
    // which it reads as none.
    request["screen_rect"] = {{"l", screenRect->left()},
                              {"t", screenRect->top()},
                              {"r", screenRect->right()},
                              {"b", screenRect->bottom()}};
  }
  ctx.winManager().call(WindowType::Main, QStringLiteral("open_monitor_session"),
                        QString::fromStdString(request.dump()));
}

}  // namespace app::common
