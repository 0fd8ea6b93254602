/*
 * Keeps the state behind the remote toolbar: its pin, collapse and hide switches, and the edge and
 * fraction at which it is docked. The docking place is loaded from the session's options by a
 * coroutine, applied to the observable fields, and remembered per session in a cache shared
 * through the window's container. A drag works on preview values and writes the real place only
 * when it is committed. Loads and drags can overlap, so a generation counter drops outdated loads
 * and a drag epoch keeps a load from overwriting a place the user has just chosen. The free
 * functions at the top turn stored texts into bounded fractions and sizes.
 */
#include "features/remote_desktop/model/toolbar_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::models {

namespace {

const QString kEdgeOption = QStringLiteral("remote-menubar-edge");
const QString kFracOption = QStringLiteral("remote-menubar-frac");
const QString kDragXOption = QStringLiteral("remote-menubar-drag-x");
const QString kMultiEdgeOption = QStringLiteral("allow-multi-edge-toolbar-dock");
const QString kStateOption = QStringLiteral("remoteMenubarState");
constexpr std::chrono::seconds kAutoHideDelay{5};

double parseReal(const QString& text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(v) ? v : fallback;
}

}  // namespace

QString toText(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::top:
      return QStringLiteral("top");
    case ToolbarEdge::right:
      return QStringLiteral("right");
    case ToolbarEdge::bottom:
      return QStringLiteral("bottom");
    case ToolbarEdge::left:
      return QStringLiteral("left");
  }
  return QStringLiteral("top");
}

// Reads what toText writes. Unknown or empty text means the top edge, so a session that never
// stored an edge docks there.
ToolbarEdge toolbarEdgeFromText(const QString& text) {
  if (text == QLatin1String("right")) return ToolbarEdge::right;
  if (text == QLatin1String("bottom")) return ToolbarEdge::bottom;
  if (text == QLatin1String("left")) return ToolbarEdge::left;
  return ToolbarEdge::top;
}

// Writes the shortest text that reads back as the same number, and keeps it recognisable as a
// real: 1 becomes "1.0", 0.25 stays "0.25". Text with an exponent, and non-finite values, get no
// suffix.
QString fractionText(double value) {
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !text.contains('.') && !text.contains('e')) text += QStringLiteral(".0");
  return text;
}

// Maps a fraction of 0 to 1 along the edge onto an alignment of -1 to 1, with the other axis fixed
// at the edge. A fraction of 0.25 on the top edge gives (-0.5, -1), and 0.5 is the middle.
QPointF alignmentForEdge(ToolbarEdge edge, double fraction) {
  const double x = 2 * fraction - 1;
  switch (edge) {
    case ToolbarEdge::top:
      return {x, -1};
    case ToolbarEdge::right:
      return {1, x};
    case ToolbarEdge::bottom:
      return {x, 1};
    case ToolbarEdge::left:
      return {-1, x};
  }
  return {x, -1};
}

// The measured size may come from the other orientation, so its sides are sorted and not taken as
// they are: 40 by 300 measured at the left edge becomes 300 by 40 at the top. Before the first
// measurement a default size is used.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> measured) {
  if (!measured) return isHorizontal(edge) ? QSizeF(360, 40) : QSizeF(40, 360);
  const double longest = std::max(measured->width(), measured->height());
  const double shortest = std::min(measured->width(), measured->height());
  return isHorizontal(edge) ? QSizeF(longest, shortest) : QSizeF(shortest, longest);
}

// The stored bounds limit only the horizontal edges; on the left and right edges the toolbar may
// use the full length.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right) {
  if (isHorizontal(edge)) return {left, right};
  return {0.0, 1.0};
}

// Picks the stored text that holds the position. With several edges allowed, frac wins; without it
// the side and bottom edges start in the middle, while the top edge falls back to the older
// single-edge value dragX. With one edge, frac is ignored.
QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& frac) {
  if (multiEdge) {
    if (!frac.isEmpty()) return frac;
    if (edge != ToolbarEdge::top) return QStringLiteral("0.5");
  }
  return dragX.isEmpty() ? QStringLiteral("0.5") : dragX;
}

// The swap also keeps to the rule of std::clamp, whose result is undefined when the lower bound
// exceeds the upper. clampFraction(0.9, 0.8, 0.2) gives 0.8.
double clampFraction(double value, double lo, double hi) {
  // Bounds stored the wrong way round still describe a range.
  if (lo > hi) std::swap(lo, hi);
  return std::clamp(value, lo, hi);
}

