// The remote view paints frames under the canvas's transform, shows scroll bars
// for an oversized picture, draws the remote cursor and picks the local pointer;
// frames come from the core, are released after decoding and never read past.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/tests/picture/picture_support.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "testing/bridge_support.h"

namespace app::desktop::widgets {
namespace {

using app::testing::ready;
using app::testing::waitUntil;
using namespace app::models;

// BGRA bytes of a w x h frame from a function of the pixel giving 0xRRGGBB.
template <class F>
std::vector<uint8_t> frame(int w, int h, F rgb) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(w * h * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = rgb(x, y);
      // Bytes go out in B, G, R, A order: 0xff0000 becomes 00 00 ff ff. The alpha byte is fixed at
      // 255, so a painted pixel keeps exactly the colour the function gave.
      bytes.insert(bytes.end(), {uint8_t(c & 0xff), uint8_t((c >> 8) & 0xff), uint8_t(c >> 16), 255});
    }
  return bytes;
}

// A core holding one frame per display, counting releases.
struct FakeFrames {
  // Display id to frame bytes. An entry with no bytes and a missing entry both report size 0.
  std::map<int, std::vector<uint8_t>> frames;
  // Display ids in the order they were released, so a test can tell one release from none or two.
  std::vector<int> released;
  int reads = 0;
  FrameSource source() {
    // The callbacks capture this, so the FakeFrames has to stay in place for as long as the
    // FrameSource is used.
    return {[this](int d) -> uint64_t { return frames.count(d) ? frames[d].size() : 0; },
            [this](int d, uint64_t size) -> std::optional<std::span<const uint8_t>> {
              ++reads;
              if (!frames.count(d)) return std::nullopt;
              // The span borrows the vector held in the map. It stays valid only until the release
              // callback erases that entry, so the pixels must be decoded or copied before the
              // release.
              return std::span<const uint8_t>(frames[d].data(), static_cast<size_t>(size));
            },
            [this](int d) {
              released.push_back(d);
              frames.erase(d);
            }};
  }
};

// The models and the view wired together without a session behind them. The callbacks read the
// fields below at the time they are called, so a test can change an option or a rectangle after
// construction. They also hold this, so a Session must not be copied or moved.
struct Session {
  struct GuiApp {
    // First member on purpose: members are built in declaration order, and the widget below cannot
    // be constructed before the application object exists.
    GuiApp() { app::testing::ensureGuiApp(); }
  } gui;
  std::optional<QString> viewStyle = QStringLiteral("original");
  std::optional<QString> scrollStyle;
  std::optional<QString> customPercent;
  // The one rectangle used for display 0 by the image model and for the whole desktop by the
  // canvas and the cursor. It decides which frame size is accepted: 200 x 100 means 80,000 bytes.
  QRect display{0, 0, 200, 100};
  int firstImageSetups = 0;

  CanvasSession canvasSession() {
    CanvasSession s;
    s.viewStyle = [this] { return ready(viewStyle); };
    s.scrollStyle = [this] { return ready(scrollStyle); };
    // Whatever option name is asked for, the answer is the custom percent.
    s.uiOption = [this](QString) { return ready(customPercent); };
    s.displaysRect = [this] { return std::optional<QRectF>(QRectF(display)); };
    return s;
  }
  ImageSession imageSession() {
    ImageSession s;
    s.peerId = [] { return QStringLiteral("peer"); };
    // Only display 0 has a rectangle. Any other id gives nullopt, which is how a frame for an
    // unreported display is produced.
    s.displayRect = [this](int d) { return d == 0 ? std::optional<QRect>(display) : std::nullopt; };
    // Counts the call, then sets up the canvas as a session would: the view style first, the
    // scroll style after it. It uses canvas, which is declared before image and so outlives it.
    s.firstImageSetup = [this]() -> QCoro::Task<void> {
      ++firstImageSetups;
      co_await canvas.updateViewStyle(false);
      co_await canvas.updateScrollStyle();
    };
    return s;
  }
  CursorSession cursorSession() {
    CursorSession s;
    s.displaysRect = [this] { return std::optional<QRectF>(QRectF(display)); };
    s.showsRemoteCursor = [] { return true; };
    return s;
  }

