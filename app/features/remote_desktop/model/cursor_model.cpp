/*
 * Maps points between the local view and the peer's desktop, sends pointer moves, and turns shapes
 * that arrive by id into native pointers scaled to the zoom. A shape enters through
 * updateCursorData, which caches its pixels and PNG; updateCurData selects the entry of the
 * current id, and buildCursorOfCache scales and registers it. Native pointers live in a registry
 * shared by the window's models, under keys that start with the model's serial. Shapes no longer
 * current may lose their pixels, and restorePixels fetches them again. clear() raises a generation
 * counter, so a fetch begun earlier is dropped when it answers.
 */
#include "features/remote_desktop/model/cursor_model.h"

#include <QDebug>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <span>

#include "core/image.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/pointer_mapping.h"
#include "features/remote_desktop/model/predefined_cursor_images.h"

namespace app::models {

namespace {

constexpr std::size_t kMaxKeptPixels = 64;
constexpr double kMaxRasterSide = 512;
constexpr double kMinRasterSide = 12;

// The span is a view without ownership, so the array must outlive it unchanged.
std::span<const std::uint8_t> bytesOf(const QByteArray& a) {
  return {reinterpret_cast<const std::uint8_t*>(a.constData()), static_cast<std::size_t>(a.size())};
}

// Seventeen significant digits tell any two different doubles apart, so a logged scale is exact.
QString number(double v) {
  return QString::number(v, 'g', 17);
}

}  // namespace

// Each target pixel covers a box of source pixels whose borders are cut to whole numbers: 5
// columns shrunk to 2 give columns 0-1 and 2-4. A box is at least one pixel wide, so no target
// pixel is left without a source when the sizes are close.
QImage alphaWeightedShrink(const QImage& source, int width, int height) {
  const QImage src = source.convertToFormat(QImage::Format_RGBA8888);
  QImage out(width, height, QImage::Format_RGBA8888);
  const int W = src.width(), H = src.height();
  for (int Y = 0; Y < height; ++Y) {
    const int y0 = static_cast<int>(static_cast<double>(H) / height * Y);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<double>(H) / height * (Y + 1)));
    uchar* dst = out.scanLine(Y);
    for (int X = 0; X < width; ++X, dst += 4) {
      const int x0 = static_cast<int>(static_cast<double>(W) / width * X);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<double>(W) / width * (X + 1)));
      double r = 0, g = 0, b = 0, a = 0;
      int count = 0;
      for (int sy = y0; sy < std::min(y1, H); ++sy) {
        const uchar* p = src.constScanLine(sy) + x0 * 4;
        for (int sx = x0; sx < std::min(x1, W); ++sx, p += 4, ++count) {
          // Weighting by alpha keeps the colour hidden in transparent pixels from bleeding into
          // the edges: opaque red beside transparent black averages to full red at half alpha.
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
        }
      }
      // Dividing by a zero alpha sum has no result, so a wholly transparent box becomes
      // transparent black.
      if (a == 0 || count == 0) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        continue;
      }
      dst[0] = static_cast<uchar>(std::lround(r / a));
      dst[1] = static_cast<uchar>(std::lround(g / a));
      dst[2] = static_cast<uchar>(std::lround(b / a));
      // Colours divide by the alpha sum, but alpha divides by the pixel count, which makes partly
      // covered edges translucent.
      dst[3] = static_cast<uchar>(std::lround(a / count));
    }
  }
  return out;
}

