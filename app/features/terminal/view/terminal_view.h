// The terminal emulator view of one terminal model: draws the cells of the
// active buffer with the history above, selects text, turns keys into input,
// and hosts the mouse handling: drag reports (1002, 1003), wheel reports at the
// pointer's cell, and a selection that scrolls the view while the pointer is
// above or below it. Repaints are coalesced to one per frame.
#pragma once

#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/terminal/model/terminal_controller.h"
#include "features/terminal/model/terminal_key_hooks.h"
#include "features/terminal/model/terminal_mouse.h"
#include "features/terminal/model/terminal_mouse_drag_reporter.h"

namespace app::models {
class TerminalModel;
}

namespace app::desktop {

// The text style: 13 pixels, line height 1.2, monospace with fallbacks.
QFont terminalFont();

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  explicit TerminalView(models::TerminalModel& model, QWidget* parent = nullptr);
  ~TerminalView() override;

  void setPadding(const QMargins& padding);
  QMargins padding() const { return m_padding; }
  int cellWidth() const { return m_cellWidth; }
  int cellHeight() const { return m_cellHeight; }
  // Lines scrolled up from the bottom.
  int scrollOffset() const { return m_scrollOffset; }
  int maxScrollOffset() const;
  void scrollToLine(int offset);
  int paintCount() const { return m_paints; }
  bool autoScrolling() const { return m_direction != 0; }
  // Right click.
  std::function<void()> onSecondaryTap;
  // Sees every key first; a handled key goes no further.
  void setKeyHook(models::TerminalKeyHook hook) { m_keyHook = std::move(hook); }

  // The buffer position and the screen cell under a local point.
  models::BufferPosition positionAt(QPointF local) const;
  models::CellOffset screenCellAt(QPointF local) const;
  QPoint pointOf(models::BufferPosition p) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct SelectionDrag {
    models::BufferAnchor anchor;
    int bufferId = 0;
    QPointF position;
  };
  bool keyHandledByHook(QKeyEvent* event) const;
  int firstVisibleLine() const;
  void scheduleRepaint();
  void relayout();
  models::TerminalPointerEvent pointerEvent(const QMouseEvent& e) const;
  void setScrollDirection(int direction);
  void scrollSelection(bool step);
  void endSelectionDrag();
  std::optional<models::CellOffset> cellAtPointer() const;

  models::TerminalModel& m_model;
  models::VelmoranTerminal& m_terminal;
  models::TerminalController& m_controller;
  QFont m_font;
  int m_cellWidth = 8;
  int m_cellHeight = 16;
  int m_ascent = 12;
  QMargins m_padding{5, 2, 5, 2};
  int m_scrollOffset = 0;
  bool m_repaintPending = false;
  int m_paints = 0;
  std::optional<QPointF> m_pointer;
  std::optional<SelectionDrag> m_drag;
  int m_direction = 0;
  bool m_autoScrolled = false;
  models::Timer m_autoScroll;
  std::shared_ptr<models::TerminalMouseHandler> m_mouseHandler;
  std::shared_ptr<models::TerminalMouseHandler> m_savedHandler;
  models::TerminalMouseDragReporter m_reporter;
  models::TerminalKeyHook m_keyHook;
  models::CallScope m_scope;
};

}  // namespace app::desktop
