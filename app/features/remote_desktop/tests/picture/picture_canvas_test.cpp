// The view transform of the canvas and the mapping between view positions and
// the peer's desktop, for each view style, scale and display layout.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/pointer_mapping.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "features/remote_desktop/tests/picture/picture_support.h"
#include "features/remote_desktop/view/scroll_bar_axis.h"

namespace app::models {
namespace {

using app::testing::ready;

// A session whose answers a test sets; the canvas and cursor read them live.
struct FakeSession {
  // Defaults describe one 1920 x 1080 display at the desktop's origin, shown unscaled on a screen
  // of ratio 1; each test overrides just the answers it needs.
  std::optional<QString> viewStyle = QStringLiteral("original");
  std::optional<QString> customPercent;
  std::optional<QRectF> rect = QRectF(0, 0, 1920, 1080);
  double dpr = 1;
  std::vector<QPointF> mouseMoves;

  // The callbacks capture this and read the fields when called, so a test can change an answer
  // between two updates. The FakeSession must stay at its address and outlive the models built
  // from it.
  CanvasSession canvas() {
    CanvasSession s;
    s.viewStyle = [this] { return ready(viewStyle); };
    // The option name is ignored: whatever key is asked for, the answer is customPercent.
    s.uiOption = [this](QString) { return ready(customPercent); };
    s.displaysRect = [this] { return rect; };
    s.devicePixelRatio = [this] { return dpr; };
    return s;
  }
  CursorSession cursor() {
    CursorSession s;
    s.displaysRect = [this] { return rect; };
    s.moveMouse = [this](double x, double y) { mouseMoves.emplace_back(x, y); };
    return s;
  }
};

// The cursor is built with references to shared and canvas, and members are initialised in
// declaration order, so those two must stay declared before it. The area is set in the
// constructor, ahead of the first style update that needs it.
struct Pipeline {
  explicit Pipeline(FakeSession& session, QSizeF area)
      : canvas(session.canvas()), cursor(session.cursor(), shared, &canvas) {
    canvas.setAreaSize(area);
  }
  // Waits for the transform first and then moves the cursor model's origin to the rectangle's
  // top-left. The rectangle should equal the session's rect, because the canvas takes its size
  // from there and not from the argument.
  void showDisplays(const QRectF& rect) {
    QCoro::waitFor(canvas.updateViewStyle(false));
    cursor.updateDisplayOrigin(rect.left(), rect.top(), false);
  }
  CursorWindowShared shared;
  CanvasModel canvas;
  CursorModel cursor;
};

class Picture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureGuiApp(); }
};

// A tolerance is needed because positions pass through a multiplication and a division by scales
// such as 680 / 1440, which a double cannot hold exactly.
void expectNear(QPointF actual, QPointF expected, const char* what) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-6) << what;
  EXPECT_NEAR(actual.y(), expected.y(), 1e-6) << what;
}

