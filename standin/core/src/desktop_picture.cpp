/*
 * Draws simulated screen and camera frames into the caller's BGRA buffer, which must hold width *
 * height * 4 bytes without row padding. paintDesktop copies a gradient and lays a moving window, a
 * clock and the frame number over it, then the typed text, click mark and pointer kept in
 * DesktopMarks. Those marks are built up by follow from JSON input entries, so a frame shows which
 * input arrived. Positions of moving shapes depend on the frame's serial number, not on time.
 * Shapes and glyphs are drawn through Canvas::fill, which clips them to the picture.
 */
#include "desktop_picture.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace standin_core {
namespace {

using Colour = std::array<uint8_t, 4>;  // B, G, R, A

// Indexed by slot, which wraps at 4; both tables need that many entries.
constexpr Colour kTop[] = {{200, 120, 40, 255}, {80, 170, 60, 255}, {190, 70, 150, 255}, {40, 130, 220, 255}};
constexpr Colour kBottom[] = {{90, 40, 10, 255}, {30, 70, 20, 255}, {80, 25, 60, 255}, {15, 50, 90, 255}};

int slot(int display) {
  // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
  // again: -1 gives 3, and 5 gives 1.
  return ((display % 4) + 4) % 4;
}

// The gradient of a display at a size, made once.
const std::vector<uint8_t>& gradient(int display, int width, int height) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, int>, std::vector<uint8_t>> made;
  std::lock_guard<std::mutex> guard(lock);
  const auto key = std::make_tuple(display, width, height);
  if (auto it = made.find(key); it != made.end()) return it->second;
  if (made.size() >= 8) made.clear();
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  const Colour& top = kTop[slot(display)];
  const Colour& bottom = kBottom[slot(display)];
  for (int y = 0; y < height; ++y) {
    Colour c;
    // Each channel moves evenly from the top to the bottom colour: the first channel of display 0
    // runs from 200 in the first row to 90 in the last. The max avoids a division by zero for a
    // picture one row high.
    for (int i = 0; i < 4; ++i)
      c[i] = static_cast<uint8_t>(top[i] + (bottom[i] - top[i]) * y / std::max(1, height - 1));
    uint8_t* row = bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x) std::memcpy(row + x * 4, c.data(), 4);
  }
  return made.emplace(key, std::move(bytes)).first->second;
}

// A view of the caller's pixels; it owns nothing, so the buffer must outlive it.
struct Canvas {
  uint8_t* bgra;
  int width;
  int height;

  void fill(int x0, int y0, int w, int h, Colour c) const {
    // The far edges are worked out before x0 and y0 are clamped, so that a shape hanging over the
    // left or top edge is cut and not shifted: x0 = -3 with w = 5 paints columns 0 and 1.
    const int x1 = std::min(width, x0 + w), y1 = std::min(height, y0 + h);
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    // An empty height needs no such test, as the row loop then does not run.
    if (x0 >= x1) return;
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = bgra + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0)) * 4;
      for (int x = x0; x < x1; ++x, p += 4) std::memcpy(p, c.data(), 4);
    }
  }
};