// Works on the record itself: besides returning the key it may replace the PNG, the current size,
// the scale and the hot spot, so data and hotx must be read after this call.
QString CursorData::updateGetKey(double wanted) {
  const double longer = std::max(width, height);
  // A scale that is zero, negative or not finite falls back to the last one used. One that is too
  // large is cut: 300x100 at 2 would be 600 wide, so r becomes 512/300, about 1.707.
  double r = scale;
  bool rejected = true;
  if (std::isfinite(wanted) && wanted > 0) {
    r = longer > 0 ? std::min(wanted, kMaxRasterSide / longer) : wanted;
    rejected = r != wanted;
  }
  // Logs on the change from accepted to rejected, so a repeated bad scale does not fill the log.
  if (rejected && !scaleRejected) {
    qCDebug(lcRemoteDesktop).noquote() << "Cursor " + id + ": rejected scale " + number(wanted) + " for " +
                                              QString::number(width) + "x" + QString::number(height) +
                                              "; using " + number(r) + " (maximum raster side 512).";
  }
  scaleRejected = rejected;
  // Keeps the longer side at 12 pixels or more: 32x32 at 0.25 is raised to 0.375 and gives 12x12.
  // Scale 1 is exempt, so a source smaller than that keeps its own size.
  if (r != 1 && longer > 0) r = std::max(r, kMinRasterSide / longer);
  const int w = static_cast<int>(std::ceil(width * r));
  const int h = static_cast<int>(std::ceil(height * r));
  const bool resized = w != currentWidth || h != currentHeight;
  // Without source pixels no copy of the new size can be made. Emptying the PNG tells
  // buildCursorOfCache to fetch the shape again; the current size stays, so the next call still
  // sees a resize.
  if (resized && image.isNull()) {
    data.clear();
  } else {
    if (resized) {
      // The weighted average serves shrinking of images without a colour table; enlarging and
      // palette images go through Qt's smooth scaling.
      const QImage copy = r < 1 && image.colorCount() == 0
                              ? alphaWeightedShrink(image, w, h)
                              : image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGBA8888);
      data = utils::encodePng(copy);
      currentWidth = w;
      currentHeight = h;
    }
    scale = r;
    // The hot spot follows the rounded size, not r: with width 32, hot spot 10 and r 0.4 the copy
    // is 13 wide and hotx is 10 * 13 / 32, about 4.06.
    hotx = width > 0 ? hotxOrigin * currentWidth / width : 0;
    hoty = height > 0 ? hotyOrigin * currentHeight / height : 0;
  }
  // The unrounded size in ten-millionths is part of the key, so two scales that round up to the
  // same raster still get separate keys.
  return QStringList{peerId,
                     id,
                     QString::number(std::llround(width * r * 1e7)),
                     QString::number(std::llround(height * r * 1e7)),
                     QString::number(w),
                     QString::number(h)}
      .join(u'_');
}

// A failed decode leaves an earlier cursor under the same key in place; success replaces it. The
// hot spot is rounded to whole pixels here, as QCursor takes integers.
bool CustomCursorRegistry::registerCursor(const QString& key, const QByteArray& png, double hotx,
                                          double hoty) {
  const auto image = utils::decodePng(png);
  if (!image) return false;
  // The given scale already divides by the device pixel ratio: one image pixel per logical pixel.
  m_cursors.insert_or_assign(key, QCursor(QPixmap::fromImage(*image), static_cast<int>(std::lround(hotx)),
                                          static_cast<int>(std::lround(hoty))));
  return true;
}

std::optional<QCursor> CustomCursorRegistry::cursor(const QString& key) const {
  auto it = m_cursors.find(key);
  if (it == m_cursors.end()) return std::nullopt;
  return it->second;
}

// A PNG that does not decode leaves m_decoded null, which registerImage checks; the cache then
// stays empty.
PredefinedCursor::PredefinedCursor(QByteArray base64Png, QString id, std::function<double(double)> hotxGetter,
                                   std::function<double(double)> hotyGetter)
    : m_id(std::move(id)), m_hotxGetter(std::move(hotxGetter)), m_hotyGetter(std::move(hotyGetter)) {
  const auto decoded = utils::decodePng(QByteArray::fromBase64(base64Png));
  if (!decoded) return;
  m_decoded = *decoded;
  if (m_id == QLatin1String("-2")) m_decoded = m_decoded.convertToFormat(QImage::Format_RGBA8888);
}