// ---- ToolbarState ------------------------------------------------------------

ToolbarState::ToolbarState(WindowContext& ctx) : m_ctx(ctx) {
  QString text;
  try {
    text = ctx.bind().getLocalUiOption(kStateOption);
  } catch (const std::exception& e) {
    qCDebug(lcRemoteDesktop).noquote() << "Failed to decode toolbar state " + QString::fromUtf8(e.what());
    return;
  }
  if (text.isEmpty()) return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qCDebug(lcRemoteDesktop).noquote() << "Failed to decode toolbar state " + error.errorString();
    return;
  }
  if (doc.isNull()) return;
  if (!doc.isObject()) {
    qCDebug(lcRemoteDesktop).noquote()
        << QStringLiteral("Failed to decode toolbar state the state is no object");
    return;
  }
  const QJsonValue value = doc.object().value("pin");
  if (value.isUndefined()) return;
  if (!value.isBool()) {
    qCDebug(lcRemoteDesktop).noquote() << QStringLiteral("Failed to decode toolbar state \"pin\" is no bool");
    return;
  }
  pin = value.toBool();
}

// Loads the session's two switches once. Repeated calls, also those made while the first is still
// waiting, return without reading, so they cannot overwrite a switch the user has changed since.
QCoro::Task<void> ToolbarState::init(QUuid sessionId) {
  return m_scope.run([this, sessionId]() -> QCoro::Task<void> {
    if (initialized || m_initializing) co_return;
    m_initializing = true;
    auto& bind = m_ctx.bind();
    try {
      // Both calls are made before the first wait, so the second does not have to wait for the
      // first answer.
      auto collapseTask = bind.sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
      auto hideTask = bind.sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar"));
      const std::optional<bool> c = co_await std::move(collapseTask);
      const std::optional<bool> h = co_await std::move(hideTask);
      collapse = c.value_or(false);
      hide = h.value_or(false);
    } catch (const CallCancelled&) {
      // Cancelled while this state may already be gone: touch nothing.
      throw;
    } catch (...) {
      m_initializing = false;
      // A failed read still counts as initialized, because visible() would otherwise keep the
      // toolbar hidden for good. The error goes on to the caller.
      initialized = true;
      throw;
    }
    m_initializing = false;
    initialized = true;
  });
}