  QString platform;
  // The tests use -1 for all displays shown together and an index for a single one.
  int currentDisplay = 0;
  std::vector<ShownDisplay> shown;
  RemoteImagePeer peer() {
    RemoteImagePeer p;
    p.platform = [this] { return platform; };
    p.currentDisplay = [this] { return currentDisplay; };
    p.shownDisplays = [this] { return shown; };
    return p;
  }

  // Declaration order matters from here on: the cursor takes the shared state and the canvas, and
  // the view takes all three models. Destruction runs backwards, so the view goes before the
  // models it was given.
  CursorWindowShared shared;
  CanvasModel canvas{canvasSession()};
  ImageModel image{imageSession()};
  CursorModel cursor{cursorSession(), shared, &canvas};
  RemoteImageView view{image, canvas, cursor, peer()};

  void show(QSize size) {
    view.resize(size);
    view.show();
    // The canvas is told the area directly, so its layout does not depend on when the resize event
    // arrives.
    canvas.setAreaSize(QSizeF(size));
  }
  // Hands a frame to the model as the container does for a frame-ready item.
  void deliver(std::vector<uint8_t> bytes) {
    FakeFrames core;
    core.frames[0] = std::move(bytes);
    FrameSource source = core.source();
    // Waiting for the task to finish is what allows core and source to be locals: nothing refers
    // to them once this returns.
    QCoro::waitFor(image.onRgbaItem(source, 0));
  }
  // Renders the view afresh on each call, so a changed field shows without an explicit repaint.
  // The mask drops the alpha byte to let the result compare with plain 0xRRGGBB values.
  QRgb pixel(int x, int y) { return view.grab().toImage().pixel(x, y) & 0xffffff; }
};

constexpr QRgb kRed = 0xff0000, kBlue = 0x0000ff;

TEST(RemoteImageView, PaintsTheFrameUnderTheCanvasTransform) {
  struct Case {
    const char* style;
    int percent;
    QPoint redAt, blueAt, backgroundAt;
  };
  // A 200 x 100 frame, red on the left half and blue on the right, in a 400 x 300 view.
  const Case cases[] = {
      {"original", 100, {150, 150}, {250, 150}, {50, 50}},   // at (100, 100), unscaled
      {"adaptive", 100, {100, 150}, {300, 150}, {200, 20}},  // scale 2 at (0, 50)
      {"custom", 50, {170, 150}, {230, 150}, {140, 150}},    // scale 0.5 at (150, 125)
  };
  // The picture is centred in each case. Adaptive takes the smaller of 400 / 200 and 300 / 100, so
  // scale 2 gives 400 x 200 at y = (300 - 200) / 2 = 50. Custom 50 gives 100 x 50 at x = (400 -
  // 100) / 2 = 150 and y = (300 - 50) / 2 = 125, with red ending at x = 200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Session s;
    s.viewStyle = c.style;
    s.customPercent = QString::number(c.percent);
    s.show({400, 300});
    s.deliver(frame(200, 100, [](int x, int) { return x < 100 ? kRed : kBlue; }));
    EXPECT_EQ(s.pixel(c.redAt.x(), c.redAt.y()), kRed);
    EXPECT_EQ(s.pixel(c.blueAt.x(), c.blueAt.y()), kBlue);
    // The background's own colour is left open; the point must only show neither half of the
    // frame, which would mean a wrong offset or scale.
    EXPECT_NE(s.pixel(c.backgroundAt.x(), c.backgroundAt.y()), kRed);
    EXPECT_NE(s.pixel(c.backgroundAt.x(), c.backgroundAt.y()), kBlue);
  }
}

