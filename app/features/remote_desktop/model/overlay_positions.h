// Where the small windows that float over a session page (the chat window,
// the bar of mobile buttons) lie, remembered per kind for the user in the
// UI-owned local options "draggablePositionChat", "draggablePositionMobile" and
// "draggablePositionIOS" as "x,y". A moved position is stored 500 ms after its
// last change, so a drag stores once when it pauses.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "core/debouncer.h"

namespace app {
class WindowContext;
}

namespace app::models {

class DraggableKeyPosition {
 public:
  // A position that was never stored.
  static constexpr QPointF kInvalid{-999999, -999999};

  DraggableKeyPosition(WindowContext& ctx, QString key);
  const QString& key() const { return m_key; }
  QPointF pos() const { return m_pos; }
  bool isInvalid() const { return m_pos == kInvalid; }

  // Reads the stored "x,y"; anything else reads as the invalid marker.
  void load();
  // Moves the position and stores it once it rests.
  void update(QPointF pos);
  bool storePending() const { return m_store.pending(); }
  // Keeps a box of w x h drawn at scale s inside a window of `window` size,
  // above its 28-pixel tab bar; stores only when it moved.
  void tryAdjust(double w, double h, double s, QSizeF window);

 private:
  void store();

  WindowContext& m_ctx;
  QString m_key;
  QPointF m_pos = kInvalid;
  // Made with the position, not at load: an update before the load must not fail.
  Debouncer<int> m_store;
};

// The window's three remembered positions, made on first use.
class DraggablePositions {
 public:
  explicit DraggablePositions(WindowContext& ctx);
  static DraggablePositions& of(WindowContext& ctx);
  void load();

  DraggableKeyPosition chat;
  DraggableKeyPosition mobile;
  DraggableKeyPosition ios;
};

// Where a drag by `delta` takes a box of `size` at `pos` in a window of `window`
// size: stopped at every border (a box wider than the window ends at W - w).
QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF size, QSizeF window);

// Lifts a floating window above a soft keyboard and puts it back when the
// keyboard closes.
class SoftKeyboardLift {
 public:
  // `keyboard` is the window's bottom inset (0 without a keyboard), `height`
  // the floating window's, `windowHeight` the window's. Answers where the
  // floating window must go, none when it stays.
  std::optional<QPointF> check(QPointF pos, double keyboard, double height, double windowHeight);

 private:
  bool m_visible = false;
  double m_savedY = 0;
  double m_lastHeight = 0;
};

}  // namespace app::models