void PredefinedCursor::registerImage() {
  if (m_decoded.isNull()) return;
  // RGBA8888 rows take four bytes per pixel and so have no padding, which lets the whole buffer
  // pass as one tightly packed block.
  const QImage rgba = m_decoded.convertToFormat(QImage::Format_RGBA8888);
  const auto image = utils::decodeImageFromPixels(
      std::span<const std::uint8_t>(rgba.constBits(), static_cast<std::size_t>(rgba.sizeInBytes())),
      rgba.width(), rgba.height(), utils::PixelFormat::rgba8888);
  if (!image) {
    qCDebug(lcRemoteDesktop).noquote() << "decodeImageFromPixels failed, pre-defined cursor " + m_id;
    return;
  }
  m_image = *image;
  CursorData d;
  d.id = m_id;
  d.image = m_decoded.copy();
  d.data = utils::encodePng(m_decoded);
  // An empty getter puts the hot spot at the top left corner.
  d.hotxOrigin = d.hotx = m_hotxGetter ? m_hotxGetter(m_decoded.width()) : 0;
  d.hotyOrigin = d.hoty = m_hotyGetter ? m_hotyGetter(m_decoded.height()) : 0;
  d.width = d.currentWidth = m_decoded.width();
  d.height = d.currentHeight = m_decoded.height();
  m_cache = std::move(d);
}

// The default pointer has its hot spot in the middle, the forbidden one at its top left corner.
CursorWindowShared::CursorWindowShared()
    : preDefaultCursor(
          kDefaultCursorPng, QStringLiteral("-1"), [](double w) { return w / 2; },
          [](double h) { return h / 2; }),
      preForbiddenCursor(kForbiddenCursorPng, QStringLiteral("-2"), nullptr, nullptr) {}

CursorModel::CursorModel(CursorSession session, CursorWindowShared& shared, CanvasModel* canvas,
                         QObject* parent)
    : QObject(parent),
      m_session(std::move(session)),
      m_shared(shared),
      m_canvas(canvas),
      m_instanceSerial(shared.nextInstanceSerial++) {
  // Lies 3,000,000 ms in the past, so isPeerControlProtected is false until the peer really moves
  // the mouse.
  lastPeerMouse = now() - 3000 * 1000;
  // Both predefined cursors exist before the window's first session shows its image.
  if (!shared.preDefaultCursor.cache()) shared.preDefaultCursor.registerImage();
  if (!shared.preForbiddenCursor.cache()) shared.preForbiddenCursor.registerImage();
}

CursorModel::~CursorModel() = default;

// The steady clock has an arbitrary start, so these times mean something only when subtracted from
// each other; connectionTime and lastPeerMouse both come from here.
std::int64_t CursorModel::now() const {
  if (m_session.nowMs) return m_session.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Position.

bool CursorModel::isConnIn2Secs() {
  // The first call starts the period itself, and clear() resets it for a new start. Whole seconds
  // are compared: 1999 ms divides to 1 and still counts, 2000 ms does not.
  if (!connectionTime) {
    connectionTime = now();
    return true;
  }
  return (now() - *connectionTime) / 1000 < 2;
}

bool CursorModel::isPeerControlProtected() const {
  return now() - lastPeerMouse < 1000;
}

void CursorModel::updateCursorPosition(const QJsonObject& event, const QString&) {
  // In the first two seconds a position is taken over without counting as the peer moving the
  // mouse, so it does not take control from the local side.
  if (!isConnIn2Secs()) {
    gotMouseControl = false;
    lastPeerMouse = now();
  }
  // Coordinates are read as JSON strings; a missing key gives an empty string and so 0.
  x = event.value(QLatin1String("x")).toString().toDouble();
  y = event.value(QLatin1String("y")).toString().toDouble();
  if (m_session.setRemoteCursorMoved) m_session.setRemoteCursorMoved(true);
  emit changed();
}

double CursorModel::scale() const {
  return m_canvas ? m_canvas->scale : 1;
}
double CursorModel::devicePixelRatio() const {
  return m_canvas ? m_canvas->devicePixelRatio : 1;
}

// The part of the remote desktop the view covers. With scale 0.5, canvas x -100 and origin 0, an
// 800 wide view starts at remote 200 and spans 1600.
QRectF CursorModel::getVisibleRect() const {
  const double s = scale();
  const double cx = m_canvas ? m_canvas->x : 0, cy = m_canvas ? m_canvas->y : 0;
  const QSizeF area =
      m_canvas ? m_canvas->getSize() : (m_session.windowSize ? m_session.windowSize() : QSizeF());
  return {displayOriginX - cx / s, displayOriginY - cy / s, area.width() / s, area.height() / s};
}

// Removes the canvas offset, undoes the zoom, then adds the display origin: px 300 with canvas x
// 100, scale 0.5 and origin 1920 gives 2320. The vertical adjust is in view pixels, so it comes
// off before the division.
QPointF CursorModel::remotePoint(double px, double py, double adjust) const {
  const double s = scale();
  const double cx = m_canvas ? m_canvas->x : 0, cy = m_canvas ? m_canvas->y : 0;
  return {(px - cx) / s + displayOriginX, (py - cy - adjust) / s + displayOriginY};
}

// Inverts remotePoint for an adjust of 0; the canvas's vertical adjust is not added back.
QPointF CursorModel::localOf(QPointF remote) const {
  const double s = scale();
  const double cx = m_canvas ? m_canvas->x : 0, cy = m_canvas ? m_canvas->y : 0;
  return {(remote.x() - displayOriginX) * s + cx, (remote.y() - displayOriginY) * s + cy};
}

// The point must lie in the visible part and, when the displays' rectangle is known, in that too.
// Points on the borders count as inside.
std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const {
  const QPointF p = remotePoint(local.x(), local.y(), m_canvas ? m_canvas->getAdjustY() : 0);
  auto inside = [&p](const QRectF& r) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
  };
  if (!inside(getVisibleRect())) return std::nullopt;
  const auto rect = m_session.displaysRect ? m_session.displaysRect() : std::nullopt;
  if (rect && !inside(*rect)) return std::nullopt;
  return p;
}