TEST(RemoteImageView, FramesAreReleasedAndAStaleSizeIsNeverRead) {
  Session s;
  s.show({400, 300});
  int notified = 0;
  QObject::connect(&s.image, &ImageModel::changed, [&] { ++notified; });
  QCoro::waitFor(s.image.update(std::nullopt));
  EXPECT_EQ(notified, 0) << "nothing to replace, nobody told";

  // The displays record says 200 x 100; frames of another size are dropped, never read past.
  for (auto [w, h] : {std::pair{160, 90}, std::pair{320, 200}}) {
    FakeFrames core;
    core.frames[0] = frame(w, h, [](int, int) { return kRed; });
    FrameSource source = core.source();
    QCoro::waitFor(s.image.onRgbaItem(source, 0));
    // A dropped frame is still released, exactly once; the core would otherwise go on holding it.
    EXPECT_EQ(core.released, std::vector<int>{0});
    EXPECT_TRUE(s.image.image().isNull());
  }
  // Dropped frames must not use up the first-image setup, or the first good frame would appear on
  // a canvas that was never laid out.
  EXPECT_EQ(s.firstImageSetups, 0);

  // A frame of size 0 is released without being read.
  FakeFrames empty;
  empty.frames[0] = {};
  FrameSource emptySource = empty.source();
  QCoro::waitFor(s.image.onRgbaItem(emptySource, 0));
  EXPECT_EQ(empty.reads, 0);
  EXPECT_EQ(empty.released, std::vector<int>{0});

  // Frames of the right size replace each other; only the first sets the canvas up.
  s.deliver(frame(200, 100, [](int, int) { return kRed; }));
  s.deliver(frame(200, 100, [](int, int) { return kBlue; }));
  EXPECT_EQ(s.firstImageSetups, 1);
  // Only the two accepted frames count; the three dropped before them do not.
  EXPECT_EQ(s.image.framesShown(), 2u);
  // The middle of the view, inside the picture, which spans x 100 to 300 and y 100 to 200.
  EXPECT_EQ(s.pixel(200, 150), kBlue);

  // A frame of a display the peer never reported is dropped too.
  FakeFrames other;
  // The byte count is right for a 200 x 100 display, so the missing rectangle for display 3 is the
  // only reason to drop it.
  other.frames[3] = frame(200, 100, [](int, int) { return kRed; });
  FrameSource otherSource = other.source();
  QCoro::waitFor(s.image.onRgbaItem(otherSource, 3));
  EXPECT_EQ(other.released, std::vector<int>{3});
  EXPECT_EQ(s.pixel(200, 150), kBlue);

  s.image.disposeImage();
  EXPECT_TRUE(s.image.image().isNull());
}

TEST(RemoteImageView, AnOversizedPictureScrolls) {
  Session s;
  s.display = QRect(0, 0, 800, 600);
  s.scrollStyle = "scrollbar";
  s.show({400, 300});
  // The colour encodes the position: x / 4 in the blue byte and y / 4 in the green one. The
  // largest values are 799 / 4 = 199 and 599 / 4 = 149, so neither overflows its byte.
  s.deliver(frame(800, 600, [](int x, int y) { return uint32_t(x / 4) | (uint32_t(y / 4) << 8); }));
  ASSERT_TRUE(s.canvas.imageOverflow.value());
  // Fatal if either bar is missing, since both are dereferenced below.
  ASSERT_TRUE(s.canvas.horizontal && s.canvas.vertical);
  // The range is the part that does not fit: 800 - 400.
  EXPECT_EQ(s.canvas.horizontal->maximum(), 400);
  // Unscrolled, view and remote points agree: 40 / 4 = 10 = 0x0a in both bytes.
  EXPECT_EQ(s.pixel(40, 40), 0x000a0aU);
  s.canvas.horizontal->setValue(200);
  s.canvas.vertical->setValue(100);
  // 240 / 4 = 60 = 0x3c in blue and 140 / 4 = 35 = 0x23 in green.
  EXPECT_EQ(s.pixel(40, 40), 0x00233cU) << "remote (240, 140)";
  // The stored scroll position is a fraction of the whole picture, not of the bar's range: 200 of
  // 800 is 0.25, where 200 of the maximum 400 would be 0.5.
  EXPECT_DOUBLE_EQ(s.canvas.scrollX, 200.0 / 800);
  EXPECT_DOUBLE_EQ(s.canvas.scrollY, 100.0 / 600);
}

