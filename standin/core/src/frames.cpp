/*
 * Paints the pictures of simulated displays and delivers them to a session one frame at a time.
 * produce is the centre: it paints either into a texture, after which a timer brings the next
 * frame, or into a buffer that stays in flight until releaseFrame sets that timer. Each display's
 * Feed records which of the two it waits for, and produce does nothing while either is pending.
 * Screenshots use the same painting code, and cursor shapes are sent from here too.
 */
#include "frames.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "connections.h"
#include "core.h"
#include "desktop_picture.h"

#include <core_abi/pixelbuffer_texture.h>
#include <vumo_common/config/local_config.h>

#include <zlib.h>

namespace standin_core {
namespace {

const DesktopMarks* marksOf(State& state, const Link& link) {
  // Marks are kept per computer, so sessions to the same one show the same typing and pointer.
  // Null means there are none to paint.
  auto it = state.world.screens.find(link.peerId);
  return it == state.world.screens.end() ? nullptr : &it->second;
}

// A camera session shows its camera's test card; every other session the desktop, with what the
// computer's input did to it.
void paintPicture(const Link& link, uint8_t* bgra, const DisplaySpec& d, int display, uint64_t serial,
                  const DesktopMarks* marks = nullptr) {
  // A display number with no matching camera falls through to the desktop picture.
  if (link.kind == Kind::viewCamera && display >= 0 && display < static_cast<int>(link.cameras.size()))
    paintCamera(bgra, d.width, d.height, link.cameras[static_cast<size_t>(display)], serial);
  else
    paintDesktop(bgra, d.width, d.height, display, serial, marks, {d.x, d.y});
}

Feed* feedOf(State& state, const std::string& sessionId, int display) {
  SimSession* s = simSession(state, sessionId);
  if (s == nullptr) return nullptr;
  auto it = s->feeds.find(display);
  return it == s->feeds.end() ? nullptr : &it->second;
}

const Feed* feedOf(const State& state, const std::string& sessionId, int display) {
  // The cast only lets the lookup above be reused; it changes nothing, and the result is const
  // again.
  return feedOf(const_cast<State&>(state), sessionId, display);
}

// Released frame buffers wait here for the next frame of the same size, so that
// a feed does not map fresh pages for every frame. A few only: one per display
// in flight is what a session at its frame rate needs.
class FramePool {
 public:
  // A reused buffer still holds its old pixels and its old width and height, so the caller has to
  // paint all of it and set the sizes it relies on.
  FrameBuffer take(size_t size) {
    std::lock_guard lock(mutex_);
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      // Only an exact match will do, as the size is also what frameSize reports.
      if (it->size != size) continue;
      FrameBuffer frame = std::move(*it);
      spare_.erase(it);
      return frame;
    }
    FrameBuffer frame;
    frame.size = size;
    frame.bytes.reset(static_cast<uint8_t*>(std::malloc(size)));
    return frame;
  }
  void give(FrameBuffer frame) {
    // An empty frame owns no memory and would only take up one of the few places.
    if (!frame.bytes) return;
    std::lock_guard lock(mutex_);
    if (spare_.size() >= kKept) spare_.erase(spare_.begin());  // the oldest goes first
    spare_.push_back(std::move(frame));
  }

