// Frames and cursors of the simulated displays. Each display of a session has at most one frame
// in flight: announced with an rgba item, readable in place until the window releases it, then
// freed; the next one follows at once, or at the computer's frame rate.
// Each frame is the display's moving desktop (desktop_picture.h), except that the first 8 bytes
// hold the frame's serial number (little endian, from 1 per display).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "simulation.h"
#include "state.h"

namespace standin_core {

// Announces a frame for every shown display that has none in flight.
void startFeeds(State& state, const Post& post, const std::string& sessionId);
// Announces a frame of one display unless one is in flight.
void refreshFrame(State& state, const Post& post, const std::string& sessionId, int display);
// Frees the display's frame in flight and arranges the next one.
void releaseFrame(State& state, const Post& post, const std::string& sessionId, int display);
// Announces the frames in flight again to a window that just began listening.
void announceFrames(State& state, const Post& post, const std::string& sessionId, int64_t port);

// The frame in flight, or null; its size, 0 without one.
const uint8_t* frameBytes(const State& state, const std::string& sessionId, int display);
size_t frameSize(const State& state, const std::string& sessionId, int display);

// The computer's cursors as cursor items, then which one is shown and where.
void sendCursors(State& state, const Post& post, const std::string& sessionId);
// A PNG file of the display's picture; the error text, or "".
std::string saveScreenshot(const Link& link, int display, const std::string& path);
// The cursor record [hotx, hoty, width, height, RGBA bytes], or null for an unknown id.
Value cursorShape(const ComputerSpec& computer, const std::string& id);

}  // namespace standin_core