// Takes view coordinates. The overlay blocks in touch mode alone, while the blocked rectangles
// apply in every mode.
bool CursorModel::shouldBlock(double px, double py) const {
  if (blockAll) return true;
  const QPointF p(px, py);
  auto inside = [&p](const QRectF& r) {
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
  };
  if (std::any_of(blockedRects.begin(), blockedRects.end(), inside)) return true;
  return m_session.touchMode && m_session.touchMode() && overlayRect && overlayRect->contains(p);
}

bool CursorModel::move(double px, double py) {
  // lastMoveBlocked tells a blocked point from one that is merely outside the remote image: both
  // return false, but only the first sets it.
  if (shouldBlock(px, py)) {
    lastMoveBlocked = true;
    return false;
  }
  lastMoveBlocked = false;
  const auto p = getRemotePosInRect({px, py});
  if (!p) return false;
  x = p->x();
  y = p->y();
  emit changed();
  if (m_session.moveMouse) m_session.moveMouse(x, y);
  return true;
}

// Puts the cursor at the remote point under the view's top left corner, without limiting it or
// sending it to the peer.
void CursorModel::moveLocal() {
  const QPointF p = remotePoint(0, 0, 0);
  x = p.x();
  y = p.y();
  emit changed();
}

void CursorModel::updateDisplayOrigin(double ox, double oy, bool updateCursorPos) {
  displayOriginX = ox;
  displayOriginY = oy;
  if (updateCursorPos) {
    x = ox + 1;
    y = oy + 1;
    if (m_session.moveMouse) m_session.moveMouse(ox, oy);
  }
  if (m_canvas) m_canvas->resetOffset();
  emit changed();
}

QCoro::Task<void> CursorModel::trySetRemoteWindowCoords() {
  return m_scope.run([this]() -> QCoro::Task<void> {
    co_await m_scope.sleep(std::chrono::milliseconds(0));
    if (!m_session.fillRemoteWindowCoords) co_return;
    // The main window's answer knows no scope and may come after this model
    // went: it fills a list of its own.
    auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
    // The lookup and the list are parameters, not captures, because a coroutine copies its
    // parameters into its own frame; both stay alive there even when the model is destroyed before
    // the answer.
    auto fill = [](RemoteWindowCoordsLookup lookup, std::shared_ptr<std::vector<RemoteWindowCoords>> out)
        -> QCoro::Task<std::optional<QRectF>> { co_return co_await lookup(*out); };
    const auto frame = co_await cancellable(fill(m_session.fillRemoteWindowCoords, list));
    // Both members change after the wait, with no suspension between them, so updatePan never sees
    // a new list with an old frame.
    remoteWindowCoords = std::move(*list);
    windowFrame = frame;
  });
}

void CursorModel::clearRemoteWindowCoords() {
  windowFrame.reset();
  remoteWindowCoords.clear();
}

