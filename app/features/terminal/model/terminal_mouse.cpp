/*
 * Turns button and wheel events on cells into the escape sequences a remote program reads as mouse
 * input. A handler first decides from the tracking mode whether the event is reported, then builds
 * the button code and passes it to the encoder. The wheel handler treats wheel events itself and
 * leaves the other buttons to the default handler it holds. An empty optional means there is
 * nothing to send.
 */
#include "features/terminal/model/terminal_mouse.h"

namespace app::models {

namespace {

// One character of value + 32, or of value 0 past what the encoding can hold.
QString coordinate(int value, int limit) {
  // The limits keep value + 32 within one byte (223 + 32 = 255) or two UTF-8 bytes (2015 + 32 =
  // 2047).
  if (value > limit) return QString(QChar(0));
  return QString::fromUcs4(std::u32string(1, char32_t(value + 32)).data(), 1);
}

bool isWheel(TerminalMouseButton b) {
  return b == TerminalMouseButton::wheelUp || b == TerminalMouseButton::wheelDown;
}

int buttonCode(TerminalMouseButton b) {
  switch (b) {
    case TerminalMouseButton::left:
      return 0;
    case TerminalMouseButton::middle:
      return 1;
    case TerminalMouseButton::right:
      return 2;
    case TerminalMouseButton::wheelUp:
      return 64;
    case TerminalMouseButton::wheelDown:
      return 65;
  }
  return 0;
}

bool reportsWheel(MouseTracking t) {
  return t == MouseTracking::pressRelease || t == MouseTracking::drag || t == MouseTracking::any;
}

}  // namespace

QString encodeTerminalMouseReport(MouseReportEncoding encoding, int code, CellOffset cell, bool release) {
  const int column = cell.x + 1;
  const int row = cell.y + 1;
  // Outside SGR a release does not say which button went up: the low bits become 3 and only the
  // modifier bits (28 = 4 + 8 + 16) stay. Right with Control, 2 | 16 = 18, is released as 19.
  const int button = release && encoding != MouseReportEncoding::sgr ? ((code & 28) | 3) : code;
  switch (encoding) {
    case MouseReportEncoding::normal:
    case MouseReportEncoding::utf8: {
      const int limit = encoding == MouseReportEncoding::normal ? 223 : 2015;
      return QStringLiteral("\x1b[M") + QChar(button + 32) + coordinate(column, limit) +
             coordinate(row, limit);
    }
    case MouseReportEncoding::sgr:
      // SGR keeps the real button code on release and tells the two apart by the final letter.
      return QStringLiteral("\x1b[<%1;%2;%3%4").arg(code).arg(column).arg(row).arg(release ? 'm' : 'M');
    case MouseReportEncoding::urxvt:
      return QStringLiteral("\x1b[%1;%2;%3M").arg(button + 32).arg(column).arg(row);
  }
  return {};
}

std::optional<QString> DefaultTerminalMouseHandler::call(const TerminalMouseEvent& event,
                                                         MouseTracking tracking,
                                                         MouseReportEncoding encoding) {
  const bool release = event.state == TerminalMouseButtonState::up;
  switch (tracking) {
    case MouseTracking::none:
      return std::nullopt;
    case MouseTracking::clicks:
      // Presses of the three buttons, without modifiers.
      if (release || isWheel(event.button)) return std::nullopt;
      return encodeTerminalMouseReport(encoding, buttonCode(event.button), event.cell);
    default:
      if (release && isWheel(event.button)) return std::nullopt;
      return encodeTerminalMouseReport(encoding, buttonCode(event.button) | event.modifiers, event.cell,
                                       release);
  }
}

std::optional<QString> WheelButtonFixMouseHandler::call(const TerminalMouseEvent& event,
                                                        MouseTracking tracking,
                                                        MouseReportEncoding encoding) {
  if (!isWheel(event.button)) return m_default.call(event, tracking, encoding);
  if (!reportsWheel(tracking) || event.state == TerminalMouseButtonState::up) return std::nullopt;
  // Both a missing source and a source without a cell fall back to the event's cell.
  std::optional<CellOffset> cell = m_cellSource ? m_cellSource() : std::nullopt;
  return encodeTerminalMouseReport(encoding, buttonCode(event.button), cell.value_or(event.cell));
}

}  // namespace app::models
