// The floating session toolbar's state, apart from its widgets:
//   ToolbarState       the per-tab switches (pinned, collapsed, hidden) that the
//                      toolbar, the tab menu and the shortcuts share;
//   RemoteToolbarModel where the toolbar docks (edge and place along it), how
//                      that place is loaded from the peer's options, kept per
//                      session in the window and written back, the drag that
//                      moves it to another place, and the auto-collapse timer.
// The place is loaded asynchronously; a load that straddles a drag, a newer
// load or the toolbar's end applies nothing (see syncDockingOptions).
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QProperty>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/call_scope.h"
#include "core/debouncer.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

// In this order, which is also the order edge searches break ties in.
enum class ToolbarEdge { top, right, bottom, left };
// "top", "right", "bottom", "left".
QString toText(ToolbarEdge edge);
// "right", "bottom" and "left" are themselves; any other text is top.
ToolbarEdge toolbarEdgeFromText(const QString& text);
inline bool isHorizontal(ToolbarEdge edge) {
  return edge == ToolbarEdge::top || edge == ToolbarEdge::bottom;
}

// The shortest text that reads back to the same value, whole numbers with ".0".
QString fractionText(double value);
// Where a toolbar at `fraction` along `edge` lies in the page: x and y from -1
// (left, top) to 1 (right, bottom).
QPointF alignmentForEdge(ToolbarEdge edge, double fraction);
// The toolbar turned to the edge's orientation; 360 x 40 before it was measured.
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> measured);
// The stored drag bounds hold on the top and bottom edges only.
std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double left, double right);
// Which stored text gives the fraction: the peer's "remote-menubar-frac" with
// multi-edge docking, else the top toolbar's "remote-menubar-drag-x".
QString toolbarRawFraction(ToolbarEdge edge, const QString& dragX, bool multiEdge, const QString& frac);
// `value` inside the bounds, which may come in either order.
double clampFraction(double value, double lo, double hi);

// The per-tab switches. Pin is the user's choice for every new toolbar
// ("remoteMenubarState"); collapse and hide are the session's toggle options.
class ToolbarState : public QObject {
  Q_OBJECT
 public:
  explicit ToolbarState(WindowContext& ctx);

  QProperty<bool> pin{false};
  QProperty<bool> collapse{false};
  QProperty<bool> hide{false};
  // Collapse and hide were read from the session.
  QProperty<bool> initialized{false};

  // Reads "collapse_toolbar" and "hide-toolbar" once; initialized also when
  // that fails (the error goes on to the caller).
  QCoro::Task<void> init(QUuid sessionId);
  void switchPin();
  void switchCollapse(const QUuid& sessionId);
  void switchHide(const QUuid& sessionId);

 private:
  WindowContext& m_ctx;
  bool m_initializing = false;
  CallScope m_scope{m_ctx};
};

// What a toolbar of a session last showed in this window, so that a toolbar
// made again (tab switch, full screen, rebuild) shows at once where it was.
struct ToolbarDockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  // Multi-edge docking was on when this was kept.
  bool multiEdge = false;
};

// One per window, in its dependency container; never pruned.
class ToolbarDockingCache {
 public:
  static ToolbarDockingCache& of(WindowContext& ctx);
  void put(const QUuid& sessionId, ToolbarDockingOptions options);
  std::optional<ToolbarDockingOptions> find(const QUuid& sessionId) const;

 private:
  std::map<QString, ToolbarDockingOptions> m_byKey;
};

class RemoteToolbarModel : public QObject {
  Q_OBJECT
 public:
  RemoteToolbarModel(FFI& ffi, ToolbarState& state, QObject* parent = nullptr);
  ~RemoteToolbarModel() override;

  QProperty<double> fraction{0.5};
  QProperty<ToolbarEdge> edge{ToolbarEdge::top};
  QProperty<bool> dragging{false};
  QProperty<std::optional<ToolbarEdge>> previewEdge;
  QProperty<std::optional<double>> previewFraction;
  QProperty<std::optional<QSizeF>> measuredSize;
  QProperty<bool> multiEdgeDock{false};
  // Nothing is shown before the place was applied.
  QProperty<bool> dockingReady{false};
  bool cursorOverImage = false;
  bool pendingSync = false;
  int syncGeneration = 0;
  int dragEpoch = 0;

  ToolbarState& state() const { return m_state; }
  // Not ready, hidden, or waiting for the tab's switches: the toolbar shows nothing.
  bool visible() const;

  // The start hook: shows a usable cache record at once, then loads the place
  // (forced without a usable record) and the tab's switches.
  void start();
  // The toolbar goes: loads under way apply nothing.
  void dispose();

  QCoro::Task<void> syncDockingOptions(bool force);
  void deferDockingOptionsSync();
  // After a drag: runs a refused load on the next turn of the event loop.
  void syncDockingOptionsAfterDragIfNeeded();
  void markToolbarDragEpoch() { ++dragEpoch; }

  // Restarts the 5 s wait after which a resting, unpinned toolbar under which
  // the pointer lies collapses; answers the new count.
  int triggerAutoHide();
  void setCursorOverImage(bool over);

  // Reads the top and bottom edges' fraction bounds ("remote-menubar-drag-left",
  // "-right"); a text that is no number is written back as "0.0" or "1.0". Each
  // new handle bar reads them; a drag before any did reads them first.
  void loadDragBounds();
  std::pair<double, double> dragBounds() const { return m_dragBounds.value_or(std::pair{0.0, 1.0}); }

  // The handle's drag, in the page's coordinates: `pointer` where it is,
  // `toolbarTopLeft` where the toolbar's box starts, `page` the page's size.
  // The grab point is kept as its offset along the start edge, so a toolbar
  // turned to another edge stays under the same spot of its length.
  void beginDrag(QPointF pointer, QPointF toolbarTopLeft);
  void updateDrag(QPointF pointer, QSizeF page);
  void commitDrag();
  // The preview's edge for a pointer: the nearest edge, the current preview
  // edge counting 50 nearer; ties go to the earlier edge.
  static ToolbarEdge nearestEdge(QPointF pointer, QSizeF page, std::optional<ToolbarEdge> current);

 signals:
  void changed();

 private:
  void apply(ToolbarEdge e, double f, bool multi);
  bool multiEdgeOption() const;
  void autoHide();

  FFI& m_ffi;
  QPointer<FFI> m_ffiGuard;
  ToolbarState& m_state;
  QUuid m_sessionId;
  WindowContext& m_ctx;
  double m_grabAlongEdge = 0;
  std::optional<std::pair<double, double>> m_dragBounds;
  Debouncer<int> m_hideDebouncer;
  CallScope m_scope;
};

}  // namespace app::models