QCoro::Task<void> CursorModel::updatePan(QPointF delta, QPointF local, bool) {
  const double px = local.x(), py = local.y();
  if (!remoteWindowCoords.empty() && windowFrame) {
    const double r = devicePixelRatio();
    // The frame is divided by the device pixel ratio to compare it with the local point, which is
    // in logical pixels.
    const bool inWindow =
        px >= 0 && px <= windowFrame->width() / r && py >= 0 && py <= windowFrame->height() / r;
    if (!inWindow) {
      if (const RemoteWindowCoords* other = findRemoteCoords(remoteWindowCoords, px, py)) {
        const double s = other->canvas.scale;
        // Over another remote window, that window's own offset, scale and cursor offset do the
        // mapping. This model's x and y stay as they are; only the peer's mouse moves.
        const double mx = (px - other->relativeOffset.x() / r) / s + other->cursor.offset.x();
        const double my = (py - other->relativeOffset.y() / r) / s + other->cursor.offset.y();
        if (m_session.moveMouse) m_session.moveMouse(mx, my);
        emit changed();
        co_return;
      }
    }
  }
  const auto rect = m_session.displaysRect ? m_session.displaysRect() : std::nullopt;
  if (!rect) co_return;
  const double s = scale();
  double nx = x + delta.x() / s, ny = y + delta.y() / s;
  auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  // Gives up only when both axes leave the rectangle, so the cursor can slide along an edge: from
  // (1919, 500) on a 1920x1080 display a delta of (10, 5) at scale 1 ends at (1920, 505).
  if (!within(nx, rect->left(), rect->right()) && !within(ny, rect->top(), rect->bottom())) co_return;
  nx = std::clamp(nx, rect->left(), rect->right());
  ny = std::clamp(ny, rect->top(), rect->bottom());
  // The same rule applied to the visible part keeps the cursor from being panned out of view.
  const QRectF visible = getVisibleRect();
  if (!within(nx, visible.left(), visible.right()) && !within(ny, visible.top(), visible.bottom())) co_return;
  x = std::clamp(nx, visible.left(), visible.right());
  y = std::clamp(ny, visible.top(), visible.bottom());
  if (m_session.moveMouse) m_session.moveMouse(x, y);
  emit changed();
}

// Shapes.

void CursorModel::setId(const QString& id) {
  // The mark belongs to the current id; dropping it on a change lets the shape be tried again when
  // the id returns.
  if (id != m_id) m_unavailableId.reset();
  m_id = id;
}

std::vector<QString> CursorModel::imageIds() const {
  std::vector<QString> ids;
  for (const auto& e : m_images) ids.push_back(e.id);
  return ids;
}

const QImage& CursorModel::image() {
  const bool inImages =
      std::any_of(m_images.begin(), m_images.end(), [this](const auto& e) { return e.id == m_id; });
  // The fetch runs on its own; until it delivers, the caller may get the image shown before, and
  // changed announces the new one.
  if (!inImages && m_cacheMap.count(m_id)) (void)restorePixels(m_id);
  return m_image;
}

void CursorModel::updateCursorData(const QString& id, double hx, double hy, int width, int height,
                                   const QByteArray& rgba) {
  const int generation = m_generation;
  if (m_unavailableId == id) m_unavailableId.reset();
  const auto decoded =
      utils::decodeImageFromPixels(bytesOf(rgba), width, height, utils::PixelFormat::rgba8888);
  if (!decoded) return markUnavailable(id, generation);

  // The cached data: the source pixels for resizing and the PNG at scale 1.
  QImage pixels = *decoded;
  const QByteArray png = utils::encodePng(*decoded);
  bool cached = !png.isEmpty();
  const QString platform = m_session.peerPlatform ? m_session.peerPlatform() : QString();
  if (cached && (platform == QLatin1String("Linux") || platform == QLatin1String("Windows"))) {
    // For these peers the resizing source is the PNG decoded again, so a PNG that cannot be read
    // back makes the shape unavailable here rather than later.
    const auto again = utils::decodePng(png);
    if (!again) {
      qCDebug(lcRemoteDesktop).noquote() << "Unable to decode cursor " + id + " PNG for resizing";
      cached = false;
    } else {
      pixels = again->convertToFormat(QImage::Format_RGBA8888);
    }
  }
  if (cached && generation != m_generation) cached = false;
  if (!cached) return markUnavailable(id, generation);
  CursorData data;
  data.peerId = peerId;
  data.id = id;
  data.image = pixels;
  data.data = png;
  data.hotxOrigin = data.hotx = hx;
  data.hotyOrigin = data.hoty = hy;
  data.width = data.currentWidth = width;
  data.height = data.currentHeight = height;
  // Assigning to an existing map entry keeps its address, so m_cache stays valid when the current
  // shape is refreshed.
  m_cacheMap.insert_or_assign(id, std::move(data));

  auto old = std::find_if(m_images.begin(), m_images.end(), [&id](const auto& e) { return e.id == id; });
  if (old != m_images.end()) {
    // If the replaced picture is the one on show, m_image moves to the new one; otherwise the old
    // picture would stay although its entry is gone.
    if (old->image.cacheKey() == m_image.cacheKey()) m_image = *decoded;
    m_images.erase(old);
  }
  m_images.push_back({id, *decoded, hx, hy});
  updateCurData();
  // A shape that arrives for another id is not in use, so it goes straight under the limit on kept
  // pixels.
  if (id != m_id) {
    auto it = m_cacheMap.find(id);
    if (it != m_cacheMap.end()) switchedAway(it->second);
  }
}

