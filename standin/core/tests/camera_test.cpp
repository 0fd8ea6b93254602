// Camera sessions: the computer's cameras are the session's displays, each showing a test card
// with the camera's name and a mark that moves from frame to frame.
#include <gmock/gmock.h>

#include <cstring>

#include "simulated.h"

namespace standin_test {
namespace {

// Connects sessions to a simulated computer described by a fixture, then examines the displays it
// announces and the pixels it sends. connect() starts a session and collects stream items up to
// the first frame notice; frame() reads that frame and release() gives it back, after which the
// next notice can be awaited. A frame must be released before a new one follows, because a display
// has at most one in flight.
constexpr const char* kPeer = "500600710";
constexpr int64_t kStream = 96;

using FrameCall = WireSyncReturn(wire_uint_8_list*, uintptr_t);
using Reader = const uint8_t*(const char*, int32_t);

class Cameras : public ::testing::Test {
 protected:
  void SetUp() override { Inbox::install(); }
  void TearDown() override { Inbox::take(); }
  static std::vector<std::string> connect(uint8_t seed, const char* kind) {
    EXPECT_EQ(addSession(seed, kPeer, "", kind), R"(["",true])");
    startSession(kStream, seed, kPeer);
    return Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  }
  // The displays member is JSON text inside the event and needs parsing a second time. Without a
  // peer_info item the result is a null value of size 0, which fails the callers' size checks.
  static json displaysOf(const std::vector<std::string>& items) {
    for (const std::string& m : items)
      if (eventName(m) == "peer_info") return json::parse(eventOf(m)["displays"].get<std::string>());
    return json();
  }
  // The core owns the pixels and frees them at release, so the pointer must not be used after
  // release().
  static const uint8_t* frame(uint8_t seed) {
    return symbol<Reader>("session_get_rgba")(sessionIdText(seed).c_str(), 0);
  }
  static void release(uint8_t seed) {
    EXPECT_EQ(syncRecord(symbol<FrameCall>("wire_session_next_rgba")(sessionId(seed), 0)), "[null,true]");
  }
  static std::array<uint8_t, 4> pixel(const uint8_t* bgra, int width, int x, int y) {
    std::array<uint8_t, 4> p;
    // Rows follow each other without padding, four bytes a pixel. At width 320, the pixel x 10, y
    // 20 starts at byte (20 * 320 + 10) * 4 = 25640.
    std::memcpy(p.data(), bgra + (static_cast<size_t>(y) * width + x) * 4, 4);
    return p;
  }
  // Where the white mark starts in the bottom row.
  static int mark(const uint8_t* bgra, int width, int height) {
    for (int x = 0; x < width; ++x)
      if (pixel(bgra, width, x, height - 1) == std::array<uint8_t, 4>{255, 255, 255, 255}) return x;
    return -1;
  }

  TempDir dir;
};

TEST_F(Cameras, ACameraSessionShowsTheCamerasAsDisplaysWithATestCardOfTheirOwn) {
  // The second camera has only a name and must get the default 1280 by 720. The desktop has a size
  // of its own, so that mixing up displays and cameras would show.
  useFixture(dir,
             {{"computers",
               {{{"id", kPeer},
                 {"files", "files"},
                 {"displays", {{{"width", 640}, {"height", 400}}}},
                 {"cameras", {{{"name", "front"}, {"width", 320}, {"height", 180}}, {{"name", "desk"}}}}}}}});
  const json displays = displaysOf(connect(1, "camera"));
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["width"], 320);
  EXPECT_EQ(displays[0]["height"], 180);
  EXPECT_EQ(displays[1]["width"], 1280);
  EXPECT_EQ(displays[1]["height"], 720);

  const uint8_t* first = frame(1);
  ASSERT_NE(first, nullptr);
  // White, yellow, cyan, green, magenta, red, blue, as BGRA.
  const std::array<uint8_t, 4> bars[] = {{235, 235, 235, 255}, {16, 235, 235, 255}, {235, 235, 16, 255},
                                         {16, 235, 16, 255},   {235, 16, 235, 255}, {16, 16, 235, 255},
                                         {235, 16, 16, 255}};
  // Samples 10 pixels inside each bar to stay clear of the edges: bar 3 starts at 320 * 3 / 7 =
  // 137 and is read at 147.
  for (int bar = 0; bar < 7; ++bar) EXPECT_EQ(pixel(first, 320, 320 * bar / 7 + 10, 20), bars[bar]) << bar;
  int nameDots = 0;
  // The bars go no higher than 235, so a blue value of 255 in these rows belongs to the lettering.
  for (int y = 120; y < 165; ++y)
    for (int x = 0; x < 320; ++x) nameDots += pixel(first, 320, x, y)[0] == 255 ? 1 : 0;
  EXPECT_GT(nameDots, 20) << "the name in the band under the bars";
  // Only the position is kept, since the frame itself is gone after the release.
  const int before = mark(first, 320, 180);
  release(1);
  Inbox::takeUntil(kStream, isItem("[0,[1,0]]"));
  const int after = mark(frame(1), 320, 180);
  // mark() gives -1 when it finds nothing. Without this check, a first frame lacking its mark
  // would still pass the comparison below.
  EXPECT_GE(before, 0);
  EXPECT_GT(after, before) << "the mark moves on";

  // A desktop session of the same computer shows its desktop.
  EXPECT_EQ(displaysOf(connect(2, "desktop"))[0]["width"], 640);
}

TEST_F(Cameras, WithoutCamerasInTheFixtureTheComputerHasOneOf1280By720) {
  useFixture(dir, {{"computers", {{{"id", kPeer}, {"files", "files"}}}}});
  const json displays = displaysOf(connect(1, "camera"));
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_EQ(displays[0]["height"], 720);
}

}  // namespace
}  // namespace standin_test