TEST(RemoteImageView, DrawsTheRemoteCursorAndPicksTheLocalPointer) {
  Session s;
  s.show({400, 300});
  s.deliver(frame(200, 100, [](int, int) { return kBlue; }));
  s.cursor.setId("dot");
  QByteArray red;
  // The explicit length is needed because the pixel contains zero bytes, at which a plain C string
  // would end. The cursor's bytes start with red, unlike the frames, which start with blue.
  // Sixteen pixels of four bytes fill the 4 x 4 image.
  for (int i = 0; i < 16; ++i) red.append("\xff\x00\x00\xff", 4);
  s.cursor.updateCursorData("dot", 0, 0, 4, 4, red);
  // The picture starts at (100, 100) unscaled and the hot spot is (0, 0), so the cursor covers
  // view pixels 110 to 113 each way: (111, 111) is inside it and (115, 115) just outside.
  s.cursor.x = 10;
  s.cursor.y = 10;
  EXPECT_EQ(s.pixel(111, 111), kBlue) << "not drawn until asked";
  s.view.showRemoteCursor = true;
  EXPECT_EQ(s.pixel(111, 111), kRed);
  EXPECT_EQ(s.pixel(115, 115), kBlue);

  // Off the image the enclosing views decide; over it the peer's cursor, the forbidden one
  // without control, none while the peer moves its own.
  s.view.cursorOverImage = false;
  EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor) << "unset";
  s.view.cursorOverImage = true;
  EXPECT_EQ(s.view.cursor().pixmap().size(), QSize(4, 4));
  s.view.keyboardEnabled = false;
  // The size tells the two pointers apart: 32 x 32 is the forbidden one, 4 x 4 the peer's.
  EXPECT_EQ(s.view.cursor().pixmap().size(), QSize(32, 32));
  EXPECT_EQ(s.view.cursor().hotSpot(), QPoint(0, 0));
  s.view.keyboardEnabled = true;
  int firstEnter = 0;
  // Set while the pointer is already over the image. The two changes of pointer that follow must
  // still make one call between them.
  s.view.onFirstEnterImage = [&] { ++firstEnter; };
  s.view.remoteCursorMoved = true;
  EXPECT_EQ(s.view.cursor().shape(), Qt::BlankCursor);
  s.view.remoteCursorMoved = false;
  EXPECT_EQ(s.view.cursor().pixmap().size(), QSize(4, 4));
  EXPECT_EQ(firstEnter, 1);
  s.view.cursorOverImage = false;
  EXPECT_EQ(s.view.cursor().shape(), Qt::ArrowCursor) << "unset";
}

// A Linux peer's displays, all shown: the pointer is built at the scale of the display under it.
TEST(RemoteImageView, PointerFollowsTheScaleOfTheDisplayUnderIt) {
  Session s;
  s.display = QRect(0, 0, 400, 100);
  // Each entry is a display's rectangle and its scale. The second one, 200 x 100 at scale 2, is
  // drawn 100 x 50, so it covers x 200 to 300 and y 0 to 50.
  s.shown = {{QRect(0, 0, 200, 100), 1}, {QRect(200, 0, 200, 100), 2}};
  s.currentDisplay = -1;
  // The view is as large as the desktop, so in the original style view points and remote points
  // are the same.
  s.show({400, 100});
  // No frame is delivered in this test, so the first-image setup never runs and the view style has
  // to be applied here.
  QCoro::waitFor(s.canvas.updateViewStyle(false));
  // The expected scales are divided by the screen's pixel ratio, with 1 standing in when the
  // canvas has none, so the test holds on any screen.
  const double r = s.canvas.devicePixelRatio > 0 ? s.canvas.devicePixelRatio : 1;
  const struct {
    const char* platform;
    int current;
    QPoint at;
    double scale;
  } cases[] = {
      {"Linux", -1, {250, 50}, 1 / 2.0 / r},  // the second display, drawn at half its size
      {"Linux", -1, {50, 50}, 1 / r},
      {"Linux", -1, {320, 50}, 1 / r},  // past the second display's half-size texture: unchanged
      {"Windows", -1, {250, 50}, 1 / r},
      {"Linux", 0, {250, 50}, 1 / r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + std::to_string(c.at.x()));
    s.platform = c.platform;
    s.currentDisplay = c.current;
    // Start each case from 1: a point on no display leaves the scale as it was, and a half left by
    // an earlier case would show up in the next.
    s.view.cursorDisplayScale = 1;
    QTest::mouseMove(&s.view, c.at);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(s.view.desktopCursorScale(), c.scale);
  }
}