 private:
  static constexpr size_t kKept = 4;
  std::mutex mutex_;
  std::vector<FrameBuffer> spare_;
};

FramePool& framePool() {
  static FramePool pool;
  return pool;
}

bool shows(const SimSession& s, int display) {
  return std::find(s.shown.begin(), s.shown.end(), display) != s.shown.end();
}

// Declared ahead because produce and produceLater call each other.
void produce(State& state, const Post& post, const std::string& sessionId, int display);

// Calls produce again after the computer's frame interval (`fallbackMs` when it has no rate).
void produceLater(State& state, const std::string& sessionId, int display, int fallbackMs) {
  Feed* feed = feedOf(state, sessionId, display);
  Link* link = linkOf(state, sessionId);
  const ComputerSpec* c = link != nullptr ? computer(state, link->peerId) : nullptr;
  if (feed == nullptr) return;
  // Set before the timer is queued, so a refresh in the meantime cannot start a second chain of
  // frames for this display.
  feed->timerPending = true;
  // Whole milliseconds: 30 fps gives 1000 / 30 = 33, and a rate above 1000 gives 0.
  const int ms = c != nullptr && c->fps > 0 ? 1000 / c->fps : fallbackMs;
  // The callback keeps the session id and display rather than the Feed pointer, since the session
  // may be gone when it runs; it looks the feed up again.
  Core::instance().simulation().postAfter(std::chrono::milliseconds(ms),
                                          [sessionId, display](State& st, const Post& p) {
                                            Feed* f = feedOf(st, sessionId, display);
                                            if (f == nullptr) return;
                                            // Cleared before the call, or produce would see a
                                            // pending timer and return at once.
                                            f->timerPending = false;
                                            produce(st, p, sessionId, display);
                                          });
}

// A display with a texture gets its frames written into it: no hand-over, at the frame rate.
void writeTexture(State& state, const Post& post, const std::string& sessionId, int display, uintptr_t handle,
                  const Link& link, const DisplaySpec& d, Feed& feed) {
  FrameBuffer bgra = framePool().take(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4);
  paintPicture(link, bgra.bytes.get(), d, display, ++feed.serial, marksOf(state, link));
  const auto* texture = reinterpret_cast<const glim_pixelbuffer_texture*>(handle);
  // The last argument is the length of a row in bytes, four for each pixel.
  texture->submit(texture->ctx, bgra.bytes.get(), d.width, d.height, d.width * 4);
  framePool().give(std::move(bgra));  // the window copied it
  toSession(state, post, sessionId, Array{int32_t{2}, int32_t{display}, false});
  // No release follows a texture frame, so this timer alone keeps the frames coming: about 30 a
  // second when the computer sets no rate.
  produceLater(state, sessionId, display, 33);
}

void produce(State& state, const Post& post, const std::string& sessionId, int display) {
  SimSession* s = simSession(state, sessionId);
  Link* link = linkOf(state, sessionId);
  if (s == nullptr || link == nullptr || link->phase != Link::Phase::connected) return;
  // A display that is no longer shown ends its chain here, with no frame and no timer left.
  // startFeeds or refreshFrame has to start it again.
  if (display < 0 || display >= static_cast<int>(link->displays.size()) || !shows(*s, display)) return;
  // Creates the feed on first use. The checks above come first so that no feed is made for a
  // display the link does not have.
  Feed& feed = s->feeds[display];
  // At most one frame or one timer is outstanding per display; a refresh during either has no
  // effect.
  if (feed.inFlight || feed.timerPending) return;
  const DisplaySpec& d = link->displays[static_cast<size_t>(display)];
  // Textures are drawn into only while the user asked for texture rendering.
  if (auto texture = s->textures.find(display);
      texture != s->textures.end() &&
      vumo_common::config::local_config_get_option("use-texture-render") == "Y")
    return writeTexture(state, post, sessionId, display, texture->second, *link, d, feed);
  FrameBuffer frame = framePool().take(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4);
  // A pooled buffer matches by byte count alone: 1920 x 1080 and 1080 x 1920 share one, so both
  // sizes are set anew.
  frame.width = d.width;
  frame.height = d.height;
  const uint64_t serial = ++feed.serial;
  paintPicture(*link, frame.bytes.get(), d, display, serial, marksOf(state, *link));
  // Writes the frame number over the first 8 bytes, the two top-left pixels, in the machine's byte
  // order. The minimum matters for a 1 x 1 display, whose frame has only 4 bytes.
  std::memcpy(frame.bytes.get(), &serial, std::min(sizeof serial, frame.size));
  // Stored and marked in flight before the message goes out, so frameBytes has an answer once the
  // window hears of the frame.
  feed.current = std::move(frame);
  feed.inFlight = true;
  toSession(state, post, sessionId, Array{int32_t{1}, int32_t{display}});
}

}  // namespace

void refreshFrame(State& state, const Post& post, const std::string& sessionId, int display) {
  produce(state, post, sessionId, display);
}

void startFeeds(State& state, const Post& post, const std::string& sessionId) {
  SimSession* s = simSession(state, sessionId);
  if (s == nullptr) return;
  // Walks a copy, so a change to the shown list while frames are produced cannot upset the loop.
  const std::vector<int> shown = s->shown;
  for (int display : shown) produce(state, post, sessionId, display);
}

void releaseFrame(State& state, const Post& /*post*/, const std::string& sessionId, int display) {
  Feed* feed = feedOf(state, sessionId, display);
  // A second release of the same frame stops here and does not queue another timer.
  if (feed == nullptr || !feed->inFlight) return;
  // Leaves an empty frame behind, so the feed and the pool never own the same bytes. From here on
  // another display may paint into them, and a pointer from frameBytes must no longer be used.
  framePool().give(std::exchange(feed->current, {}));
  feed->inFlight = false;
  // The next frame is painted on the simulation's thread, as a core paints on its own: the
  // window's release returns at once instead of waiting for a whole picture.
  produceLater(state, sessionId, display, 0);
}

void announceFrames(State& state, const Post& post, const std::string& sessionId, int64_t port) {
  SimSession* s = simSession(state, sessionId);
  if (s == nullptr) return;
  // Tells one port about frames already out. Without it a port that joins late would wait for a
  // frame that comes only after a release it does not know to make.
  for (const auto& [display, feed] : s->feeds)
    if (feed.inFlight) post(port, streamItem(Array{int32_t{1}, int32_t{display}}));
}