// Makes the entry of m_id current and returns whether an image or cached data for it exists; false
// tells updateCursorId to fetch.
bool CursorModel::updateCurData() {
  CursorData* old = m_cache;
  auto found = m_cacheMap.find(m_id);
  CursorData* lookup = found == m_cacheMap.end() ? nullptr : &found->second;
  // While an unknown id is still being fetched, the former data stays current so that the pointer
  // does not vanish; it is dropped once the id is marked unavailable.
  if (lookup || m_unavailableId == m_id) m_cache = lookup;
  if (old && old != m_cache) switchedAway(*old);

  auto entry = std::find_if(m_images.begin(), m_images.end(), [this](const auto& e) { return e.id == m_id; });
  if (entry != m_images.end()) {
    // Splicing moves the entry to the newest end without invalidating the iterator, which is used
    // again below.
    m_images.splice(m_images.end(), m_images, entry);
    m_image = entry->image;
    hotx = entry->hotx;
    hoty = entry->hoty;
  } else if (m_unavailableId == m_id) {
    m_image = QImage();
  }

  auto excess = static_cast<std::ptrdiff_t>(m_images.size()) - static_cast<std::ptrdiff_t>(imageLimit());
  for (auto it = m_images.begin(); it != m_images.end() && excess > 0;) {
    // The current entry and the picture still on show are passed over, so the list may exceed its
    // limit while a new shape is awaited.
    if (it->id != m_id && it->image.cacheKey() != m_image.cacheKey()) {
      it = m_images.erase(it);
      --excess;
    } else {
      ++it;
    }
  }
  emit changed();
  return entry != m_images.end() || lookup != nullptr;
}

void CursorModel::switchedAway(CursorData& data) {
  // Removing the id first keeps it in the list once, at the newest end.
  m_keptPixelIds.remove(data.id);
  // The native pointer already exists and needs no pixels; a new size makes buildCursorOfCache
  // fetch them again.
  if (m_registeredIds.count(data.id)) {
    data.releasePixels();
    return;
  }
  m_keptPixelIds.push_back(data.id);
  while (m_keptPixelIds.size() > kMaxKeptPixels) {
    const QString oldest = m_keptPixelIds.front();
    m_keptPixelIds.pop_front();
    // The current shape leaves the list but keeps its pixels, since the next zoom change needs
    // them.
    if (oldest == m_id) continue;
    auto it = m_cacheMap.find(oldest);
    if (it != m_cacheMap.end()) it->second.releasePixels();
  }
}

void CursorModel::markUnavailable(const QString& id, int generation) {
  // A failure that belongs to a state before clear(), or to an id no longer current, must not hide
  // the present pointer.
  if (generation != m_generation || id != m_id) return;
  m_unavailableId = id;
  updateCurData();
}

void CursorModel::updateCursorId() {
  if (!updateCurData()) (void)restorePixels(m_id);
}