TEST(RemoteImageView, ResizingMakesOneViewStyleUpdatePerTurn) {
  Session s;
  s.viewStyle = "adaptive";
  s.show({400, 300});
  s.deliver(frame(200, 100, [](int, int) { return kRed; }));
  // Connected after the first frame, so changes made by the canvas setup are not counted.
  int notified = 0;
  QObject::connect(&s.canvas, &CanvasModel::changed, [&] { ++notified; });
  // Three resizes with no event loop turn between them; the update may run only once, and with the
  // last width.
  for (int w : {500, 600, 700}) s.view.resize(w, 300);
  QCoreApplication::processEvents();
  EXPECT_EQ(notified, 1);
  // The smaller of 700 / 200 = 3.5 and 300 / 100 = 3, so the height limits the scale.
  EXPECT_DOUBLE_EQ(s.canvas.scale, 3);
}

// Frames of a simulated computer, through the real bridge, into the view.
TEST(RemoteImageView, ShowsTheSimulatedComputersDesktop) {
  namespace fs = std::filesystem;
  Session s;
  // mkdtemp writes the chosen name over the X characters, so the string must be writable and is
  // turned into a path only afterwards.
  std::string pattern = (fs::temp_directory_path() / "remote-view-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "files");
  // Set before the core starts, so that whatever it looks up under the home directory lands in the
  // temporary one.
  setenv("HOME", (dir / "home").c_str(), 1);
  standin_reset();
  ASSERT_TRUE(app::testing::useCoreFixture(
      dir, nlohmann::json::parse(R"({"computers": [{"id": "424242", "files": "files",
      "displays": [{"width": 320, "height": 200}]}]})")));
  PlatformFFI ffi(4);
  QCoro::waitFor(ffi.init(QStringLiteral("remote")));
  auto& bridge = ffi.ffiBind();
  const QUuid session = QUuid::createUuid();
  bridge.sessionAddSync(session, "424242", false, false, false, false, false, QString(), false, QString(),
                        false, std::nullopt);
  // Must match the simulated display, or the size check would drop every frame and the wait below
  // would time out.
  s.display = QRect(0, 0, 320, 200);
  s.show({320, 200});
  FrameSource source = FrameSource::fromPlatform(ffi, session);
  // The listener holds source and s by reference; both are declared before items and outlive it.
  // The task from onRgbaItem is not waited for, so the listener returns at once.
  auto items = bridge.sessionStart(session, "424242").listen([&](generated_bridge::EventToUI item) {
    if (auto* rgba = std::get_if<generated_bridge::EventToUI::Rgba>(&item.value))
      (void)s.image.onRgbaItem(source, rgba->display);
  });
  // More than one frame shows that the flow goes on after the first has been decoded and released.
  ASSERT_TRUE(waitUntil([&] { return s.image.framesShown() >= 3; }));
  const QImage painted = s.view.grab().toImage();
  EXPECT_NE(painted.pixel(10, 190), painted.pixel(10, 10)) << "a gradient, not a flat fill";
  // Close the session and let the core finish before its directory is removed. The error code
  // keeps a failed removal from throwing out of the test.
  QCoro::waitFor(bridge.sessionClose(session));
  app::testing::drainCore();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace app::desktop::widgets
