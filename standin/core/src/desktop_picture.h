// The pictures a simulated display shows. A desktop: a desktop a person recognises at a glance
// and on which frames can be seen arriving in order. A vertical gradient in the
// display's colours, a clock with tenths of a second and the frame number in the
// top-right corner, and a window that moves a few pixels each frame. The top and
// bottom rows outside the clock always show the gradient's end colours.
//
// What the technician does shows on it too (DesktopMarks): the text typed goes into
// the moving window, which has the focus, and the pointer and a mark of the last
// click follow the mouse.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace standin_core {

// BGRA colours of the gradient's first and last rows of a display.
std::array<uint8_t, 4> desktopTopColour(int display);
std::array<uint8_t, 4> desktopBottomColour(int display);

// What a computer's user sees of the control, across its displays.
struct DesktopMarks {
  using Point = std::pair<int, int>;  // in the computer's desktop, all displays together
  std::string typed;                  // the focused window's text; older lines drop off
  std::optional<Point> pointer;
  std::optional<Point> click;  // where the last button went down
  std::chrono::steady_clock::time_point clickAt;

  // Follows one entry of the computer's input log (JSON text of its kinds).
  void follow(const std::string& entryJson);
};

// How long a click stays marked.
inline constexpr std::chrono::milliseconds kClickMarkTime{1500};

// Paints frame `serial` of the display into width x height BGRA pixels; with marks,
// for a display whose top-left corner lies at `origin` of the desktop.
void paintDesktop(uint8_t* bgra, int width, int height, int display, uint64_t serial,
                  const DesktopMarks* marks = nullptr, DesktopMarks::Point origin = {0, 0});

// A camera's picture: a test card of seven colour bars over the top two thirds, the camera's
// name (in capitals) in the dark band under them, and a white mark in the bottom strip that
// moves a step each frame.
void paintCamera(uint8_t* bgra, int width, int height, const std::string& name, uint64_t serial);

}  // namespace standin_core
