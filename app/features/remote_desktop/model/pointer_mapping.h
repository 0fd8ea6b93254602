// From a pointer position in a session's view to a point on the peer's desktop:
// undoes the canvas transform (offset, scale, scroll and centring), snaps points
// just outside a display onto its edge and drops those further out.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

#include "features/remote_desktop/model/remote_window_coords.h"

namespace app::models {

// The view position (x, y), already relative to the view area, as a remote point.
// `kind` is "mouse" or "touch"; `type` the event type ("up", "move", ...).
std::optional<QPointF> mapPointerToRemote(const QString& kind, const CanvasCoords& canvas,
                                          const std::optional<QRectF>& rect, const QString& type, int buttons,
                                          double x, double y, bool onExit, const QString& peerPlatform);

// The pointer paths pass isLocalDesktop true; the cursor model's touch pan false.
std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const QString& peerPlatform,
                                            const QString& kind, const QString& type, const QRectF& rect,
                                            int buttons, double x, double y);

// Moves a leaving point onto the edge it is strictly nearest to; on a tie it stays.
QPointF setNearestEdge(const QRectF& rect, double x, double y);

// The first record whose window, placed at its relative offset, contains the point.
const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y);

}  // namespace app::models
