// The record a remote window gives the others so that a drag leaving it goes on
// in another: its frame on the screen, how its canvas places the remote image,
// its local cursor and the remote rectangle it shows. It travels as JSON text.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <tl/expected.hpp>
#include <vector>

#include "features/remote_desktop/model/canvas_model.h"

namespace app {
class WindowContext;
}

namespace app::models {

class CursorModel;
class FFI;

struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size{0, 0};

  static CanvasCoords fromCanvasModel(const CanvasModel& canvas);
};

struct CursorCoords {
  QPointF offset;

  static CursorCoords fromCursorModel(const CursorModel& cursor);
};

struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  // The window's frame relative to the reader's own; never written.
  QPointF relativeOffset;

  // {"canvas", "cursor", "windowRect", "remoteRect"}, every number in real form.
  QString toJsonText() const;
  // Fails on a missing key, a value of another type or an integer-only number.
  static tl::expected<RemoteWindowCoords, QString> fromJsonText(const QString& text);
};

// The records of the other remote windows, from the main window ("remote_window_coords"
// with this window's id), in its order. A record that does not read fails the whole call.
QCoro::Task<std::vector<RemoteWindowCoords>> getOtherRemoteWindowCoordsFromMain(WindowContext& ctx);
// Fills `list` with the other remote windows, each with its frame's offset from this
// window's, and answers this window's frame; none (and an empty list) when this
// window's frame cannot be read. A failing call to the main window throws.
QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(WindowContext& ctx,
                                                                  std::vector<RemoteWindowCoords>& list);
// The lookup the pointer input and the cursor of a session use: as above, but a
// failure is logged and leaves the drag in its own window (an empty list, no frame).
using RemoteWindowCoordsLookup =
    std::function<QCoro::Task<std::optional<QRectF>>(std::vector<RemoteWindowCoords>& list)>;
RemoteWindowCoordsLookup remoteWindowCoordsLookup(FFI& ffi);

}  // namespace app::models