// 5 x 7 glyphs, one row per byte, the leftmost column in bit 4.
const std::map<char, std::array<uint8_t, 7>>& glyphs() {
  // In '1', the second row 0x0c is 01100 in binary, which lights the second and third columns.
  // Letters exist only as capitals, so callers must convert lower case first.
  static const std::map<char, std::array<uint8_t, 7>> g = {
      {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},  {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
      {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},  {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
      {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},  {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
      {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},  {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},  {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
      {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},  {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
      {'#', {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a}},  {' ', {0, 0, 0, 0, 0, 0, 0}},
      {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},  {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f}},
      {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},  {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
      {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},  {'D', {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c}},
      {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},  {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
      {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},  {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
      {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},  {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}},
      {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},  {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
      {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},  {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
      {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},  {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
      {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}},  {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
      {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},  {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},  {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
      {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}},  {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
      {'Y', {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04}},  {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
      {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},  {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}},
      {'?', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},  {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
      {'\'', {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'@', {0x0e, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0f}}};
  return g;
}

// One glyph with its top-left corner at (x, y); letters in capitals, others as a query.
void glyph(const Canvas& canvas, char ch, int x, int y, int px, Colour c) {
  auto it = glyphs().find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  // '?' has to stay in the table, since the iterator is used below without another check.
  if (it == glyphs().end()) it = glyphs().find('?');
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col)
      if (it->second[static_cast<size_t>(row)] & (0x10 >> col))
        canvas.fill(x + col * px, y + row * px, px, px, c);
}

// The typed text in the window's body, wrapped; the last lines that fit.
void typedText(const Canvas& canvas, const std::string& typed, int x, int y, int w, int h, int px) {
  // A character cell is 6 by 9 px units, the glyph plus spacing, inside a margin of 2 units on
  // each side. On a 1920 x 1080 display the body is 638 x 328 and px is 3, giving 626 / 18 = 34
  // columns and 316 / 27 = 11 rows. At least one of each is kept for tiny windows.
  const int columns = std::max(1, (w - 4 * px) / (6 * px)), rows = std::max(1, (h - 4 * px) / (9 * px));
  // Starting with one empty line keeps lines.back() valid, also for the caret when nothing was
  // typed.
  std::vector<std::string> lines(1);
  for (char ch : typed) {
    // A full line wraps only when the next character comes. A newline right after a full line
    // therefore starts one line, not two.
    if (ch == '\n' || static_cast<int>(lines.back().size()) >= columns) lines.emplace_back();
    if (ch != '\n') lines.back().push_back(ch);
  }
  const size_t first =
      lines.size() > static_cast<size_t>(rows) ? lines.size() - static_cast<size_t>(rows) : 0;
  for (size_t i = first; i < lines.size(); ++i)
    for (size_t j = 0; j < lines[i].size(); ++j)
      glyph(canvas, lines[i][j], x + 2 * px + static_cast<int>(j) * 6 * px,
            y + 2 * px + static_cast<int>(i - first) * 9 * px, px, {30, 30, 30, 255});
  // The caret after the last character.
  const int caretX = x + 2 * px + static_cast<int>(lines.back().size()) * 6 * px;
  canvas.fill(caretX, y + 2 * px + static_cast<int>(lines.size() - 1 - first) * 9 * px, px, 7 * px,
              {30, 30, 30, 255});
}

// An arrow with its tip at (x, y), white edged with black.
void pointerArrow(const Canvas& canvas, int x, int y, int px) {
  for (int r = 0; r < 16; ++r) {
    // The head widens from 1 unit in row 0 to 7 in row 10, then the tail narrows from 3 to 1. The
    // white inner part needs a width above 2, so that a black edge remains on both sides.
    const int w = r < 11 ? r * 2 / 3 + 1 : (16 - r) / 2 + 1;
    canvas.fill(x, y + r * px, w * px, px, {0, 0, 0, 255});
    if (w > 2 && r > 1 && r < 15) canvas.fill(x + px, y + r * px, (w - 2) * px, px, {255, 255, 255, 255});
  }
}

// A ring around the point of a click.
void clickMark(const Canvas& canvas, int x, int y, int px) {
  // The mark is a square outline, 24 units wide with sides 2 units thick, centred on the click.
  const int half = 12 * px, edge = 2 * px;
  const Colour orange{0, 140, 255, 255};
  canvas.fill(x - half, y - half, 2 * half, edge, orange);
  canvas.fill(x - half, y + half - edge, 2 * half, edge, orange);
  canvas.fill(x - half, y - half, edge, 2 * half, orange);
  canvas.fill(x + half - edge, y - half, edge, 2 * half, orange);
}

// Text with its right edge at `right`; each glyph pixel is a square of `px`.
void text(const Canvas& canvas, const std::string& s, int right, int top, int px, Colour c) {
  int x = right - static_cast<int>(s.size()) * 6 * px;
  for (char ch : s) {
    const auto it = glyphs().find(ch);
    // Unlike glyph, this neither converts case nor draws a substitute: a character without a glyph
    // leaves a blank cell, which keeps the right edge in place.
    if (it != glyphs().end())
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (it->second[static_cast<size_t>(row)] & (0x10 >> col))
            canvas.fill(x + col * px, top + row * px, px, px, c);
    x += 6 * px;
  }
}

// A position that runs from 0 to `range` and back, `step` per frame.
int bounce(uint64_t serial, int step, int range) {
  // A shape as large as its space cannot move; returning here also avoids a remainder by zero.
  if (range <= 0) return 0;
  const uint64_t period = 2 * static_cast<uint64_t>(range);
  const auto at = static_cast<int>((serial * static_cast<uint64_t>(step)) % period);
  // The second half of the period runs backwards. With range 10 and step 3, frame 3 is at 9, and
  // frame 4 reaches 12 and is mirrored to 8.
  return at <= range ? at : 2 * range - at;
}

std::string clockText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Time since the epoch is cut to tenths of a second and shown as time of day in UTC, with no
  // local offset: 3725.4 seconds reads 01:02:05.4.
  const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(now).count() / 100;
  const long long seconds = tenths / 10;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%lld", (seconds / 3600) % 24,
                (seconds / 60) % 60, seconds % 60, tenths % 10);
  return buffer;
}

}  // namespace

// White, yellow, cyan, green, magenta, red and blue, as BGRA.
constexpr Colour kBars[] = {{235, 235, 235, 255}, {16, 235, 235, 255}, {235, 235, 16, 255},
                            {16, 235, 16, 255},   {235, 16, 235, 255}, {16, 16, 235, 255},
                            {235, 16, 16, 255}};
// Must equal the number of entries in kBars, as it bounds the loop that reads them.
constexpr int kBarCount = 7;

void paintCamera(uint8_t* bgra, int width, int height, const std::string& name, uint64_t serial) {
  if (width <= 0 || height <= 0) return;
  const Canvas canvas{bgra, width, height};
  // The bars over the top two thirds, a dark band with the camera's name under them, and at
  // the bottom a strip where a mark runs to and fro, one step a frame.
  const int barsHeight = height * 2 / 3;
  for (int i = 0; i < kBarCount; ++i) {
    // Both edges come from the same formula, so neighbouring bars meet without gaps and the last
    // ends at the full width. At width 100 the first bar covers 0 to 14 and the last 85 to 100.
    const int x0 = width * i / kBarCount, x1 = width * (i + 1) / kBarCount;
    canvas.fill(x0, 0, x1 - x0, barsHeight, kBars[i]);
  }
  const int strip = std::max(1, height / 12);
  canvas.fill(0, barsHeight, width, height - barsHeight - strip, {40, 40, 40, 255});
  canvas.fill(0, height - strip, width, strip, {10, 10, 10, 255});
  std::string label;
  // text finds only capitals, so the name is converted here.
  for (char ch : name) label.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  // The glyph size is limited by the band's height and by the width per character, whichever is
  // smaller. At 1920 x 1080 the band is 270 high; a name of 6 characters gives min(22, 40) = 22.
  const int px =
      std::max(1, std::min((height - barsHeight - strip) / 12, width / std::max(1, 8 * int(label.size()))));
  const int labelWidth = static_cast<int>(label.size()) * 6 * px;
  // text takes a right edge, so half the label's width is added to the centre to place it in the
  // middle.
  text(canvas, label, (width + labelWidth) / 2, barsHeight + (height - barsHeight - strip - 7 * px) / 2, px,
       {255, 255, 255, 255});
  const int mark = strip;
  canvas.fill(bounce(serial, std::max(1, width / 160), width - mark), height - strip, mark, strip,
              {255, 255, 255, 255});
}

std::array<uint8_t, 4> desktopTopColour(int display) {
  return kTop[slot(display)];
}
std::array<uint8_t, 4> desktopBottomColour(int display) {
  return kBottom[slot(display)];
}

void DesktopMarks::follow(const std::string& entryJson) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object, so such entries are ignored.
  const auto e = nlohmann::json::parse(entryJson, nullptr, false);
  if (!e.is_object()) return;
  const std::string kind = e.value("kind", "");
  // Applies characters to the typed text as an editor would: a backspace removes the last byte, a
  // carriage return becomes a newline, and other control characters are dropped.
  auto type = [this](const std::string& text) {
    for (char ch : text) {
      if (ch == '\b') {
        if (!typed.empty()) typed.pop_back();
      } else if (ch == '\n' || ch == '\r') {
        typed.push_back('\n');
      } else if (static_cast<unsigned char>(ch) >= 0x20) {
        typed.push_back(ch);
      }
    }
    // A few screens' worth is all a window shows.
    if (typed.size() > 2000) typed.erase(0, typed.size() - 2000);
  };
  auto text = [&](const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (kind == "string") type(text("value"));
  if (kind == "key" && e.value("down", false)) {
    // The editing keys are tested before the character field, so they act as keys even if the
    // entry also carries a character. The letter and digit ranges are the fallback when it carries
    // none.
    const int usage = e.value("usb_hid", 0);
    if (usage == 0x2A)
      type("\b");
    else if (usage == 0x28 || usage == 0x58)
      type("\n");
    else if (!text("character").empty())
      type(text("character"));
    else if (usage >= 0x04 && usage <= 0x1D)  // a to z, as the map mode sends them
      type(std::string(1, static_cast<char>('a' + usage - 0x04)));
    else if (usage >= 0x1E && usage <= 0x27)
      type(std::string(1, usage == 0x27 ? '0' : static_cast<char>('1' + usage - 0x1E)));
    else if (usage == 0x2C)
      type(" ");
  }
  if (kind == "input_key" && e.value("down", false)) {
    std::string name = text("name");
    // Turns "VK_A" into "a". Longer names are handled by the three cases below or, like "VK_F1",
    // fail the length test and type nothing.
    if (name.rfind("VK_", 0) == 0 && name.size() == 4)
      name = std::string(1, static_cast<char>(std::tolower(name[3])));
    if (name == "VK_SPACE") name = " ";
    if (name == "VK_RETURN") name = "\n";
    if (name == "VK_BACK") name = "\b";
    if (name.size() == 1) type(name);
  }
  if (kind == "mouse" && e.contains("msg") && e["msg"].is_object()) {
    const auto& msg = e["msg"];
    const std::string t = msg.value("type", "");
    // Coordinates may come as numbers or as decimal strings; a missing or other value counts as 0.
    auto number = [&](const char* key) {
      const auto it = msg.find(key);
      if (it == msg.end()) return 0;
      if (it->is_number()) return it->get<int>();
      return it->is_string() ? std::atoi(it->get<std::string>().c_str()) : 0;
    };
    // A message without a type is an absolute move; a relative one adds to the last position, or
    // to 0, 0 if none is known.
    if (t.empty()) pointer = Point{number("x"), number("y")};
    if (t == "move_relative") {
      const Point at = pointer.value_or(Point{0, 0});
      pointer = Point{at.first + number("x"), at.second + number("y")};
    }
    // A press has no position of its own here, so it marks the last known pointer position and is
    // ignored before the first move. The copy keeps the mark in place when the pointer moves on.
    if (t == "down" && pointer) {
      click = pointer;
      clickAt = std::chrono::steady_clock::now();
    }
  }
}

void paintDesktop(uint8_t* bgra, int width, int height, int display, uint64_t serial,
                  const DesktopMarks* marks, DesktopMarks::Point origin) {
  if (width <= 0 || height <= 0) return;
  const std::vector<uint8_t>& background = gradient(display, width, height);
  // Overwrites the whole frame, so nothing of the buffer's earlier content shows through.
  std::memcpy(bgra, background.data(), background.size());
  const Canvas canvas{bgra, width, height};

  // The window keeps clear of the top and bottom tenth of the display.
  const int ww = std::max(1, width / 3), wh = std::max(1, height / 3);
  const int margin = height / 10;
  const int wx = bounce(serial, std::max(1, width / 240), width - ww);
  // At height 1080 the margin is 108 and the window 360 high, so it travels 1080 - 360 - 216 = 504
  // rows, 5 per frame.
  const int wy = margin + bounce(serial, std::max(1, height / 200), height - wh - 2 * margin);
  const int title = std::max(2, height / 36);
  canvas.fill(wx, wy, ww, wh, {60, 60, 60, 255});                                     // frame
  canvas.fill(wx + 1, wy + 1, ww - 2, title, {170, 110, 50, 255});                    // title bar
  canvas.fill(wx + 1, wy + 1 + title, ww - 2, wh - 2 - title, {245, 245, 245, 255});  // body
  const int line = std::max(1, title / 2);
  for (int i = 0; i < 6; ++i) {
    const int y = wy + 1 + title + line * (2 * i + 1);
    // Stops before a line would cover the window's lower frame. The lines take full, five-sixths
    // and two-thirds width in turn.
    if (y + line >= wy + wh - 1) break;
    canvas.fill(wx + line * 2, y, (ww - line * 4) * (6 - i % 3) / 6, line, {200, 200, 200, 255});
  }

  // The clock and the frame number, top right.
  const int px = std::max(1, height / 270);
  const int right = width - 4 * px;
  text(canvas, clockText(), right, 4 * px, px, {255, 255, 255, 255});
  text(canvas, "#" + std::to_string(serial), right, 13 * px, px, {230, 230, 230, 255});
  if (marks == nullptr) return;

  const int small = std::max(1, height / 360);
  if (!marks->typed.empty())
    typedText(canvas, marks->typed, wx + 1, wy + 1 + title, ww - 2, wh - 2 - title, small);
  // The mark is only hidden once its time is up; the click itself stays stored until the next
  // press replaces it.
  if (marks->click && std::chrono::steady_clock::now() - marks->clickAt < kClickMarkTime)
    clickMark(canvas, marks->click->first - origin.first, marks->click->second - origin.second, small);
  // Marks use coordinates shared by the displays, so the display's origin is subtracted: with an
  // origin at x = 1920, a pointer at 2000 is drawn at 80. A pointer on another display falls
  // outside and is clipped. It is drawn last to stay on top.
  if (marks->pointer)
    pointerArrow(canvas, marks->pointer->first - origin.first, marks->pointer->second - origin.second, small);
}

}  // namespace standin_core
