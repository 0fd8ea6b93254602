// Mouse reports as the remote side reads them, and the wheel-fixing handler.
#include <gtest/gtest.h>

#include "features/terminal/model/terminal_mouse.h"
#include "support/qt_app.h"

namespace mouse_reports_test {

using namespace app::models;
using E = MouseReportEncoding;

// Takes code numbers because a string literal would not do: QString reads one as UTF-8 and stops
// at the first zero, while the reports below need units such as 255, 333 and 0.
QString bytes(std::initializer_list<int> codes) {
  QString s;
  for (int c : codes) s += QChar(c);
  return s;
}

TEST(TerminalMouseReports, EncodingsTable) {
  struct Case {
    E encoding;
    int code;
    CellOffset cell;
    bool release;
    QString report;
  };
  // Cells count from 0 and reports from 1, so {4, 2} reads 5;3. Normal and utf8 add 32 on top:
  // column 222 gives 222 + 1 + 32 = 255, the last value that fits a byte, and 223 gives 0 instead.
  // utf8 reaches 2047 at row 2014, and row 2015 gives 0. urxvt adds 32 to the code only: 2 gives
  // 34, and a release puts 3 in the button bits, giving 35.
  const Case cases[] = {
      // Column 5, row 3 counted from 1.
      {E::sgr, 0, {4, 2}, false, "\x1b[<0;5;3M"},
      {E::sgr, 32, {4, 2}, false, "\x1b[<32;5;3M"},
      {E::sgr, 0, {4, 2}, true, "\x1b[<0;5;3m"},
      {E::sgr, 16, {4, 2}, true, "\x1b[<16;5;3m"},
      // Normal: Control press 16 (48), its release keeps the modifier bits with button bits 3 (51).
      {E::normal, 16, {0, 0}, false, bytes({27, '[', 'M', 48, 33, 33})},
      {E::normal, 16 + 32, {0, 0}, true, bytes({27, '[', 'M', 51, 33, 33})},
      {E::normal, 0, {222, 0}, false, bytes({27, '[', 'M', 32, 255, 33})},
      {E::normal, 0, {223, 0}, false, bytes({27, '[', 'M', 32, 0, 33})},
      {E::utf8, 0, {300, 2014}, false, bytes({27, '[', 'M', 32, 333, 2047})},
      {E::utf8, 0, {0, 2015}, false, bytes({27, '[', 'M', 32, 33, 0})},
      {E::urxvt, 2, {9, 19}, false, "\x1b[34;10;20M"},
      {E::urxvt, 2, {9, 19}, true, "\x1b[35;10;20M"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encodeTerminalMouseReport(c.encoding, c.code, c.cell, c.release), c.report)
        << "encoding " << int(c.encoding) << " code " << c.code << " col " << c.cell.x << " release "
        << c.release;
}

TEST(TerminalMouseReports, WheelIsReportedAtThePointerCellOnPressesOnly) {
  // Captured by reference, so the reset() further down changes what the handler sees.
  std::optional<CellOffset> pointer = CellOffset{7, 1};
  WheelButtonFixMouseHandler handler([&] { return pointer; });
  const TerminalMouseEvent up{
      TerminalMouseButton::wheelUp, TerminalMouseButtonState::down, {2, 2}, kMouseControl};
  // The pointer's cell {7, 1} wins over the event's {2, 2}. With Control counted, the code would
  // be 64 + 16 = 80.
  EXPECT_EQ(handler.call(up, MouseTracking::drag, E::sgr), "\x1b[<64;8;2M") << "no modifier bits";
  pointer.reset();
  TerminalMouseEvent down = up;
  down.button = TerminalMouseButton::wheelDown;
  EXPECT_EQ(handler.call(down, MouseTracking::pressRelease, E::sgr), "\x1b[<65;3;3M")
      << "the event's own cell";
  // A wheel release yields nothing even with tracking set to any. The two checks after it use a
  // press again, so there the mode alone decides.
  down.state = TerminalMouseButtonState::up;
  EXPECT_EQ(handler.call(down, MouseTracking::any, E::sgr), std::nullopt);
  EXPECT_EQ(handler.call(up, MouseTracking::clicks, E::sgr), std::nullopt);
  EXPECT_EQ(handler.call(up, MouseTracking::none, E::sgr), std::nullopt);

  // Other buttons: clicks in mode 9, presses and releases from 1000 on.
  const TerminalMouseEvent press{
      TerminalMouseButton::left, TerminalMouseButtonState::down, {0, 0}, kMouseShift};
  TerminalMouseEvent release = press;
  release.state = TerminalMouseButtonState::up;
  // The press holds Shift, worth 4: mode 9 leaves it out and sends 0, while from 1000 on it is
  // kept, in the release too.
  EXPECT_EQ(handler.call(press, MouseTracking::clicks, E::sgr), "\x1b[<0;1;1M");
  EXPECT_EQ(handler.call(release, MouseTracking::clicks, E::sgr), std::nullopt);
  EXPECT_EQ(handler.call(press, MouseTracking::pressRelease, E::sgr), "\x1b[<4;1;1M");
  EXPECT_EQ(handler.call(release, MouseTracking::pressRelease, E::sgr), "\x1b[<4;1;1m");
  EXPECT_EQ(handler.call(press, MouseTracking::none, E::sgr), std::nullopt);
}

}  // namespace mouse_reports_test
