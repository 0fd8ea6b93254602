// The view controller of one terminal: the selection, kept in lines of the
// active buffer that follow the buffer as its lines move, and the switch that
// holds off the view's own pointer handling (while mouse reports are sent).
#pragma once

#include <QObject>
#include <optional>

#include "features/terminal/model/velmoran_terminal.h"

namespace app::models {

// A position that follows its line: the line counted from the first line the
// buffer ever had.
struct BufferAnchor {
  qint64 line = 0;
  int col = 0;
  int bufferId = 0;
};

class TerminalController : public QObject {
  Q_OBJECT
 public:
  explicit TerminalController(VelmoranTerminal& terminal) : m_terminal(terminal) {}

  BufferAnchor anchorAt(BufferPosition p) const {
    return {p.line + m_terminal.droppedLines(), p.col, m_terminal.bufferId()};
  }
  // None once the anchor's line or buffer is gone.
  std::optional<BufferPosition> resolve(const BufferAnchor& a) const;

  void setSelection(BufferPosition base, BufferPosition extent);
  void clearSelection();
  // Ordered start and end (end exclusive); none without a selection.
  std::optional<std::pair<BufferPosition, BufferPosition>> selection() const;
  bool hasSelection() const { return selection().has_value(); }
  bool isSelected(BufferPosition p) const;
  QString selectedText() const;

  bool suspendedPointerInputs() const { return m_suspended; }
  void setSuspendPointerInput(bool suspended);

 signals:
  void changed();

 private:
  VelmoranTerminal& m_terminal;
  std::optional<BufferAnchor> m_base;
  std::optional<BufferAnchor> m_extent;
  bool m_suspended = false;
};

}  // namespace app::models