// Each row is checked as (area - displays * scale) / 2 per axis, which turns negative when the
// image is larger than the view. For 150% at ratio 2 the scale is 1.5 / 2 = 0.75, the image is
// 1440 x 810, and the offsets are (1280 - 1440) / 2 = -80 and (720 - 810) / 2 = -45.
TEST_F(Picture, EveryViewStyleScaleAndLayoutMapsBothWays) {
  struct Case {
    const char* name;
    QString style;
    int customPercent;
    double dpr;
    QSizeF area;
    QRectF rect;  // the shown displays on the peer's desktop
    double scale, x, y;
    bool overflow;
  };
  // Adaptive takes the smaller of the two ratios: in the first row 1280 / 2560 is 0.5 but 680 /
  // 1440 is about 0.472, so the height decides. An exact fit, as in the last row where 1440 *
  // 0.625 = 900, is not an overflow. A negative display origin leaves the transform alone and
  // matters only to the mapping.
  const Case cases[] = {
      {"adaptive fits the height",
       "adaptive",
       100,
       1,
       {1280, 680},
       {0, 0, 2560, 1440},
       680.0 / 1440,
       (1280 - 2560 * (680.0 / 1440)) / 2,
       0,
       false},
      {"original at ratio 2", "original", 100, 2, {1280, 720}, {0, 0, 1920, 1080}, 0.5, 160, 90, false},
      {"custom 150% at ratio 2", "custom", 150, 2, {1280, 720}, {0, 0, 1920, 1080}, 0.75, -80, -45, true},
      {"custom 4% is 5%", "custom", 4, 1, {1280, 720}, {0, 0, 1920, 1080}, 0.05, 592, 333, false},
      {"two displays side by side", "adaptive", 100, 1, {1920, 1080}, {0, 0, 3840, 1080}, 0.5, 0, 270, false},
      {"a display left of the primary",
       "original",
       100,
       1,
       {1280, 720},
       {-1920, 0, 1920, 1080},
       1,
       -320,
       -180,
       true},
      {"displays stacked, default style", "", 100, 1, {1920, 1080}, {0, -1080, 1920, 2160}, 1, 0, -540, true},
      {"second display of two, adaptive",
       "adaptive",
       100,
       1.5,
       {1600, 900},
       {1920, 0, 2560, 1440},
       1600.0 / 2560,
       0,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession session;
    session.viewStyle = c.style;
    session.customPercent = QString::number(c.customPercent);
    session.dpr = c.dpr;
    session.rect = c.rect;
    Pipeline p(session, c.area);
    p.showDisplays(c.rect);
    EXPECT_NEAR(p.canvas.scale, c.scale, 1e-9);
    EXPECT_NEAR(p.canvas.x, c.x, 1e-6);
    EXPECT_NEAR(p.canvas.y, c.y, 1e-6);
    EXPECT_EQ(p.canvas.imageOverflow.value(), c.overflow);

    // Remote corners and centre: to the view and back, by the cursor model and the pointer path.
    const CanvasCoords coords = CanvasCoords::fromCanvasModel(p.canvas);
    // QRectF::bottomRight is one past the last pixel, so (1, 1) is taken off to get a point that
    // belongs to the display: (1919, 1079) for a 1920 x 1080 display at the origin.
    const QPointF remotes[] = {c.rect.topLeft(), c.rect.center(), c.rect.bottomRight() - QPointF(1, 1)};
    for (const QPointF remote : remotes) {
      // An oversized image puts its corners outside the view: at 150% the top-left lands on (-80,
      // -45). The cursor model must then give no position, while points exactly on the view's
      // border still count as inside.
      const QPointF local = p.cursor.localOf(remote);
      const bool inView =
          local.x() >= 0 && local.y() >= 0 && local.x() <= c.area.width() && local.y() <= c.area.height();
      const auto viaCursor = p.cursor.getRemotePosInRect(local);
      ASSERT_EQ(viaCursor.has_value(), inView) << local.x() << "," << local.y();
      if (viaCursor) expectNear(*viaCursor, remote, "cursor model");
      const auto viaPointer =
          mapPointerToRemote("mouse", coords, c.rect, "move", 0, local.x(), local.y(), false, "Linux");
      // The pointer path has to answer even where the cursor model does not, since it checks
      // against the displays' rectangle and the remote point lies within that.
      ASSERT_TRUE(viaPointer);
      expectNear(*viaPointer, remote, "pointer path");
    }
    // The view's top-left corner is the visible rectangle's top-left.
    expectNear(p.cursor.getVisibleRect().topLeft(), c.rect.topLeft() - QPointF(c.x, c.y) / c.scale,
               "visible");
  }
}

// The view stays 1280 x 720 while the peer's display halves. At 2560 x 1440 the scale is 0.5 and
// the view position (1279, 719) means (2558, 1438); at 1280 x 720 the scale is 1 and the same
// position means itself.
TEST_F(Picture, AResolutionChangeRecomputesTheTransformAndTheMapping) {
  FakeSession session;
  session.viewStyle = "adaptive";
  session.rect = QRectF(0, 0, 2560, 1440);
  Pipeline p(session, {1280, 720});
  p.showDisplays(*session.rect);
  EXPECT_DOUBLE_EQ(p.canvas.scale, 0.5);
  expectNear(*p.cursor.getRemotePosInRect({1279, 719}), {2558, 1438}, "before");

  // Changing the answer alone does nothing to the models; the next showDisplays call makes the
  // canvas read it.
  session.rect = QRectF(0, 0, 1280, 720);
  p.showDisplays(*session.rect);
  EXPECT_DOUBLE_EQ(p.canvas.scale, 1);
  expectNear(*p.cursor.getRemotePosInRect({1279, 719}), {1279, 719}, "after");
  EXPECT_FALSE(p.cursor.getRemotePosInRect({1281, 10})) << "past the view";

  // The same style, area and displays again change nothing; "custom" always recomputes.
  int notified = 0;
  // Counts change signals from here on, so the updates above do not enter the totals.
  QObject::connect(&p.canvas, &CanvasModel::changed, [&] { ++notified; });
  QCoro::waitFor(p.canvas.updateViewStyle(false));
  EXPECT_EQ(notified, 0);
  // The first update could notify merely because the style differs from "adaptive". The second,
  // with nothing changed, is the one that shows the recomputation.
  session.viewStyle = "custom";
  QCoro::waitFor(p.canvas.updateViewStyle(false));
  QCoro::waitFor(p.canvas.updateViewStyle(false));
  EXPECT_EQ(notified, 2);
}

TEST_F(Picture, CursorMappingAndMoves) {
  FakeSession session;
  session.rect = QRectF(1920, 0, 1920, 1080);
  Pipeline p(session, {1600, 900});
  // Without the third argument the new origin is also sent to the peer. The model's own offset is
  // placed one pixel inside the display, at (1921, 1), but the move sent carries the bare origin.
  p.cursor.updateDisplayOrigin(1920, 0);
  EXPECT_EQ(p.cursor.offset(), QPointF(1921, 1));
  ASSERT_EQ(session.mouseMoves.size(), 1u);
  EXPECT_EQ(session.mouseMoves.back(), QPointF(1920, 0));

  // The transform is written directly, without a style update, to get round numbers: (300 - 100) /
  // 0.5 + 1920 = 2320 across and (250 - 50) / 0.5 = 400 down.
  p.canvas.x = 100;
  p.canvas.y = 50;
  p.canvas.scale = 0.5;
  expectNear(*p.cursor.getRemotePosInRect({300, 250}), {2320, 400}, "offset, scale and origin");

  EXPECT_TRUE(p.cursor.move(300, 250));
  EXPECT_EQ(p.cursor.offset(), QPointF(2320, 400));
  // The view position 50 maps to (50 - 100) / 0.5 + 1920 = 1820, left of the display's edge at
  // 1920. A refused move must leave the last offset as it was.
  EXPECT_FALSE(p.cursor.move(50, 250)) << "left of the displays";
  EXPECT_EQ(p.cursor.offset(), QPointF(2320, 400));
  // Blocked rectangles are in view positions. The point (10, 10) also maps to the left of the
  // display, so the false result alone would not show the block; lastMoveBlocked does.
  p.cursor.blockedRects = {QRectF(0, 0, 10, 10)};
  EXPECT_FALSE(p.cursor.move(10, 10));
  EXPECT_TRUE(p.cursor.lastMoveBlocked);

  // A touch pan past the right edge stays on it; past a corner on both axes it does not move.
  p.cursor.blockedRects.clear();
  p.canvas.x = 0;
  p.canvas.y = 0;
  p.canvas.scale = 1;
  // The display ends at 1920 + 1920 = 3840, but the view is 1600 wide at scale 1 and shows it only
  // up to 3520. The pan would reach 3900 and is held at 3520.
  p.cursor.x = 3800;
  p.cursor.y = 500;
  QCoro::waitFor(p.cursor.updatePan({100, 0}, {0, 0}));
  EXPECT_EQ(p.cursor.offset(), QPointF(3520, 500)) << "clamped to the visible part of the display";
  // With the whole display visible, the same start and the same pan are held at the display's own
  // edge, 3840.
  p.canvas.setAreaSize({1920, 1080});
  p.cursor.x = 3800;
  QCoro::waitFor(p.cursor.updatePan({100, 0}, {0, 0}));
  EXPECT_EQ(p.cursor.offset(), QPointF(3840, 500));
  // Now both axes would leave, with x at 3940 and y at 2500, and the whole step is refused; y is
  // not clamped to the bottom either.
  QCoro::waitFor(p.cursor.updatePan({100, 2000}, {0, 0}));
  EXPECT_EQ(p.cursor.offset(), QPointF(3840, 500));
}

// Here the pointer path runs without any model: a CanvasCoords filled by hand and the displays'
// rectangle are all it needs.
TEST_F(Picture, PointerPositionsOnTheEdgesOfADisplay) {
  const QRectF rect(0, 0, 1920, 1080);
  CanvasCoords unscaled;
  unscaled.size = {1920, 1080};
  struct Case {
    const char* name;
    QString platform, kind, type;
    int buttons;
    double x, y;
    std::optional<QPointF> expected;
  };
  // Near an edge a mouse move is pulled onto it or dropped, depending on the distance. The right
  // edge itself, 1920, becomes the last column 1919, except for a Windows peer. Button releases
  // and touches pass through unclamped, so a drag or gesture that ends outside still reports where
  // it ended.
  const Case cases[] = {
      {"3 px left is snapped", "Linux", "mouse", "move", 0, -3, 10, QPointF(0, 10)},
      {"6 px left is dropped", "Linux", "mouse", "move", 0, -6, 10, std::nullopt},
      {"right edge is outside", "Linux", "mouse", "move", 0, 1920, 10, QPointF(1919, 10)},
      {"right edge of a Windows peer is inside", "Windows", "mouse", "move", 0, 1920, 10, QPointF(1920, 10)},
      {"release of the primary button outside stays", "Linux", "mouse", "up", 1, 2000, -50,
       QPointF(2000, -50)},
      {"touch outside stays", "Linux", "touch", "move", 0, 2000, -50, QPointF(2000, -50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        mapPointerToRemote(c.kind, unscaled, rect, c.type, c.buttons, c.x, c.y, false, c.platform);
    // Comparing presence first stops the case before expected is dereferenced while empty.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) expectNear(*got, *c.expected, c.name);
  }

  // Zoomed out, two pixels from the right border still reach the last column.
  CanvasCoords half;
  half.scale = 0.5;
  half.size = {960, 540};
  // Plain division gives 958 / 0.5 = 1916; the expected 1917 is one remote pixel further towards
  // the border.
  EXPECT_NEAR(mapPointerToRemote("mouse", half, rect, "move", 0, 958, 10, false, "")->x(), 1917, 1e-9);

  // With scroll bars: the scrolled-past fraction of the content comes first.
  CanvasCoords scrolled;
  // Across, 0.25 of the 1920 wide content is scrolled past, so view position 0 means 480. Down,
  // the view is 1280 high and the content 1080, so it is centred with a margin of 100, and view
  // position 200 means 100.
  scrolled.scrollStyle = ScrollStyle::scrollbar;
  scrolled.scrollX = 0.25;
  scrolled.size = {1280, 1280};
  expectNear(*mapPointerToRemote("mouse", scrolled, rect, "move", 0, 0, 200, false, ""), {480, 100},
             "scrollbar");

  // Leaving through an edge snaps onto it; a corner at equal distance stays put.
  expectNear(setNearestEdge(rect, 3, 500), {0, 500}, "left");
  // The right edge is the last column, 1920 - 1, not the rectangle's right side.
  expectNear(setNearestEdge(rect, 1918, 500), {1919, 500}, "right");
  expectNear(setNearestEdge(rect, 5, 5), {5, 5}, "tie");
  // Without a displays rectangle there is nothing to map onto, so the result is empty.
  EXPECT_FALSE(mapPointerToRemote("mouse", unscaled, std::nullopt, "move", 0, 1, 1, false, ""));
}

TEST_F(Picture, WindowCoordinatesTravelAsJsonText) {
  RemoteWindowCoords r;
  // Built from two corners, so the window is 1600 x 900 and the text stores left, top, right and
  // bottom rather than a size.
  r.windowRect = QRectF(QPointF(100, 50), QPointF(1700, 950));
  r.canvas = {-120.5, -40, 1.5, 0.25, 0, ScrollStyle::scrolledge, {1600, 872}};
  r.cursor.offset = {12, 34};
  r.remoteRect = QRectF(-1920, 0, 1920, 1080);
  // This offset is not part of the text: it is set to (7, 7) here and must read back as (0, 0)
  // below.
  r.relativeOffset = {7, 7};
  const QString text = r.toJsonText();
  // Pins the key order and the form of the numbers. Whole values are written with a decimal point,
  // as in -40.0, which matters because the reader refuses integers.
  EXPECT_TRUE(
      text.startsWith(R"({"canvas":{"x":-120.5,"y":-40.0,"scale":1.5,"scrollX":0.25,"scrollY":0.0,)"
                      R"("scrollStyle":"scrolledge","size":{"w":1600.0,"h":872.0}},)"
                      R"("cursor":{"offset_x":12.0,"offset_y":34.0},"windowRect":{"l":100.0,"t":50.0,)"))
      << text.toStdString();
  const auto back = RemoteWindowCoords::fromJsonText(text);
  ASSERT_TRUE(back) << back.error().toStdString();
  EXPECT_EQ(back->windowRect, r.windowRect);
  EXPECT_EQ(back->remoteRect, r.remoteRect);
  EXPECT_EQ(back->canvas.x, -120.5);
  EXPECT_EQ(back->canvas.scrollStyle, ScrollStyle::scrolledge);
  EXPECT_EQ(back->canvas.size, QSizeF(1600, 872));
  EXPECT_EQ(back->cursor.offset, QPointF(12, 34));
  EXPECT_EQ(back->relativeOffset, QPointF(0, 0));

  QString odd = text;
  // An unknown style name falls back to scrollauto instead of failing the whole text, whereas
  // scrollStyleFromString throws on the same word.
  odd.replace("scrolledge", "sideways");
  EXPECT_EQ(RemoteWindowCoords::fromJsonText(odd)->canvas.scrollStyle, ScrollStyle::scrollauto);
  QString noHeight = text;
  noHeight.replace(R"(,"h":872.0)", "");
  EXPECT_FALSE(RemoteWindowCoords::fromJsonText(noHeight));
  QString integer = text;
  integer.replace(R"("offset_x":12.0)", R"("offset_x":12)");
  EXPECT_FALSE(RemoteWindowCoords::fromJsonText(integer)) << "numbers must be reals";

  std::vector<RemoteWindowCoords> others(1, *back);
  // With the window's offset at 1600, the point 1700 is 100 past it and matches. The point 1500
  // lies inside windowRect itself, so finding it would mean the offset was ignored. The result
  // points into the vector.
  others[0].relativeOffset = {1600, 0};
  EXPECT_EQ(findRemoteCoords(others, 1700, 100), &others[0]);
  EXPECT_EQ(findRemoteCoords(others, 1500, 100), nullptr);
}

TEST_F(Picture, AnOversizedImageFollowsThePointerOrScrollsAtTheEdges) {
  FakeSession session;
  session.viewStyle = "original";
  session.rect = QRectF(0, 0, 3840, 1080);
  Pipeline p(session, {1920, 1080});
  p.showDisplays(*session.rect);
  ASSERT_EQ(p.canvas.x, -960);
  // The offset follows the pointer in proportion: pointer / view width * (view width - image
  // width). At 480 that is 0.25 * (1920 - 3840) = -480, and at 1920 it is the full -1920.
  p.canvas.moveDesktopMouse(1920, 500);
  EXPECT_EQ(p.canvas.x, -1920) << "the right edges meet";
  p.canvas.moveDesktopMouse(0, 500);
  EXPECT_EQ(p.canvas.x, 0);
  p.canvas.moveDesktopMouse(480, 500);
  EXPECT_EQ(p.canvas.x, -480);
  EXPECT_EQ(p.canvas.y, 0) << "the height fits: no vertical step";

  // Edge scroll: nothing until the pointer was once well inside; then by the depth into the band.
  QScrollBar bar(Qt::Horizontal);
  // Range plus page step is 3840, the full width of the image, so the bar covers the same hidden
  // 1920 pixels as the canvas.
  bar.setRange(0, 1920);
  bar.setPageStep(1920);
  app::desktop::widgets::ScrollBarAxis axis(&bar);
  p.canvas.horizontal = &axis;
  std::vector<std::pair<int, int>> bumps;
  CanvasSession edge = session.canvas();
  // Records each requested pointer shift and answers true, meaning the window could move the
  // pointer.
  edge.bumpMouse = [&](int dx, int dy) {
    bumps.emplace_back(dx, dy);
    return ready(true);
  };
  // A second canvas is needed because the one in the pipeline was built from a session without
  // bumpMouse.
  CanvasModel canvas(edge);
  canvas.setAreaSize({1920, 1080});
  canvas.updateSize();
  canvas.horizontal = &axis;
  canvas.rearmEdgeScroll();
  QCoro::waitFor(canvas.edgeScrollMouse(1900, 500));
  EXPECT_EQ(bar.value(), 0) << "armed, not yet active";
  QCoro::waitFor(canvas.edgeScrollMouse(960, 500));
  EXPECT_EQ(canvas.edgeScrollState, EdgeScrollState::active);
  // The band begins at 1820: position 1899.2 is 79.2 into it. The bar holds whole steps and moves
  // 79, while the pointer is sent back by 80, against the scroll direction.
  QCoro::waitFor(canvas.edgeScrollMouse(1900 - 0.8, 500));
  EXPECT_EQ(bar.value(), 79);
  ASSERT_EQ(bumps.size(), 1u);
  EXPECT_EQ(bumps[0], std::make_pair(-80, 0)) << "79.2 deep: the pointer goes back 80";
  // The scroll fraction is measured against the whole content of 3840, not against the bar's range
  // of 1920.
  EXPECT_NEAR(canvas.scrollX, 79.0 / 3840, 1e-9);
  QCoro::waitFor(canvas.edgeScrollMouse(10, 500));
  EXPECT_EQ(bar.value(), 0) << "clamped at the start";

  // Without the main window's bump the fallback ticker scrolls, until the range ends.
  edge.bumpMouse = [](int, int) { return ready(false); };
  CanvasModel fallback(edge);
  fallback.setAreaSize({1920, 1080});
  fallback.updateSize();
  fallback.horizontal = &axis;
  // Set directly, to skip the arming steps already covered above.
  fallback.edgeScrollState = EdgeScrollState::active;
  QCoro::waitFor(fallback.edgeScrollMouse(1919, 500));
  // One refused bump is enough to switch this canvas to the ticker.
  EXPECT_FALSE(fallback.bumpMouseSupported);
  EXPECT_TRUE(fallback.edgeScrollTickerRunning());
  bar.setValue(1920);
  QCoro::waitFor(fallback.edgeScrollMouse(1919, 500));
  EXPECT_FALSE(fallback.edgeScrollTickerRunning()) << "nothing left to scroll";
}

TEST_F(Picture, StylesAndCustomScaleTexts) {
  EXPECT_EQ(scrollStyleFromString("scrolledge"), ScrollStyle::scrolledge);
  // Not the inverse of scrollStyleFromString: this text has the type name in front, and the parser
  // above takes the bare word.
  EXPECT_EQ(toText(ScrollStyle::scrollauto), "ScrollStyle.scrollauto");
  try {
    scrollStyleFromString("sideways");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown ScrollStyle string value: 'sideways'");
  }
  // Large values are cut to 1000, and text that is no number, or no text at all, gives 100. The
  // lower limit of 5 is covered by the 4% layout case.
  EXPECT_EQ(parseCustomScalePercent(QString("20000")), 1000);
  EXPECT_EQ(parseCustomScalePercent(QString("abc")), 100);
  EXPECT_EQ(parseCustomScalePercent(std::nullopt), 100);
  // A view with no width yet gives scale 1, not 0 / 2560 = 0, which later mappings would divide
  // by.
  EXPECT_EQ(ViewStyle({"adaptive", 0, 680, 2560, 1440}).scale(), 1);
  // Sizes compare coarsely: a difference of 0.003 counts as equal, one of 0.009 does not.
  EXPECT_EQ(ViewStyle({"adaptive", 100.001, 5, 1, 1}), ViewStyle({"adaptive", 100.004, 5, 1, 1}));
  EXPECT_NE(ViewStyle({"adaptive", 100.001, 5, 1, 1}), ViewStyle({"adaptive", 100.01, 5, 1, 1}));

  CanvasModel canvas(CanvasSession{});
  // Neither value can be clamped sensibly, so both become 0; infinity does not turn into the end
  // of the range.
  canvas.setScrollPercent(std::nan(""), INFINITY);
  EXPECT_EQ(canvas.scrollX, 0);
  EXPECT_EQ(canvas.scrollY, 0);
}

}  // namespace
}  // namespace app::models
