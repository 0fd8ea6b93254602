// Cursor shapes: the resize and hot-spot rules against small golden images, the
// native pointers of a window, the cache of shapes and the predefined cursors.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QPixmap>

#include "core/image.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/tests/picture/picture_support.h"
#include "testing/bridge_support.h"

namespace app::models {
namespace {

using app::testing::waitUntil;
using generated_bridge::CursorShape;

// Log lines while a test runs.
struct LogCapture {
  // Empties the shared list before installing the handler, so each capture starts from zero. While
  // it lives, messages go to the list only, and the destructor puts the earlier handler back.
  LogCapture() {
    lines().clear();
    previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { lines().push_back(m); });
  }
  ~LogCapture() { qInstallMessageHandler(previous); }
  // The list is static because Qt takes a plain function pointer as message handler, and a lambda
  // that captures an object cannot become one.
  static std::vector<QString>& lines() {
    static std::vector<QString> l;
    return l;
  }
  int count(const QString& part) const {
    return static_cast<int>(
        std::count_if(lines().begin(), lines().end(), [&](const QString& l) { return l.contains(part); }));
  }
  QtMessageHandler previous;
};

// A w x h RGBA image from a function of the pixel.
template <class F>
QByteArray pixels(int w, int h, F colour) {
  // Rows from top to bottom, four bytes per pixel in the order red, green, blue, alpha, with no
  // padding between rows; rgbaImage reads them in that layout.
  QByteArray bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::array<uint8_t, 4> c = colour(x, y);
      bytes.append(reinterpret_cast<const char*>(c.data()), 4);
    }
  return bytes;
}

QImage rgbaImage(int w, int h, const QByteArray& bytes) {
  return *utils::decodeImageFromPixels(
      std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())), w, h,
      utils::PixelFormat::rgba8888);
}

// The hot spot is stored twice, as the origin and as the current value, because scaling changes
// the current one. The peer and cursor ids here give the "p_arrow_" prefix of the expected keys.
CursorData dataOf(int w, int h, const QByteArray& bytes, double hotx, double hoty) {
  CursorData d;
  d.peerId = "p";
  d.id = "arrow";
  d.image = rgbaImage(w, h, bytes);
  d.data = utils::encodePng(d.image);
  d.hotxOrigin = d.hotx = hotx;
  d.hotyOrigin = d.hoty = hoty;
  d.width = d.currentWidth = w;
  d.height = d.currentHeight = h;
  return d;
}

// Reads the PNG in data, since that is where updateGetKey leaves the scaled copy. Converting it to
// RGBA8888 fixes the byte order that at() relies on.
QImage scaledCopy(const CursorData& d) {
  return utils::decodePng(d.data)->convertToFormat(QImage::Format_RGBA8888);
}

// Valid only for a format of four bytes per pixel; callers convert to RGBA8888 first, so the
// result reads red, green, blue, alpha.
std::array<int, 4> at(const QImage& image, int x, int y) {
  const uchar* p = image.constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

class Cursors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureGuiApp(); }
};

