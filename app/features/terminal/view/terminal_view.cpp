/*
 * Ties together three kinds of position: pixels in the widget, cells on the screen and lines in
 * the buffer. The scroll offset, counted up from the bottom, links them, so painting, hit tests
 * and selection all depend on firstVisibleLine. Keys go to the hook first and then to the
 * terminal. Left presses, moves and releases are offered to the drag reporter, and what it
 * declines can become a click report or a local selection. The selection in progress lives in
 * m_drag, and endSelectionDrag clears it together with the auto-scroll state.
 */
#include "features/terminal/view/terminal_view.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QtMath>

#include "features/terminal/model/input_modifier_utils.h"
#include "features/terminal/model/terminal_model.h"
#include "session/model.h"

namespace app::desktop {

using namespace models;

namespace {

constexpr int kFontPixels = 13;
// 13 * 1.2 = 15.6, rounded up in the constructor, makes a cell 16 pixels high.
constexpr double kLineHeight = 1.2;
constexpr double kBackgroundOpacity = 0.7;
constexpr std::chrono::milliseconds kFrame{16};
constexpr std::chrono::milliseconds kAutoScrollPeriod{50};

int modifierBits(Qt::KeyboardModifiers m) {
  return (m & Qt::ShiftModifier ? kMouseShift : 0) | (m & Qt::AltModifier ? kMouseAlt : 0) |
         (controlHeld(m) ? kMouseControl : 0);
}

// Scales the colour's own alpha instead of replacing it, so a translucent colour becomes fainter
// still.
QColor withAlpha(QRgb c, double opacity) {
  QColor color = QColor::fromRgba(c);
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

}  // namespace

QFont terminalFont() {
  QFont font;
  font.setFamilies({"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New",
                    "Noto Sans Mono CJK SC", "Noto Sans Mono CJK TC", "Noto Sans Mono CJK KR",
                    "Noto Sans Mono CJK JP", "Noto Sans Mono CJK HK", "Noto Color Emoji", "Noto Sans Symbols",
                    "monospace", "sans-serif"});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  // Pixels, not points, because the cell height is computed from the same constant.
  font.setPixelSize(kFontPixels);
  return font;
}

// The terminal and its controller are held by reference and must outlive the view. The reporter's
// deferred calls run on a zero timer bound to this widget, so none fires once the view is
// destroyed.
TerminalView::TerminalView(TerminalModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_terminal(*model.terminal),
      m_controller(*model.terminalController),
      m_font(terminalFont()),
      m_reporter([this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }),
      m_scope(model.session->context()) {
  setFocusPolicy(Qt::StrongFocus);
  // The background is painted translucent, so Qt still has to draw what lies beneath the widget.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // Moves must arrive with no button held too, to keep m_pointer current and to let the reporter
  // see them.
  setMouseTracking(true);
  setCursor(Qt::IBeamCursor);
  const QFontMetricsF metrics(m_font);
  // Rounded up to whole pixels so that columns line up, and at least 1 because relayout and the
  // hit tests divide by it.
  m_cellWidth = std::max(1, qCeil(metrics.horizontalAdvance(QLatin1Char('M'))));
  m_cellHeight = std::max(1, qCeil(kFontPixels * kLineHeight));
  // Centres the font's natural height in the cell: with an ascent of 12 and a height of 15 in a 16
  // pixel cell, the baseline is ceil(12 + 0.5) = 13 below the cell's top.
  m_ascent = qCeil(metrics.ascent() + (m_cellHeight - metrics.height()) / 2);
  // The handler calls back into this view for the pointer's cell, so the destructor has to take it
  // off the terminal again.
  m_mouseHandler = std::make_shared<WheelButtonFixMouseHandler>([this] { return cellAtPointer(); });
  m_savedHandler = m_terminal.mouseHandler;
  m_terminal.mouseHandler = m_mouseHandler;
  m_keyHook = terminalCopyHandler(m_controller);
  connect(&m_terminal, &VelmoranTerminal::changed, this, &TerminalView::scheduleRepaint);
  connect(&m_controller, &TerminalController::changed, this, &TerminalView::scheduleRepaint);
}

TerminalView::~TerminalView() {
  m_reporter.cancel();
  endSelectionDrag();
  // Puts the earlier handler back only if ours is still installed; one set later by someone else
  // stays.
  if (m_terminal.mouseHandler == m_mouseHandler) m_terminal.mouseHandler = m_savedHandler;
}

// The first change starts the frame timer and later ones join it. The flag is cleared before
// update(), so a change after that starts a new frame.
void TerminalView::scheduleRepaint() {
  if (m_repaintPending) return;
  m_repaintPending = true;
  QTimer::singleShot(kFrame, this, [this] {
    m_repaintPending = false;
    update();
  });
}

void TerminalView::setPadding(const QMargins& padding) {
  if (padding == m_padding) return;
  m_padding = padding;
  update();
}

void TerminalView::resizeEvent(QResizeEvent*) {
  relayout();
}

// Whole cells only: at 810 pixels wide with 5 of padding on each side and 8 pixel cells, 800 / 8 =
// 100 columns. The resize can change the line count, so the offset is limited again afterwards.
void TerminalView::relayout() {
  const int cols = (width() - m_padding.left() - m_padding.right()) / m_cellWidth;
  const int rows = (height() - m_padding.top() - m_padding.bottom()) / m_cellHeight;
  m_terminal.resize(cols, rows, m_cellWidth, m_cellHeight);
  m_scrollOffset = std::min(m_scrollOffset, maxScrollOffset());
}

int TerminalView::maxScrollOffset() const {
  return std::max(0, m_terminal.lineCount() - m_terminal.viewHeight());
}

void TerminalView::scrollToLine(int offset) {
  const int clamped = std::clamp(offset, 0, maxScrollOffset());
  if (clamped == m_scrollOffset) return;
  m_scrollOffset = clamped;
  scheduleRepaint();
}

// Turns the offset from the bottom into a line index: 124 lines, a view of 24 and an offset of 3
// give 97. With fewer lines than the view holds, it stays 0.
int TerminalView::firstVisibleLine() const {
  return std::max(0, m_terminal.lineCount() - m_terminal.viewHeight() - m_scrollOffset);
}

BufferPosition TerminalView::positionAt(QPointF local) const {
  const int col = std::clamp(int((local.x() - m_padding.left()) / m_cellWidth), 0,
                             std::max(0, m_terminal.viewWidth() - 1));
  // floor, not a plain cast, so a point above the text gives a negative row: y = -1 with 2 of
  // padding is -3 / 16, hence row -1, where a cast would give 0. A drag above the view thus
  // reaches into the history.
  const int row = int(std::floor((local.y() - m_padding.top()) / m_cellHeight));
  const int line = std::clamp(firstVisibleLine() + row, 0, std::max(0, m_terminal.lineCount() - 1));
  return {line, col};
}

// Unlike positionAt, this stays within the visible screen and ignores scrolling; mouse reports use
// it.
CellOffset TerminalView::screenCellAt(QPointF local) const {
  const int col = std::clamp(int((local.x() - m_padding.left()) / m_cellWidth), 0,
                             std::max(0, m_terminal.viewWidth() - 1));
  const int row = std::clamp(int((local.y() - m_padding.top()) / m_cellHeight), 0,
                             std::max(0, m_terminal.viewHeight() - 1));
  return {col, row};
}

// Gives the centre of the cell, so a visible position survives the trip back through positionAt. A
// line scrolled out of view yields a point outside the widget.
QPoint TerminalView::pointOf(BufferPosition p) const {
  return {m_padding.left() + p.col * m_cellWidth + m_cellWidth / 2,
          m_padding.top() + (p.line - firstVisibleLine()) * m_cellHeight + m_cellHeight / 2};
}

// Empty until the first mouse or wheel event has set the pointer.
std::optional<CellOffset> TerminalView::cellAtPointer() const {
  if (!m_pointer) return std::nullopt;
  return screenCellAt(*m_pointer);
}

void TerminalView::paintEvent(QPaintEvent*) {
  ++m_paints;
  QPainter p(this);
  p.setFont(m_font);
  p.fillRect(rect(), withAlpha(TerminalTheme::background, kBackgroundOpacity));
  const int first = firstVisibleLine();
  const int cols = m_terminal.viewWidth();
  const int rows = m_terminal.viewHeight();
  const BufferPosition cursor = m_terminal.cursor();
  const auto selection = m_controller.selection();
  for (int row = 0; row < rows; ++row) {
    const int line = first + row;
    if (line >= m_terminal.lineCount()) break;
    const int y = m_padding.top() + row * m_cellHeight;
    for (int col = 0; col < cols; ++col) {
      const TerminalCell c = m_terminal.cellAt(line, col);
      QRgb fg = c.fg, bg = c.bg;
      if (c.attrs & TerminalCell::reverse) std::swap(fg, bg);
      const int x = m_padding.left() + col * m_cellWidth;
      const QRect cellRect(x, y, m_cellWidth * c.width, m_cellHeight);
      // Cells with the default background are left unpainted so the translucent fill shows
      // through. Reversed cells are always filled, since their background is now the text colour.
      if (!(c.attrs & TerminalCell::defaultBg) || (c.attrs & TerminalCell::reverse))
        p.fillRect(cellRect, QColor::fromRgb(bg));
      // The selection's end is exclusive: the cell at selection->second is not highlighted.
      if (selection && selection->first <= BufferPosition{line, col} &&
          BufferPosition{line, col} < selection->second)
        p.fillRect(cellRect, QColor::fromRgba(TerminalTheme::selection));
      // Spaces and control codes have no glyph to draw; their background is already painted.
      if (c.ch > 32) {
        QFont f = m_font;
        if (c.attrs &
            (TerminalCell::bold | TerminalCell::italic | TerminalCell::underline | TerminalCell::strike)) {
          f.setBold(c.attrs & TerminalCell::bold);
          f.setItalic(c.attrs & TerminalCell::italic);
          f.setUnderline(c.attrs & TerminalCell::underline);
          f.setStrikeOut(c.attrs & TerminalCell::strike);
          p.setFont(f);
        }
        p.setPen(QColor::fromRgb(fg));
        p.drawText(x, y + m_ascent, QString::fromUcs4(&c.ch, 1));
        if (f != m_font) p.setFont(m_font);
      }
    }
  }
  // The cursor belongs to the live screen, so it is hidden as soon as the view is scrolled into
  // the history.
  if (m_terminal.cursorVisible() && m_scrollOffset == 0 && cursor.line >= first &&
      cursor.line < first + rows) {
    const QRect r(m_padding.left() + cursor.col * m_cellWidth,
                  m_padding.top() + (cursor.line - first) * m_cellHeight, m_cellWidth, m_cellHeight);
    p.fillRect(r, QColor::fromRgba(TerminalTheme::cursor));
  }
}

// Qt asks this before it passes Tab to keyPressEvent; false lets the key arrive there.
bool TerminalView::focusNextPrevChild(bool) {
  // Tab belongs to the remote shell.
  return false;
}

// Offers presses and releases alike to the hook. Only the answer `handled` accepts the event and
// stops it here; any other answer lets the caller carry on.
bool TerminalView::keyHandledByHook(QKeyEvent* event) const {
  if (!m_keyHook) return false;
  const Qt::KeyboardModifiers mods = event->modifiers();
  TerminalKeyEvent e;
  e.key = event->key();
  e.down = event->type() == QEvent::KeyPress;
  e.repeat = event->isAutoRepeat();
  e.alt = mods & Qt::AltModifier;
  e.control = controlHeld(mods);
  e.meta = commandHeld(mods);
  e.shift = mods & Qt::ShiftModifier;
  if (m_keyHook(e) != KeyAnswer::handled) return false;
  event->accept();
  return true;
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
  if (!keyHandledByHook(event)) QWidget::keyReleaseEvent(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (keyHandledByHook(event)) return;
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (commandHeld(mods)) {
    // Command shortcuts are the window's.
    event->ignore();
    return;
  }
  const bool made = m_terminal.keyInput(event->key(), mods & Qt::ShiftModifier, mods & Qt::AltModifier,
                                        controlHeld(mods), event->text());
  // A key that produced no input is ignored, so a parent widget may still use it.
  if (!made) {
    event->ignore();
    return;
  }
  // Typing brings the view back to the live screen.
  scrollToLine(0);
  event->accept();
}

TerminalPointerEvent TerminalView::pointerEvent(const QMouseEvent& e) const {
  TerminalPointerEvent p;
  p.pointer = int(e.pointingDevice() ? e.pointingDevice()->uniqueId().numericId() : 0);
  // Mouse events that Qt or the system made from another input, such as touch, do not count as
  // coming from a mouse.
  p.fromMouse =
      e.source() == Qt::MouseEventNotSynthesized || e.source() == Qt::MouseEventSynthesizedByApplication;
  p.primaryPressed = e.buttons() & Qt::LeftButton;
  p.cell = screenCellAt(e.position());
  p.modifiers = modifierBits(e.modifiers());
  return p;
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  m_pointer = event->position();
  setFocus(Qt::MouseFocusReason);
  // The right button only calls the callback: it is not reported to the terminal and leaves the
  // selection alone.
  if (event->button() == Qt::RightButton) {
    if (onSecondaryTap) onSecondaryTap();
    return;
  }
  // Once the reporter takes the press, the drag belongs to the remote program, so a local
  // selection drag must not continue beside it.
  if (event->button() == Qt::LeftButton &&
      m_reporter.handleDown(pointerEvent(*event), m_terminal, &m_controller)) {
    endSelectionDrag();
    return;
  }
  if (m_controller.suspendedPointerInputs()) return;
  const TerminalMouseButton button =
      event->button() == Qt::MiddleButton ? TerminalMouseButton::middle : TerminalMouseButton::left;
  // The view's own click reports (modes 9 and 1000), beside a local selection.
  m_terminal.mouseInput({button, TerminalMouseButtonState::down, screenCellAt(event->position()),
                         modifierBits(event->modifiers())});
  if (event->button() != Qt::LeftButton) return;
  endSelectionDrag();
  m_controller.clearSelection();
  const BufferPosition at = positionAt(event->position());
  // An anchor is kept instead of a plain position and is resolved again on each update. The buffer
  // id lets scrollSelection notice a switch to another buffer.
  m_drag = SelectionDrag{m_controller.anchorAt(at), m_terminal.bufferId(), event->position()};
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  m_pointer = event->position();
  if (m_reporter.handleMove(pointerEvent(*event), m_terminal, &m_controller)) return;
  if (!m_drag) return;
  // The release was never seen here, so the drag ends now instead of following a pointer with no
  // button down.
  if (!(event->buttons() & Qt::LeftButton)) {
    endSelectionDrag();
    return;
  }
  m_drag->position = event->position();
  const double y = event->position().y();
  // Outside the widget the timer keeps scrolling without further moves; back inside, the direction
  // becomes 0 and it stops.
  setScrollDirection(y < 0 ? -1 : (y >= height() ? 1 : 0));
  scrollSelection(false);
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  m_pointer = event->position();
  const bool consumed = m_reporter.handleEnd(pointerEvent(*event), m_terminal, &m_controller);
  if (!consumed && !m_controller.suspendedPointerInputs() && event->button() != Qt::RightButton) {
    const TerminalMouseButton button =
        event->button() == Qt::MiddleButton ? TerminalMouseButton::middle : TerminalMouseButton::left;
    m_terminal.mouseInput({button, TerminalMouseButtonState::up, screenCellAt(event->position()),
                           modifierBits(event->modifiers())});
  }
  if (!consumed && !m_drag) return;
  // After auto-scrolling, the selection is fitted once more to the last drag position before the
  // drag state is dropped.
  if (m_autoScrolled) scrollSelection(false);
  endSelectionDrag();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  m_pointer = event->position();
  const int delta = event->angleDelta().y();
  // A purely horizontal wheel movement has nothing to scroll here.
  if (delta == 0) return;
  const MouseTracking tracking = m_terminal.mouseMode();
  // In these modes the remote program gets the wheel; in others it scrolls the history by three
  // lines a step.
  if (tracking == MouseTracking::pressRelease || tracking == MouseTracking::drag ||
      tracking == MouseTracking::any) {
    m_terminal.mouseInput({delta > 0 ? TerminalMouseButton::wheelUp : TerminalMouseButton::wheelDown,
                           TerminalMouseButtonState::down, screenCellAt(event->position()), 0});
    return;
  }
  // A full-screen program's screen has no history to scroll.
  if (m_terminal.isUsingAltBuffer()) return;
  scrollToLine(m_scrollOffset + (delta > 0 ? 3 : -3));
}

void TerminalView::setScrollDirection(int direction) {
  if (direction == m_direction) return;
  m_autoScroll.cancel();
  m_direction = direction;
  if (direction == 0) return;
  // The first step is taken at once. It may reach the end of the history or end the drag, and both
  // reset m_direction, so the timer starts only if it is still set.
  scrollSelection(true);
  if (m_direction != 0) m_autoScroll = m_scope.repeat(kAutoScrollPeriod, [this] { scrollSelection(true); });
}

// Moves the free end of the selection to the drag position, first scrolling one line if `step` is
// set. The drag ends if the buffer was switched or the anchor no longer resolves.
void TerminalView::scrollSelection(bool step) {
  if (!m_drag) return;
  const auto anchor = m_controller.resolve(m_drag->anchor);
  if (m_drag->bufferId != m_terminal.bufferId() || !anchor) {
    endSelectionDrag();
    return;
  }
  if (step) {
    // Up is towards the history: a larger offset.
    const int target = std::clamp(m_scrollOffset - m_direction, 0, maxScrollOffset());
    if (target != m_scrollOffset) {
      scrollToLine(target);
      m_autoScrolled = true;
    } else {
      // Nothing is left to scroll in this direction, so the timer stops.
      m_autoScroll.cancel();
      m_direction = 0;
    }
  }
  // Computed after the scroll, so the same pointer position now falls on another line and the
  // selection grows.
  m_controller.setSelection(*anchor, positionAt(m_drag->position));
}

void TerminalView::endSelectionDrag() {
  m_drag.reset();
  m_autoScrolled = false;
  m_autoScroll.cancel();
  m_direction = 0;
}

}  // namespace app::desktop
