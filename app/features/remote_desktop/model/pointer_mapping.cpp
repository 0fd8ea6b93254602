/*
 * Turns view positions into remote ones in steps: mapPointerToRemote() undoes the scroll or
 * offset, then the scale, then adds the display's origin, and getPointInRemoteRect() finally
 * accepts, snaps or rejects the point. Nothing is kept between calls.
 */
#include "features/remote_desktop/model/pointer_mapping.h"

#include <algorithm>

namespace app::models {

std::optional<QPointF> mapPointerToRemote(const QString& kind, const CanvasCoords& canvas,
                                          const std::optional<QRectF>& rect, const QString& type, int buttons,
                                          double x, double y, bool onExit, const QString& peerPlatform) {
  if (!rect) return std::nullopt;
  double rx = 0, ry = 0;
  if (canvas.scrollStyle == ScrollStyle::scrollauto) {
    rx = x - canvas.x;
    ry = y - canvas.y;
  } else {
    const double w = rect->width() * canvas.scale;
    const double h = rect->height() * canvas.scale;
    rx = x + w * canvas.scrollX;
    // A display narrower than the canvas is centred: at 800 in a canvas of 1000, 100 is taken off.
    if (canvas.size.width() > w) rx -= (canvas.size.width() - w) / 2;
    ry = y + h * canvas.scrollY;
    if (canvas.size.height() > h) ry -= (canvas.size.height() - h) / 2;
  }
  rx /= canvas.scale;
  ry /= canvas.scale;
  // Zoomed out, the last view pixel must still reach the display's last pixel.
  if (canvas.scale > 0 && canvas.scale < 1) {
    // At scale 0.5 in a view 800 wide, x = 799 gives 1598; adding 1 / 0.5 - 1 = 1 reaches 1599,
    // the last pixel of 1600.
    if (canvas.size.width() - x < 3) rx += 1 / canvas.scale - 1;
    if (canvas.size.height() - y < 3) ry += 1 / canvas.scale - 1;
  }
  rx += rect->left();
  ry += rect->top();
  if (onExit) {
    const QPointF edge = setNearestEdge(*rect, rx, ry);
    rx = edge.x();
    ry = edge.y();
  }
  return getPointInRemoteRect(true, peerPlatform, kind, type, *rect, buttons, rx, ry);
}

std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const QString& peerPlatform,
                                            const QString& kind, const QString& type, const QRectF& rect,
                                            int buttons, double x, double y) {
  const bool windows = peerPlatform == QLatin1String("Windows");
  const double minX = rect.left(), minY = rect.top();
  const double maxX = windows ? rect.right() : rect.right() - 1;
  const double maxY = windows ? rect.bottom() : rect.bottom() - 1;
  auto snap = [](double v, double lo, double hi) {
    if (v >= lo - 5 && v < lo) return lo;
    if (v > hi && v <= hi + 5) return hi;
    return v;
  };
  x = snap(x, minX, maxX);
  y = snap(y, minY, maxY);
  const bool inX = x >= minX && x <= maxX;
  const bool inY = y >= minY && y <= maxY;
  if (isLocalDesktop) {
    // A mouse point outside is dropped, except an "up" with buttons equal to 1, so a drag that
    // ends beyond the border still gets its release. Other kinds pass without being clamped.
    if (kind == QLatin1String("mouse") && !(inX && inY) && !(buttons == 1 && type == QLatin1String("up")))
      return std::nullopt;
    return QPointF(x, y);
  }
  // Here one coordinate within range is enough; the other is clamped to the border.
  if (!inX && !inY) return std::nullopt;
  return QPointF(std::clamp(x, minX, maxX), std::clamp(y, minY, maxY));
}

// A point outside has a negative distance to the border it crossed, so that border wins. A point 3
// from the left and 3 from the top has no single nearest edge and keeps both coordinates.
QPointF setNearestEdge(const QRectF& rect, double x, double y) {
  const double dL = x - rect.left(), dR = (rect.right() - 1) - x;
  const double dT = y - rect.top(), dB = (rect.bottom() - 1) - y;
  const double d[4] = {dL, dR, dT, dB};
  auto strictlySmallest = [&d](int i) {
    for (int j = 0; j < 4; ++j)
      if (j != i && !(d[i] < d[j])) return false;
    return true;
  };
  double nx = x, ny = y;
  if (strictlySmallest(0)) nx = rect.left();
  if (strictlySmallest(1)) nx = rect.right() - 1;
  if (strictlySmallest(2)) ny = rect.top();
  if (strictlySmallest(3)) ny = rect.bottom() - 1;
  return {nx, ny};
}

// Borders count as inside, so a point on a shared edge goes to the earlier record. The pointer
// leads into `list` and holds only while that is unchanged.
const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y) {
  for (const auto& r : list) {
    const QPointF o = r.relativeOffset;
    if (o.x() <= x && x <= o.x() + r.windowRect.width() && o.y() <= y && y <= o.y() + r.windowRect.height())
      return &r;
  }
  return nullptr;
}

}  // namespace app::models
