// The pictures a simulated display shows. A desktop: a desktop a person recognises at a glance
// and on which frames can be seen arriving in order. A vertical gradient in the
// display's colours, a clock with tenths of a second and the frame number in the
// top-right corner, and a window that moves a few pixels each frame. The top and
// bottom rows outside the clock always show the gradient's end colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace standin_core {

// BGRA colours of the gradient's first and last rows of a display.
std::array<uint8_t, 4> desktopTopColour(int display);
std::array<uint8_t, 4> desktopBottomColour(int display);

// Paints frame `serial` of the display into width x height BGRA pixels.
void paintDesktop(uint8_t* bgra, int width, int height, int display, uint64_t serial);

// A camera's picture: a test card of seven colour bars over the top two thirds, the camera's
// name (in capitals) in the dark band under them, and a white mark in the bottom strip that
// moves a step each frame.
void paintCamera(uint8_t* bgra, int width, int height, const std::string& name, uint64_t serial);

}  // namespace standin_core