// Flips the pin first and then stores the new value as an object such as {"pin":true}, the form
// the constructor reads.
void ToolbarState::switchPin() {
  pin = !pin.value();
  QJsonObject o;
  o.insert("pin", pin.value());
  m_scope.start(
      [&] {
        return m_ctx.bind().setLocalUiOption(
            kStateOption, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
      },
      "Toolbar", "storing the pin");
}

// The core is asked to flip its own stored switch and is given no value; the local one is flipped
// at once, without waiting for the answer.
void ToolbarState::switchCollapse(const QUuid& sessionId) {
  m_scope.start(
      [&] { return m_ctx.bind().sessionToggleOption(sessionId, QStringLiteral("collapse_toolbar")); },
      "Toolbar", "session_toggle_option");
  collapse = !collapse.value();
}

void ToolbarState::switchHide(const QUuid& sessionId) {
  m_scope.start([&] { return m_ctx.bind().sessionToggleOption(sessionId, QStringLiteral("hide-toolbar")); },
                "Toolbar", "session_toggle_option");
  hide = !hide.value();
}

// ---- the docking cache ---------------------------------------------------------

ToolbarDockingCache& ToolbarDockingCache::of(WindowContext& ctx) {
  if (auto* cache = ctx.container().find<ToolbarDockingCache>()) return *cache;
  return ctx.container().put(std::make_shared<ToolbarDockingCache>());
}

void ToolbarDockingCache::put(const QUuid& sessionId, ToolbarDockingOptions options) {
  // Uses the id's text without braces as the key; find has to form it the same way. A second put
  // for a session replaces the first.
  m_byKey[sessionId.toString(QUuid::WithoutBraces)] = options;
}

std::optional<ToolbarDockingOptions> ToolbarDockingCache::find(const QUuid& sessionId) const {
  auto it = m_byKey.find(sessionId.toString(QUuid::WithoutBraces));
  if (it == m_byKey.end()) return std::nullopt;
  return it->second;
}

// ---- RemoteToolbarModel --------------------------------------------------------

RemoteToolbarModel::RemoteToolbarModel(FFI& ffi, ToolbarState& state, QObject* parent)
    : QObject(parent),
      m_ffi(ffi),
      m_ffiGuard(&ffi),
      m_state(state),
      m_sessionId(ffi.sessionId),
      m_ctx(ffi.context()),
      m_hideDebouncer(
          ffi.clock(), kAutoHideDelay, [this](int) { autoHide(); }, 0) {}

RemoteToolbarModel::~RemoteToolbarModel() = default;

// The toolbar stays away until both loads are through, the switches and the docking place, so it
// does not appear at a default place and then jump.
bool RemoteToolbarModel::visible() const {
  return m_state.initialized && dockingReady && !m_state.hide;
}

bool RemoteToolbarModel::multiEdgeOption() const {
  return common::mainGetLocalBoolOptionSync(m_ctx, kMultiEdgeOption);
}

// Shows a cached place immediately and checks it against the options later. Nothing is applied
// here when the cache is empty or stale.
void RemoteToolbarModel::start() {
  const bool multi = multiEdgeOption();
  const auto cached = ToolbarDockingCache::of(m_ctx).find(m_sessionId);
  // A place cached while several edges were allowed may lie on a side edge, which is not permitted
  // once the option is off. It must be loaded anew.
  const bool stale = cached && cached->multiEdge && !multi;
  if (cached && !stale) {
    edge = cached->edge;
    fraction = cached->fraction;
    multiEdgeDock = multi;
    dockingReady = true;
    emit changed();
  }
  // After the first frame, as the toolbar's first layout has happened by then.
  const bool force = !cached || stale;
  QTimer::singleShot(0, this, [this, force] {
    m_scope.start([this, force] { return syncDockingOptions(force); }, "Toolbar",
                  "loading the docking place");
    if (m_ffiGuard)
      m_scope.start([this] { return m_state.init(m_sessionId); }, "Toolbar", "reading the toolbar switches");
  });
}

// Raising the generation makes a load that is still waiting find itself outdated and stop before
// it applies anything.
void RemoteToolbarModel::dispose() {
  ++syncGeneration;
  m_hideDebouncer.cancel();
}

// Remembers that a sync is due. During a drag nothing is scheduled; commitDrag picks the mark up.
void RemoteToolbarModel::deferDockingOptionsSync() {
  pendingSync = true;
  if (!dragging) syncDockingOptionsAfterDragIfNeeded();
}

void RemoteToolbarModel::syncDockingOptionsAfterDragIfNeeded() {
  if (!pendingSync) return;
  // Posting the sync to the event loop lets the caller finish first. commitDrag relies on this: it
  // calls here before it writes the dropped place to the cache.
  QTimer::singleShot(0, this, [this] {
    m_scope.start([this] { return syncDockingOptions(false); }, "Toolbar", "loading the docking place");
  });
}

// Decides the docking place from the options and applies it. Without force it stops when the cache
// already matches the multi-edge option. A forced run reads the stored options even though a place
// is cached.
QCoro::Task<void> RemoteToolbarModel::syncDockingOptions(bool force) {
  return m_scope.run([this, force]() -> QCoro::Task<void> {
    // Counted before the drag check, so even a run that is only deferred makes the earlier ones
    // outdated.
    const int g = ++syncGeneration;
    if (dragging) {
      deferDockingOptionsSync();
      co_return;
    }
    const int epoch = dragEpoch;
    const bool multi = multiEdgeOption();
    const auto cached = ToolbarDockingCache::of(m_ctx).find(m_sessionId);
    if (!m_ffiGuard) co_return;
    // Without a cached place the peer's information must have arrived. Returning here leaves
    // dockingReady as it is, so another sync has to follow.
    if (!cached && !(m_ffi.ffiModel && m_ffi.ffiModel->peerInfo && m_ffi.ffiModel->peerInfo->isSet))
      co_return;
    const bool cachedMulti = cached ? cached->multiEdge : multiEdgeDock.value();
    if (!force && cached && multi == cachedMulti) {
      pendingSync = false;
      co_return;
    }

    // Has to be asked again after waiting: a newer run or dispose may have raised the generation,
    // or the session may be gone.
    auto current = [&] { return g == syncGeneration && m_ffiGuard; };
    auto& bind = m_ctx.bind();
    const QUuid sid = m_sessionId;
    QString frac = (co_await bind.sessionGetOption(sid, kFracOption)).value_or(QString());
    const QString dragX = (co_await bind.sessionGetOption(sid, kDragXOption)).value_or(QString());
    if (!current()) co_return;

    ToolbarEdge e = ToolbarEdge::top;
    bool fromCache = false;
    if (multi) {
      if (force || cachedMulti || !cached) {
        const QString stored = (co_await bind.sessionGetOption(sid, kEdgeOption)).value_or(QString());
        if (!current()) co_return;
        e = toolbarEdgeFromText(stored);
      } else {
        // Reached when the multi-edge option was switched on since the place was cached. The
        // toolbar stays where it is: a cached top edge at 0.3 is kept, and stored below as the
        // multi-edge place.
        e = cached->edge;
        frac = fractionText(cached->fraction);
        fromCache = true;
      }
    }

    const QString raw = toolbarRawFraction(e, dragX, multi, frac);
    const double lower = parseReal(bind.mainGetLocalOption(QStringLiteral("remote-menubar-drag-left")), 0.0);
    const double upper = parseReal(bind.mainGetLocalOption(QStringLiteral("remote-menubar-drag-right")), 1.0);
    const auto [lo, hi] = fractionBoundsForEdge(e, lower, upper);
    const double f = clampFraction(parseReal(raw, 0.5), lo, hi);

    if (!current()) co_return;
    // The epoch is compared as well as the flag, since a whole drag may have begun and ended
    // during the waits. Applying the older options then would undo it.
    if (dragging || dragEpoch != epoch) {
      deferDockingOptionsSync();
      co_return;
    }
    apply(e, f, multi);
    pendingSync = false;
    // A place read from the multi-edge options needs no writing back. One from the single-edge
    // value or the cache is copied to them, so a later load with several edges finds it.
    if (!multi || fromCache) {
      m_scope.start([&] { return bind.sessionPeerOption(sid, kEdgeOption, toText(e)); }, "Toolbar",
                    "session_peer_option");
      m_scope.start([&] { return bind.sessionPeerOption(sid, kFracOption, fractionText(f)); }, "Toolbar",
                    "session_peer_option");
    }
  });
}

void RemoteToolbarModel::apply(ToolbarEdge e, double f, bool multi) {
  edge = e;
  fraction = f;
  multiEdgeDock = multi;
  dockingReady = true;
  // The cache is filled before the signal, so a listener that looks there sees the new place.
  ToolbarDockingCache::of(m_ctx).put(m_sessionId, {e, f, multi});
  emit changed();
}

// Counts the value up so that the debouncer gets a new number with each call. The number itself
// has no other use than as the return value.
int RemoteToolbarModel::triggerAutoHide() {
  m_hideDebouncer.setValue(m_hideDebouncer.value() + 1);
  return m_hideDebouncer.value();
}

// Only entering the image starts the hide delay. Leaving it starts nothing, and autoHide then does
// nothing because it checks the flag again.
void RemoteToolbarModel::setCursorOverImage(bool over) {
  cursorOverImage = over;
  if (over) triggerAutoHide();
}

// The conditions are checked when the delay has run out, not when it began, so a pin or a drag in
// the meantime keeps the toolbar open.
void RemoteToolbarModel::autoHide() {
  if (m_state.pin) return;
  if (!m_state.collapse && cursorOverImage && !dragging) {
    // Only the view collapses: the session's stored switch stays as it is.
    m_state.collapse = true;
    emit changed();
  }
}

// The current edge gets an advantage of 50, so the toolbar does not flicker between two edges near
// a corner. With top as the current edge and the pointer at (40, 80), top counts as 30 against 40
// for left and stays; at (20, 80) left wins. Equal distances go to the edge listed first.
ToolbarEdge RemoteToolbarModel::nearestEdge(QPointF p, QSizeF page, std::optional<ToolbarEdge> current) {
  const ToolbarEdge order[] = {ToolbarEdge::top, ToolbarEdge::right, ToolbarEdge::bottom, ToolbarEdge::left};
  const double distances[] = {p.y(), page.width() - p.x(), page.height() - p.y(), p.x()};
  ToolbarEdge best = ToolbarEdge::top;
  double bestDistance = 0;
  for (int i = 0; i < 4; ++i) {
    const double d = distances[i] - (current && *current == order[i] ? 50 : 0);
    // The first edge is taken without a comparison, as its distance may be above the starting 0.
    if (i == 0 || d < bestDistance) {
      best = order[i];
      bestDistance = d;
    }
  }
  return best;
}

// Reads both bounds once for this model. An unreadable bound is replaced by its fallback, which is
// also stored so that the next read finds a number.
void RemoteToolbarModel::loadDragBounds() {
  auto& bind = m_ctx.bind();
  auto read = [&](const QString& key, double fallback) {
    bool ok = false;
    const double v = bind.mainGetLocalOption(key).trimmed().toDouble(&ok);
    if (ok && std::isfinite(v)) return v;
    m_scope.start([&] { return bind.mainSetLocalOption(key, fractionText(fallback)); }, "Toolbar",
                  "main_set_local_option");
    return fallback;
  };
  const double left = read(QStringLiteral("remote-menubar-drag-left"), 0.0);
  const double right = read(QStringLiteral("remote-menubar-drag-right"), 1.0);
  m_dragBounds = std::pair{left, right};
}

// Starts the preview at the present place and notes how far along the toolbar it was grabbed, so
// it does not jump under the pointer.
void RemoteToolbarModel::beginDrag(QPointF pointer, QPointF toolbarTopLeft) {
  markToolbarDragEpoch();
  if (!m_dragBounds) loadDragBounds();
  const QPointF grab = pointer - toolbarTopLeft;
  m_grabAlongEdge = isHorizontal(edge.value()) ? grab.x() : grab.y();
  dragging = true;
  previewEdge = edge.value();
  previewFraction = fraction.value();
  emit changed();
}

// Finds the preview place from the pointer. The fraction is the toolbar's start divided by the
// free length: on a page 1000 wide, a toolbar 360 long, grabbed at 180 with the pointer at 500,
// starts at 320 of 640 and gives 0.5.
void RemoteToolbarModel::updateDrag(QPointF pointer, QSizeF page) {
  if (!dragging) return;
  const ToolbarEdge e = multiEdgeDock ? nearestEdge(pointer, page, previewEdge.value()) : edge.value();
  const QSizeF size = toolbarSizeForEdge(e, measuredSize.value());
  const bool horizontal = isHorizontal(e);
  const double extent = horizontal ? page.width() : page.height();
  const double own = horizontal ? size.width() : size.height();
  // The grab distance was taken on the edge where the drag began, and the length may differ now,
  // so it is held within the toolbar.
  const double grab = std::clamp(m_grabAlongEdge, 0.0, own);
  const double start = (horizontal ? pointer.x() : pointer.y()) - grab;
  const auto [lower, upper] = dragBounds();
  const auto [lo, hi] = fractionBoundsForEdge(e, lower, upper);
  // A toolbar as long as the page or longer has no free length to divide by and is put in the
  // middle.
  const double raw = extent > own ? start / (extent - own) : 0.5;
  previewEdge = e;
  previewFraction = clampFraction(raw, lo, hi);
  emit changed();
}

// Ends the drag. The previews are copied before they are cleared; if there are none, because no
// drag was begun, only the flags are reset and no place is written.
void RemoteToolbarModel::commitDrag() {
  const auto e = previewEdge.value();
  const auto f = previewFraction.value();
  previewEdge = std::nullopt;
  previewFraction = std::nullopt;
  dragging = false;
  markToolbarDragEpoch();
  syncDockingOptionsAfterDragIfNeeded();
  if (e && f) {
    edge = *e;
    fraction = *f;
    const bool multi = multiEdgeDock;
    ToolbarDockingCache::of(m_ctx).put(m_sessionId, {*e, *f, multi});
    auto& bind = m_ctx.bind();
    m_scope.start([&] { return bind.sessionPeerOption(m_sessionId, kEdgeOption, toText(*e)); }, "Toolbar",
                  "session_peer_option");
    m_scope.start([&] { return bind.sessionPeerOption(m_sessionId, kFracOption, fractionText(*f)); },
                  "Toolbar", "session_peer_option");
    // With one edge, toolbarRawFraction reads only this older option, so the position must be
    // stored there too or the next load would not find it.
    if (!multi)
      m_scope.start([&] { return bind.sessionPeerOption(m_sessionId, kDragXOption, fractionText(*f)); },
                    "Toolbar", "session_peer_option");
  }
  emit changed();
}

}  // namespace app::models
