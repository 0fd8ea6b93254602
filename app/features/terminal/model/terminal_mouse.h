// Mouse reports to a remote terminal as the xterm mouse protocol encodes them,
// and the handlers that turn pointer events on cells into reports.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace app::models {

// What the remote application asked to hear: clicks only (9), presses and
// releases with the wheel (1000), plus drags (1002), plus any motion (1003).
enum class MouseTracking { none, clicks, pressRelease, drag, any };
// How reports are written: normal, UTF-8 (1005), SGR (1006), URXVT (1015).
enum class MouseReportEncoding { normal, utf8, sgr, urxvt };

// A cell of the screen, counted from 0.
struct CellOffset {
  int x = 0;  // column
  int y = 0;  // line of the screen
  bool operator==(const CellOffset&) const = default;
};

// Shift 4, Alt 8, Control 16.
constexpr int kMouseShift = 4, kMouseAlt = 8, kMouseControl = 16, kMouseMotion = 32;

QString encodeTerminalMouseReport(MouseReportEncoding encoding, int code, CellOffset cell,
                                  bool release = false);

enum class TerminalMouseButton { left, middle, right, wheelUp, wheelDown };
enum class TerminalMouseButtonState { down, up };

struct TerminalMouseEvent {
  TerminalMouseButton button = TerminalMouseButton::left;
  TerminalMouseButtonState state = TerminalMouseButtonState::down;
  CellOffset cell;
  int modifiers = 0;  // the kMouse* bits
};

// Turns a pointer event into the report to send, or none.
class TerminalMouseHandler {
 public:
  virtual ~TerminalMouseHandler() = default;
  virtual std::optional<QString> call(const TerminalMouseEvent& event, MouseTracking tracking,
                                      MouseReportEncoding encoding) = 0;
};

// The emulator's own: clicks in mode 9, presses and releases from mode 1000 on.
class DefaultTerminalMouseHandler : public TerminalMouseHandler {
 public:
  std::optional<QString> call(const TerminalMouseEvent& event, MouseTracking tracking,
                              MouseReportEncoding encoding) override;
};

// Wheel reports (64 up, 65 down, no modifier bits) on a press in modes 1000 to
// 1003, at the cell the source gives (the one under the pointer), else the
// event's own; other buttons as the default handler does.
class WheelButtonFixMouseHandler : public TerminalMouseHandler {
 public:
  using CellSource = std::function<std::optional<CellOffset>()>;
  explicit WheelButtonFixMouseHandler(CellSource cellSource = {}) : m_cellSource(std::move(cellSource)) {}
  std::optional<QString> call(const TerminalMouseEvent& event, MouseTracking tracking,
                              MouseReportEncoding encoding) override;

 private:
  CellSource m_cellSource;
  DefaultTerminalMouseHandler m_default;
};

}  // namespace app::models