TEST_F(Cursors, ScaledCopiesFollowTheSizeLimitsAndMoveTheHotSpot) {
  const QByteArray white = pixels(32, 32, [](int, int) {
    return std::array<uint8_t, 4>{255, 255, 255, 255};
  });
  struct Case {
    const char* name;
    double wanted;
    double scale;
    int side;
    double hot;  // of a hot spot at (8, 8)
    const char* key;
  };
  // The limits apply to the resulting side, not to the factor: 32 * 20 = 640 is over 512, so the
  // scale becomes 512 / 32 = 16 and the hot spot 8 * 16 = 128. Likewise 32 * 0.1 = 3.2 is raised
  // to 12, a scale of 0.375 and a hot spot of 3. The long numbers in the keys are the side times
  // ten million.
  const Case cases[] = {
      {"too large is limited to 512 px", 20, 16, 512, 128, "p_arrow_5120000000_5120000000_512_512"},
      {"too small is raised to 12 px", 0.1, 0.375, 12, 3, "p_arrow_120000000_120000000_12_12"},
      {"not a number keeps the scale", std::nan(""), 1, 32, 8, "p_arrow_320000000_320000000_32_32"},
      {"a plain enlargement", 2, 2, 64, 16, "p_arrow_640000000_640000000_64_64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CursorData d = dataOf(32, 32, white, 8, 8);
    // The key is built from the scale in use, not the one wanted, so two requests cut to the same
    // limit share a key.
    EXPECT_EQ(d.updateGetKey(c.wanted), c.key);
    EXPECT_DOUBLE_EQ(d.scale, c.scale);
    EXPECT_EQ(d.currentWidth, c.side);
    EXPECT_EQ(scaledCopy(d).size(), QSize(c.side, c.side));
    EXPECT_DOUBLE_EQ(d.hotx, c.hot);
    EXPECT_DOUBLE_EQ(d.hoty, c.hot);
  }

  // A refusal is logged once per streak.
  LogCapture log;
  CursorData d = dataOf(32, 32, white, 0, 0);
  d.updateGetKey(20);
  d.updateGetKey(30);
  EXPECT_EQ(log.count("Cursor arrow: rejected scale 20 for 32x32; using 16 (maximum raster side 512)."), 1);
  EXPECT_EQ(log.count("rejected scale"), 1);
  // An accepted scale ends the streak, so the refusal of 40 that follows is logged again. Without
  // it the count would stay at 1.
  d.updateGetKey(2);
  d.updateGetKey(40);
  EXPECT_EQ(log.count("rejected scale"), 2);

  // Scale 1 is never raised, even for a 4 x 4 cursor.
  CursorData tiny = dataOf(4, 4,
                           pixels(4, 4,
                                  [](int, int) {
                                    return std::array<uint8_t, 4>{1, 2, 3, 4};
                                  }),
                           1, 1);
  // The side of 4 is below the minimum of 12, yet it stays, because the minimum applies to scaled
  // copies and not to the original size.
  EXPECT_EQ(tiny.updateGetKey(1), "p_arrow_40000000_40000000_4_4");
  EXPECT_EQ(tiny.currentWidth, 4);
}

TEST_F(Cursors, ShrinkingWeighsColoursByTheirAlpha) {
  // One opaque red pixel and one transparent: red at half the alpha.
  const QByteArray pair = pixels(2, 1, [](int x, int) {
    return x == 0 ? std::array<uint8_t, 4>{255, 0, 0, 255} : std::array<uint8_t, 4>{0, 0, 255, 0};
  });
  // Alpha is the plain mean, 255 / 2 rounded to 128. Colour is weighted by alpha, so the
  // transparent blue pixel adds nothing; an unweighted mean would give a purple edge.
  EXPECT_EQ(at(alphaWeightedShrink(rgbaImage(2, 1, pair), 1, 1), 0, 0), (std::array<int, 4>{255, 0, 0, 128}));

  // 24 x 24 to 12 x 12: each 2 x 2 block has one green pixel at alpha 200 and one blue at alpha 50.
  const QByteArray blocks = pixels(24, 24, [](int x, int y) {
    if (x % 2 == 0 && y % 2 == 0) return std::array<uint8_t, 4>{0, 255, 0, 200};
    if (x % 2 == 1 && y % 2 == 1) return std::array<uint8_t, 4>{0, 0, 255, 50};
    return std::array<uint8_t, 4>{255, 255, 255, 0};
  });
  CursorData d = dataOf(24, 24, blocks, 10, 6);
  // Half of 24 is exactly the minimum of 12, so the scale is used as asked.
  d.updateGetKey(0.5);
  const QImage copy = scaledCopy(d);
  ASSERT_EQ(copy.size(), QSize(12, 12));
  // The alphas sum to 250, and 250 / 4 rounds to 63. Green is 255 * 200 / 250 = 204 and blue is
  // 255 * 50 / 250 = 51.
  EXPECT_EQ(at(copy, 0, 0), (std::array<int, 4>{0, 204, 51, 63})) << "no white from the transparent pixels";
  EXPECT_EQ(at(copy, 11, 11), at(copy, 0, 0));
  EXPECT_DOUBLE_EQ(d.hotx, 5);
  EXPECT_DOUBLE_EQ(d.hoty, 3);
}

// The session's callbacks point back into the fixture, so it is declared before the models in each
// test and outlives them.
struct Fixture {
  CursorWindowShared shared;
  bool showsRemoteCursor = true;
  std::map<QString, CursorShape> kept;
  CursorSession session() {
    CursorSession s;
    s.showsRemoteCursor = [this] { return showsRemoteCursor; };
    // The short sleep makes the answer arrive later through the event loop, which leaves room for
    // a test to act in between. After the sleep the coroutine still reads this through the stored
    // closure, so the session holding it must live until the fetch ends.
    s.fetchCursorShape = [this](QString id) -> QCoro::Task<std::optional<CursorShape>> {
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      auto it = kept.find(id);
      if (it == kept.end()) co_return std::nullopt;
      co_return it->second;
    };
    return s;
  }
};

QByteArray solid(int w, int h, std::array<uint8_t, 4> c) {
  return pixels(w, h, [c](int, int) { return c; });
}

// Both models get the same peer, id and pixels on purpose: if keys came from those alone, the two
// would share one registry entry and clearing one model would take the other's pointer away.
TEST_F(Cursors, NativePointersAreRegisteredOncePerKeyAndKeptApartPerSession) {
  Fixture f;
  CursorModel one(f.session(), f.shared, nullptr);
  CursorModel two(f.session(), f.shared, nullptr);
  for (CursorModel* m : {&one, &two}) {
    m->peerId = "peer";
    m->setId("arrow");
    m->updateCursorData("arrow", 2, 3, 16, 16, solid(16, 16, {255, 0, 0, 255}));
  }
  LogCapture log;
  const CursorChoice a = one.buildCursorOfCache(one.cache(), 2);
  const CursorChoice b = two.buildCursorOfCache(two.cache(), 2);
  ASSERT_TRUE(a && b);
  // Zoom 2 turns the 16 x 16 shape into 32 x 32 and the hot spot (2, 3) into (4, 6).
  EXPECT_EQ(a->pixmap().size(), QSize(32, 32));
  EXPECT_EQ(a->hotSpot(), QPoint(4, 6));
  EXPECT_NE(*one.cachedKeys().begin(), *two.cachedKeys().begin());
  EXPECT_EQ(f.shared.registry.size(), 2u);
  one.buildCursorOfCache(one.cache(), 2);
  EXPECT_EQ(log.count("Register custom cursor with key "), 2) << "once per key";
  one.buildCursorOfCache(one.cache(), 1);
  EXPECT_EQ(f.shared.registry.size(), 3u) << "a new zoom registers a new key";

  // Without data the last shown pointer stays; clear deletes the model's own pointers.
  EXPECT_EQ(one.buildCursorOfCache(nullptr, 3)->pixmap().size(), QSize(16, 16));
  one.clear();
  // Three entries shrink to one: the first model owned the keys for zoom 2 and zoom 1, and the
  // second model's entry is left.
  EXPECT_EQ(f.shared.registry.size(), 1u);
  EXPECT_FALSE(one.buildCursorOfCache(nullptr, 1)) << "nothing shown: the views below decide";
}

TEST_F(Cursors, TheShapeCacheKeepsWhatTheViewNeeds) {
  Fixture f;
  f.showsRemoteCursor = false;  // one image at most
  CursorModel m(f.session(), f.shared, nullptr);
  m.setId("a");
  m.updateCursorData("a", 0, 0, 4, 4, solid(4, 4, {1, 1, 1, 255}));
  ASSERT_FALSE(m.image().isNull());
  m.updateCursorData("b", 0, 0, 4, 4, solid(4, 4, {2, 2, 2, 255}));
  EXPECT_EQ(m.imageIds(), std::vector<QString>{"a"}) << "only the current cursor's image";
  EXPECT_EQ(m.cacheMap().count("b"), 1u) << "a shape of another id is cached";
  EXPECT_EQ(std::vector<QString>(m.keptPixelIds().begin(), m.keptPixelIds().end()), std::vector<QString>{"b"})
      << "and switched away from at once";

  // Switching to "b": its data is current, its image is fetched again from the core.
  f.kept["b"] = {1, 1, 4, 4, solid(4, 4, {2, 2, 2, 255})};
  m.setId("b");
  m.updateCursorId();
  // The data is switched at once from the cache. The image is not there yet, and asking for it on
  // the next line starts the fetch that the wait then observes.
  EXPECT_EQ(m.cache()->id, "b");
  (void)m.image();
  ASSERT_TRUE(waitUntil([&] { return m.imageIds() == std::vector<QString>{"b"}; }));
  EXPECT_EQ(m.hotx, 1);

  // A shape the core no longer keeps makes the id unavailable: no image, no data.
  LogCapture log;
  m.setId("gone");
  m.updateCursorId();
  // The missing id is known only after the delayed fetch has answered with nothing.
  ASSERT_TRUE(waitUntil([&] { return m.unavailableId().has_value(); }));
  EXPECT_EQ(*m.unavailableId(), "gone");
  EXPECT_EQ(m.cache(), nullptr);
  EXPECT_TRUE(m.image().isNull());
  EXPECT_EQ(log.count("Cursor gone is not kept by the core"), 1);

  // A fetch that ends after clear belongs to the old generation and is dropped.
  f.kept["c"] = {0, 0, 4, 4, solid(4, 4, {3, 3, 3, 255})};
  m.setId("c");
  m.updateCursorId();
  // Runs before the delayed fetch can answer. The same id is set again afterwards, so comparing
  // ids would let the late answer in; only the generation tells it apart.
  m.clear();
  m.setId("c");
  ASSERT_TRUE(waitUntil([&] { return m.restoringIds().empty(); }));
  EXPECT_EQ(m.generation(), 1);
  EXPECT_TRUE(m.cacheMap().empty());
}

TEST_F(Cursors, PredefinedCursorsAreReadyWithTheirHotSpots) {
  Fixture f;
  CursorModel m(f.session(), f.shared, nullptr);
  const CursorData* def = f.shared.preDefaultCursor.cache();
  const CursorData* forbidden = f.shared.preForbiddenCursor.cache();
  ASSERT_TRUE(def && forbidden);
  EXPECT_EQ(def->id, "-1");
  EXPECT_EQ(QPointF(def->hotx, def->hoty), QPointF(16, 16));
  EXPECT_EQ(QPointF(forbidden->hotx, forbidden->hoty), QPointF(0, 0));
  EXPECT_EQ(forbidden->image.format(), QImage::Format_RGBA8888) << "the palette PNG becomes 4 channels";
  const QImage disc = f.shared.preDefaultCursor.image().convertToFormat(QImage::Format_RGBA8888);
  // The centre, which is also the hot spot, is opaque, while the point near the corner is fully
  // transparent.
  EXPECT_EQ(at(disc, 16, 16), (std::array<int, 4>{0, 133, 255, 255}));
  EXPECT_EQ(at(disc, 2, 2)[3], 0);
  EXPECT_EQ(f.shared.preForbiddenCursor.image().size(), QSize(32, 32));

  // The forbidden pointer is built like any other and never becomes the last shown one.
  ASSERT_TRUE(m.buildCursorOfCache(f.shared.preForbiddenCursor.cache(), 1));
  // Building the forbidden pointer left nothing to fall back on, unlike an ordinary cursor, whose
  // last pointer is returned when there is no data.
  EXPECT_FALSE(m.buildCursorOfCache(nullptr, 1));
  EXPECT_FALSE(f.shared.preForbiddenCursor.cache()->image.isNull())
      << "built-in pixels stay for the next zoom";
}

}  // namespace
}  // namespace app::models
