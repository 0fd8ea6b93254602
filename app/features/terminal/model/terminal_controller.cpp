/*
 * Keeps a selection attached to its text while lines leave the buffer: both ends are stored as
 * anchors and turned back into positions at each query. Readers go through selection(), so a
 * dropped line or a buffer switch makes it read as none.
 */
#include "features/terminal/model/terminal_controller.h"

namespace app::models {

std::optional<BufferPosition> TerminalController::resolve(const BufferAnchor& a) const {
  if (a.bufferId != m_terminal.bufferId()) return std::nullopt;
  // An anchor set at row 5 with 100 lines dropped holds 105. With 103 dropped it resolves to row
  // 2; with 106 it gives -1, hence none.
  const qint64 line = a.line - m_terminal.droppedLines();
  if (line < 0 || line >= m_terminal.lineCount()) return std::nullopt;
  return BufferPosition{int(line), a.col};
}

void TerminalController::setSelection(BufferPosition base, BufferPosition extent) {
  m_base = anchorAt(base);
  m_extent = anchorAt(extent);
  emit changed();
}

void TerminalController::clearSelection() {
  if (!m_base && !m_extent) return;
  m_base.reset();
  m_extent.reset();
  emit changed();
}

std::optional<std::pair<BufferPosition, BufferPosition>> TerminalController::selection() const {
  if (!m_base || !m_extent) return std::nullopt;
  const auto a = resolve(*m_base);
  const auto b = resolve(*m_extent);
  if (!a || !b || *a == *b) return std::nullopt;
  return *a < *b ? std::pair(*a, *b) : std::pair(*b, *a);
}

bool TerminalController::isSelected(BufferPosition p) const {
  const auto s = selection();
  return s && s->first <= p && p < s->second;
}

QString TerminalController::selectedText() const {
  const auto s = selection();
  return s ? m_terminal.textBetween(s->first, s->second) : QString();
}

void TerminalController::setSuspendPointerInput(bool suspended) {
  if (m_suspended == suspended) return;
  m_suspended = suspended;
  emit changed();
}

}  // namespace app::models