const uint8_t* frameBytes(const State& state, const std::string& sessionId, int display) {
  const Feed* feed = feedOf(state, sessionId, display);
  return feed != nullptr && feed->inFlight ? feed->current.bytes.get() : nullptr;
}

size_t frameSize(const State& state, const std::string& sessionId, int display) {
  const Feed* feed = feedOf(state, sessionId, display);
  // Gives 0 in the same cases in which frameBytes gives null.
  return feed != nullptr && feed->inFlight ? feed->current.size : 0;
}

namespace {

void putBig32(std::string& out, uint32_t v) {
  // Highest byte first, as PNG requires: 1920 is 0x780 and becomes 00 00 07 80.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the checksum below covers the type and the data.
  putBig32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  putBig32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string saveScreenshot(const Link& link, int display, const std::string& path) {
  if (display < 0 || display >= static_cast<int>(link.displays.size())) return "No such display";
  const DisplaySpec& d = link.displays[static_cast<size_t>(display)];
  std::vector<uint8_t> bgra(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4);
  // Painted as frame 0 and without marks, so typed text, pointer and clicks do not appear in the
  // file.
  paintPicture(link, bgra.data(), d, display, 0);
  // Rows of filter 0 and RGBA pixels.
  std::string raw;
  // Each row takes one filter byte and four bytes per pixel: 1920 x 1080 needs 1080 x 7681 =
  // 8295480 bytes.
  raw.reserve(static_cast<size_t>(d.height) * (static_cast<size_t>(d.width) * 4 + 1));
  for (int y = 0; y < d.height; ++y) {
    raw.push_back(0);
    const uint8_t* row = bgra.data() + static_cast<size_t>(y) * static_cast<size_t>(d.width) * 4;
    // Swaps blue and red, because the picture is BGRA and PNG stores RGBA.
    for (int x = 0; x < d.width; ++x, row += 4)
      raw += {static_cast<char>(row[2]), static_cast<char>(row[1]), static_cast<char>(row[0]),
              static_cast<char>(row[3])};
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    return "Failed to encode the screenshot";
  // compress2 has replaced the upper bound in packedSize with the length it really used; the rest
  // is padding.
  packed.resize(packedSize);
  std::string header;
  putBig32(header, static_cast<uint32_t>(d.width));
  putBig32(header, static_cast<uint32_t>(d.height));
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Flushing brings out errors of data still buffered, so an empty answer, which means success, is
  // not given too early.
  if (!out.write(png.data(), static_cast<std::streamsize>(png.size())) || !out.flush())
    return "Failed to write " + path;
  return "";
}

Value cursorShape(const ComputerSpec& computer, const std::string& id) {
  for (const CursorSpec& c : computer.cursors) {
    if (c.id != id) continue;
    Bytes colors;
    colors.data.reserve(static_cast<size_t>(c.width * c.height * 4));
    // The cursor is one solid colour: 16 x 16 pixels repeat the same four bytes 256 times, 1024
    // bytes in all.
    for (int i = 0; i < c.width * c.height; ++i)
      colors.data.insert(colors.data.end(), c.rgba.begin(), c.rgba.end());
    return Array{int32_t{c.hotx}, int32_t{c.hoty}, int32_t{c.width}, int32_t{c.height}, std::move(colors)};
  }
  // An unknown id gives an empty Value, not an Array, so a caller has to tell the two apart.
  return {};
}

void sendCursors(State& state, const Post& post, const std::string& sessionId) {
  Link* link = linkOf(state, sessionId);
  const ComputerSpec* c = link != nullptr ? computer(state, link->peerId) : nullptr;
  if (c == nullptr) return;
  for (const CursorSpec& cursor : c->cursors) {
    // The id comes from the same list, so a match exists and std::get finds an Array.
    Array shape = std::get<Array>(cursorShape(*c, cursor.id).v);
    Array item{int32_t{3}, cursor.id};
    // Flattens the shape into the message: 3, the id, then hot spot, width, height and colours
    // side by side.
    for (Value& v : shape) item.push_back(std::move(v));
    toSession(state, post, sessionId, item);
  }
  // Sent after the shapes, so the session has been given this cursor's picture before it is told
  // to use it.
  Json id = namedEvent("cursor_id");
  id["id"] = c->cursors.front().id;
  toSession(state, post, sessionId, eventItem(id));
  const DisplaySpec& d = link->displays[static_cast<size_t>(c->currentDisplay)];
  Json position = namedEvent("cursor_position");
  // The pointer starts in the middle of the current display, in desktop coordinates: a 1920 x 1080
  // display at 1920, 0 gives "2880" and "540", sent as text.
  position["x"] = std::to_string(d.x + d.width / 2);
  position["y"] = std::to_string(d.y + d.height / 2);
  toSession(state, post, sessionId, eventItem(position));
}

}  // namespace standin_core