QCoro::Task<void> CursorModel::restorePixels(QString id) {
  return m_scope.run([this, id]() -> QCoro::Task<void> {
    // Stops repeated requests: one fetch per id at a time, none for an id that is not current or
    // already known to be unavailable.
    if (id != m_id || m_unavailableId == id || m_restoringIds.count(id)) co_return;
    m_restoringIds.insert(id);
    const int generation = m_generation;
    try {
      std::optional<generated_bridge::CursorShape> shape;
      if (m_session.fetchCursorShape) shape = co_await m_session.fetchCursorShape(id);
      // clear() may have run during the wait. The id may have changed too, but the shape is then
      // still worth caching, and updateCursorData handles that case.
      if (generation == m_generation) {
        if (!shape) {
          markUnavailable(id, generation);
          qCDebug(lcRemoteDesktop).noquote() << "Cursor " + id + " is not kept by the core";
        } else {
          updateCursorData(id, shape->hotx, shape->hoty, shape->width, shape->height, shape->colors);
        }
      }
    } catch (const std::exception& e) {
      markUnavailable(id, generation);
      qCDebug(lcRemoteDesktop).noquote()
          << "Failed to fetch cursor " + id + ": " + QString::fromUtf8(e.what());
    }
    // Reached after success and failure alike, so that a later call can fetch this id again.
    m_restoringIds.erase(id);
  });
}

void CursorModel::disposeImages() {
  m_images.clear();
}

// The serial keeps models that share the registry apart. With serial 0, peer p and id 7, a 32x32
// shape at 0.5 gives 0_p_7_160000000_160000000_16_16.
QString CursorModel::nativeKey(CursorData& data, double scale) const {
  return QString::number(m_instanceSerial) + u'_' + data.updateGetKey(scale);
}

CursorChoice CursorModel::lastShown() const {
  if (m_shownKey) return m_shared.registry.cursor(*m_shownKey);
  return std::nullopt;
}

// A key that is already registered is answered without pixels. Otherwise the PNG is registered,
// and as long as that is not possible the pointer shown last stays.
CursorChoice CursorModel::buildCursorOfCache(CursorData* data, double scale) {
  if (!data) return lastShown();
  const QString key = nativeKey(*data, scale);
  // The id counts as registered for its latest key only; at a new size its pixels are needed again
  // and must not be released by switchedAway.
  if (!m_cachedKeys.count(key)) m_registeredIds.erase(data->id);
  if (!m_cachedKeys.count(key)) {
    if (data->data.isEmpty()) {
      (void)restorePixels(data->id);
      return lastShown();
    }
    qCDebug(lcRemoteDesktop).noquote() << "Register custom cursor with key " + key + " (" +
                                              number(data->hotx) + "," + number(data->hoty) + ")";
    if (!m_shared.registry.registerCursor(key, data->data, data->hotx, data->hoty)) return lastShown();
    m_cachedKeys.insert(key);
    m_registeredIds.insert(data->id);
    m_keptPixelIds.remove(data->id);
    // Comparing addresses limits the release to this model's own cached shapes: predefined cursors
    // lie outside the map and are shared by the window, so they keep their pixels.
    if (data != m_cache && m_cacheMap.count(data->id) && &m_cacheMap.at(data->id) == data)
      data->releasePixels();
  }
  // The forbidden pointer is not remembered, so the fallback returns to the last real shape
  // instead of it.
  if (data->id != QLatin1String("-2")) m_shownKey = key;
  return m_shared.registry.cursor(key);
}

void CursorModel::clear() {
  x = -10000;
  connectionTime.reset();
  gotMouseControl = true;
  m_image = QImage();
  disposeImages();
  // The registry is shared and outlives this call, so just the keys this model registered are
  // deleted.
  for (const QString& key : m_cachedKeys) {
    qCDebug(lcRemoteDesktop).noquote() << "deleting cursor with key " + key;
    m_shared.registry.deleteCursor(key);
  }
  m_cachedKeys.clear();
  m_shownKey.reset();
  // m_cache points into m_cacheMap, so it is reset together with the map.
  m_cache = nullptr;
  m_cacheMap.clear();
  m_registeredIds.clear();
  m_keptPixelIds.clear();
  m_unavailableId.reset();
  // Fetches still waiting compare this number and discard their shape, which would otherwise
  // refill the emptied cache.
  ++m_generation;
}

}  // namespace app::models
