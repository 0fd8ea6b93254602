// The session toolbar's state: where it docks and how that place is loaded
// from the peer's options, kept per session in the window and written back;
// the drag that moves it; the pin, collapse and hide switches; auto-collapse;
// and the custom scale and overlay positions it shares its options with.
#include <gtest/gtest.h>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/custom_scale.h"
#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using namespace app::models;
using namespace std::chrono_literals;

// Checks the toolbar's place arithmetic first as plain functions, then through a fixture that runs
// a session in a window. A fixture test writes local and peer options through the bridge, builds a
// ToolbarState and a RemoteToolbarModel on the session, and compares the model's values and the
// options stored afterwards. Options have to be written before the model starts, because starting
// is what reads them. Writes and loads finish asynchronously, so tests spin or drain before
// looking, while waits measured in time move only with the window's clock. The custom scale and
// overlay tests use the same clock to check their delayed stores.
TEST(ToolbarGeometry, PlaceAlongAnEdge) {
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::top, 0.5), QPointF(0, -1));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::right, 0.0), QPointF(1, -1));
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::bottom, 1.0), QPointF(1, 1));
  // The docked axis is fixed at -1 or 1, and the other one maps the fraction from 0..1 to -1..1: 2
  // * 0.9 - 1 = 0.8.
  EXPECT_EQ(alignmentForEdge(ToolbarEdge::left, 0.9), QPointF(-1, 0.8));

  // With no measured size the toolbar counts as 360 long and 40 thick, and the length follows the
  // edge it lies on.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  // A measured top toolbar turned to a side edge, and back.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::right, QSizeF(500, 44)), QSizeF(44, 500));
  // The longer side always ends up along the edge, so a size measured while docked at the side can
  // be passed for a top or bottom edge as it is.
  EXPECT_EQ(toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(44, 500)), QSizeF(500, 44));

  // The stored drag bounds limit the place along the top; on the left edge the toolbar may use the
  // whole length whatever they say.
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::top, 0.2, 0.8), std::make_pair(0.2, 0.8));
  EXPECT_EQ(fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.8), std::make_pair(0.0, 1.0));
  EXPECT_DOUBLE_EQ(clampFraction(0.9, 0.2, 0.8), 0.8);
  // The bounds are put in order before clamping, so 0.8 and 0.2 still mean the range 0.2 to 0.8.
  // Handing them to std::clamp unordered would be undefined behaviour.
  EXPECT_DOUBLE_EQ(clampFraction(0.9, 0.8, 0.2), 0.8) << "bounds stored the wrong way round";
}

TEST(ToolbarGeometry, StoredTexts) {
  // The text must give back the same double when read, hence the 17 digits for 0.1 + 0.2, and a
  // whole number keeps a ".0", so 750 becomes "750.0".
  const struct {
    double value;
    const char* text;
  } numbers[] = {
      {0.5, "0.5"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1 + 0.2, "0.30000000000000004"}, {750, "750.0"}};
  for (const auto& n : numbers) EXPECT_EQ(fractionText(n.value), n.text);

  EXPECT_EQ(toolbarEdgeFromText("left"), ToolbarEdge::left);
  // The match is case-sensitive, and a text that is no known edge means top.
  EXPECT_EQ(toolbarEdgeFromText("Left"), ToolbarEdge::top);
  EXPECT_EQ(toolbarEdgeFromText(""), ToolbarEdge::top);

  // The function picks a text and does not parse it. With a multi-edge dock the fraction comes
  // first, and "0.5" is the last resort when the chosen source is empty.
  const struct {
    ToolbarEdge edge;
    const char* dragX;
    bool multi;
    const char* frac;
    const char* raw;
  } raws[] = {
      {ToolbarEdge::top, "0.3", false, "0.9", "0.3"},  // single edge: always the top's drag-x
      {ToolbarEdge::top, "", false, "0.9", "0.5"},    {ToolbarEdge::left, "0.3", true, "0.9", "0.9"},
      {ToolbarEdge::top, "0.3", true, "", "0.3"},  // multi-edge without a fraction: top falls back to drag-x
      {ToolbarEdge::right, "0.3", true, "", "0.5"},
  };
  for (const auto& r : raws) EXPECT_EQ(toolbarRawFraction(r.edge, r.dragX, r.multi, r.frac), r.raw) << r.raw;
}

TEST(ToolbarGeometry, NearestEdgeFavoursThePreviewEdge) {
  const QSizeF page(1000, 600);
  // The distances from (500, 10) are 10 to the top, 590 to the bottom and 500 to either side.
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({500, 10}, page, std::nullopt), ToolbarEdge::top);
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({990, 300}, page, std::nullopt), ToolbarEdge::right);
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({30, 300}, page, std::nullopt), ToolbarEdge::left);
  // 40 from the left, 70 from the top: the top preview holds with its 50 of bias.
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({40, 70}, page, ToolbarEdge::top), ToolbarEdge::top);
  // The same point without a preview goes left, as 40 is less than 70. With the top preview the
  // top counted as 70 - 50 = 20, which keeps the toolbar from flickering between edges near a
  // corner.
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({40, 70}, page, std::nullopt), ToolbarEdge::left);
  // A tie goes to the earlier edge: top before left.
  EXPECT_EQ(RemoteToolbarModel::nearestEdge({50, 50}, page, std::nullopt), ToolbarEdge::top);
}

// Holds one started session per test, plus the toolbar that make() builds on it. Tests set options
// first and then call make(); calling it again stands for the toolbar being created anew in the
// same session.
class ToolbarModel : public ::testing::Test {
 protected:
  // Brings every option the tests depend on back to a known value, so that the outcome does not
  // depend on which test ran before.
  void SetUp() override {
    standin_reset();
    // The options live in the program's home, past the stand-in's reset.
    for (const char* key :
         {"allow-multi-edge-toolbar-dock", "remote-menubar-drag-left", "remote-menubar-drag-right"})
      localOption(key, "");
    EXPECT_TRUE(runner_test::finished(bind().setLocalUiOption("remoteMenubarState", "")));
    session.start({.password = QStringLiteral("glimmer")});
    for (const char* key : {"collapse_toolbar", "hide-toolbar"})
      if (bind().sessionGetToggleOptionSync(sid(), key)) {
        // The call flips the switch instead of setting it, so it may run only when the switch is
        // on; otherwise it would turn on what should be off.
        EXPECT_TRUE(runner_test::finished(bind().sessionToggleOption(sid(), key)));
      }
  }
  // The model was built from references to the state and the session's ffi, so it goes first, then
  // the state, and the session is closed last.
  void TearDown() override {
    model.reset();
    state.reset();
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    standin_reset();
  }

  app::generated_bridge::VelmoranImpl& bind() { return window.ctx.bind(); }
  QUuid sid() const { return session.ffi->sessionId; }
  void localOption(const QString& key, const QString& value) {
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption(key, value)));
  }
  // Waits for the write to finish, so a model started on the next line reads the new value.
  void peerOption(const QString& key, const QString& value) {
    EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), key, value)));
  }
  // Two layers are unwrapped: the awaited result may be missing, and the option itself may be
  // unset. Both come back as an empty text, which is why a row can expect "" for a fraction never
  // stored.
  QString peerOptionNow(const QString& key) {
    return runner_test::await(bind().sessionGetOption(sid(), key)).value_or(std::nullopt).value_or(QString());
  }
  // A toolbar made for the session, started and settled.
  RemoteToolbarModel& make() {
    // The old model goes before the state is replaced, since it was built on that state.
    model.reset();
    state = std::make_unique<ToolbarState>(window.ctx);
    model = std::make_unique<RemoteToolbarModel>(*session.ffi, *state);
    model->start();
    // Docking and the state's switches load separately, so both have to be ready before a test
    // looks at either.
    EXPECT_TRUE(runner_test::spinUntil([&] { return model->dockingReady && state->initialized; }));
    // Lets write-backs begun by the load finish, so that tests read the peer's options as the load
    // left them.
    runner_test::drain();
    return *model;
  }

  // The session is built from the window, so the window is declared first and destroyed after it.
  SessionWindow window;
  Session session{window, "123456789"};
  std::unique_ptr<ToolbarState> state;
  std::unique_ptr<RemoteToolbarModel> model;
};

TEST_F(ToolbarModel, DockingPlaceFromThePeersOptions) {
  // One row gives the stored options, the place the model should take from them, and what the
  // peer's options should hold once the load has ended.
  const struct Row {
    const char* name;
    bool multi;
    std::map<QString, QString> peer;
    QString dragLeft, dragRight;
    ToolbarEdge edge;
    double fraction;
    // What the peer's options hold afterwards.
    const char* writtenEdge;
    // With a single edge the resolved place is written back: a drag-x of 0.95 clamped to 0.8
    // leaves "top" and "0.8". With multi-edge docking the stored texts stay as they were, even
    // "sideways" or a 0.9 that shows as 0.8.
    const char* writtenFrac;
  } rows[] = {
      {"single edge, nothing stored", false, {}, "", "", ToolbarEdge::top, 0.5, "top", "0.5"},
      {"single edge ignores a stored side edge",
       false,
       {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.9"}, {"remote-menubar-drag-x", "0.3"}},
       "",
       "",
       ToolbarEdge::top,
       0.3,
       "top",
       "0.3"},
      {"single edge clamped to the drag bounds",
       false,
       {{"remote-menubar-drag-x", "0.95"}},
       "0.2",
       "0.8",
       ToolbarEdge::top,
       0.8,
       "top",
       "0.8"},
      {"multi-edge at the left, not written back",
       true,
       {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.9"}},
       "0.2",
       "0.8",
       ToolbarEdge::left,
       0.9,
       "left",
       "0.9"},
      {"multi-edge on top within the drag bounds",
       true,
       {{"remote-menubar-edge", "top"}, {"remote-menubar-frac", "0.9"}},
       "0.2",
       "0.8",
       ToolbarEdge::top,
       0.8,
       "top",
       "0.9"},
      {"multi-edge right without a fraction",
       true,
       {{"remote-menubar-edge", "right"}, {"remote-menubar-drag-x", "0.3"}},
       "",
       "",
       ToolbarEdge::right,
       0.5,
       "right",
       ""},
      {"unparsable texts fall back",
       true,
       {{"remote-menubar-edge", "sideways"}, {"remote-menubar-frac", "far"}},
       "x",
       "y",
       ToolbarEdge::top,
       0.5,
       "sideways",
       "far"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row loads afresh: no cache record carries over.
    window.ctx.container().remove<ToolbarDockingCache>();
    // Keys the row does not name are cleared as well, because the peer's options outlive the
    // toolbar and would leak in from the row before.
    for (const char* key : {"remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x"})
      peerOption(key, row.peer.count(key) ? row.peer.at(key) : QString());
    localOption("allow-multi-edge-toolbar-dock", row.multi ? "Y" : "");
    localOption("remote-menubar-drag-left", row.dragLeft);
    localOption("remote-menubar-drag-right", row.dragRight);

    RemoteToolbarModel& m = make();
    EXPECT_EQ(m.edge.value(), row.edge);
    EXPECT_DOUBLE_EQ(m.fraction.value(), row.fraction);
    EXPECT_EQ(m.multiEdgeDock.value(), row.multi);
    const QString edgeAfter = peerOptionNow("remote-menubar-edge");
    const QString fracAfter = peerOptionNow("remote-menubar-frac");
    EXPECT_EQ(edgeAfter, row.writtenEdge);
    EXPECT_EQ(fracAfter, row.writtenFrac);
  }
}

// The docking cache is kept per session in the window's context. A toolbar that finds a usable
// record there takes its place at once; otherwise it stays unready until the peer's options have
// been read.
TEST_F(ToolbarModel, ASecondToolbarOfTheSessionShowsAtOnceWhereTheFirstWas) {
  localOption("allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "bottom");
  peerOption("remote-menubar-frac", "0.25");
  make();
  ASSERT_EQ(model->edge.value(), ToolbarEdge::bottom);

  // The peer's options change behind the window's back: the cache still wins.
  peerOption("remote-menubar-edge", "left");
  ToolbarState second(window.ctx);
  RemoteToolbarModel again(*session.ffi, second);
  again.start();
  EXPECT_TRUE(again.dockingReady) << "shown before any load";
  EXPECT_EQ(again.edge.value(), ToolbarEdge::bottom);
  EXPECT_DOUBLE_EQ(again.fraction.value(), 0.25);
  // Gives a load started in the background time to end. The edge must still be bottom afterwards,
  // although the peer's option now says left.
  runner_test::drain();
  EXPECT_EQ(again.edge.value(), ToolbarEdge::bottom);

  // Multi-edge docking turned off makes that record stale: a new toolbar loads afresh, at the top.
  localOption("allow-multi-edge-toolbar-dock", "");
  // With a single edge the place comes from drag-x, so 0.7 is expected and the stored "left" and
  // "0.25" are ignored.
  peerOption("remote-menubar-drag-x", "0.7");
  ToolbarState third(window.ctx);
  RemoteToolbarModel fresh(*session.ffi, third);
  fresh.start();
  // Without a usable record, start() returns before the options are read, so the toolbar is not
  // ready yet.
  EXPECT_FALSE(fresh.dockingReady);
  EXPECT_TRUE(runner_test::spinUntil([&] { return fresh.dockingReady.value(); }));
  EXPECT_EQ(fresh.edge.value(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(fresh.fraction.value(), 0.7);
}

TEST_F(ToolbarModel, NothingShowsBeforePeerInfoWithoutACacheRecord) {
  Session early(window, "987654321");
  // The false argument starts the session without its peer info arriving, which the isSet check
  // below confirms.
  early.start({.password = QStringLiteral("glimmer")}, false);
  ToolbarState s(window.ctx);
  RemoteToolbarModel m(*early.ffi, s);
  m.start();
  runner_test::drain();
  EXPECT_FALSE(early.ffi->ffiModel->peerInfo->isSet);
  EXPECT_FALSE(m.dockingReady);
  EXPECT_FALSE(m.visible());
  // TearDown closes only the fixture's own session, so this second one is closed here.
  EXPECT_TRUE(runner_test::finished(early.ffi->close()));
}

// A load and a drag can overlap. The load must not move the toolbar under the pointer; it leaves
// pendingSync set, and the drop then starts it again.
TEST_F(ToolbarModel, ALoadThatEndsDuringADragWaitsForTheDrop) {
  localOption("allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "left");
  peerOption("remote-menubar-frac", "0.5");
  make();
  ASSERT_EQ(model->edge.value(), ToolbarEdge::left);

  peerOption("remote-menubar-edge", "right");
  // The task is kept and not awaited yet, so that the drag can begin between the start of the load
  // and its end.
  auto load = model->syncDockingOptions(true);
  // The user grabs the handle while the options are read.
  model->beginDrag({10, 300}, {0, 120});
  EXPECT_TRUE(runner_test::finished(std::move(load)));
  EXPECT_EQ(model->edge.value(), ToolbarEdge::left) << "a load never moves a toolbar in the hand";
  // The flag is what remembers the refused load; without it the options read during the drag would
  // be lost with no second try.
  EXPECT_TRUE(model->pendingSync);

  // The drop wins over what the load read; the refused load runs again after it.
  const int generation = model->syncGeneration;
  model->commitDrag();
  EXPECT_TRUE(runner_test::spinUntil([&] { return !model->pendingSync; }));
  // Checked besides the cleared flag, so that a flag dropped without any further sync would not
  // pass.
  EXPECT_GT(model->syncGeneration, generation);
  EXPECT_EQ(model->edge.value(), ToolbarEdge::left);
  // The drop has replaced the stored "right" with "left", so the load that follows it finds the
  // dropped place and does not undo it.
  EXPECT_EQ(peerOptionNow("remote-menubar-edge"), "left");
}

TEST_F(ToolbarModel, DragPreviewAndCommit) {
  localOption("remote-menubar-drag-left", "0.1");
  localOption("remote-menubar-drag-right", "0.9");
  make();
  // On a page 1000 wide, a toolbar of 400 has 600 of free run. The fraction is its left end
  // divided by that run.
  model->measuredSize = QSizeF(400, 40);
  const QSizeF page(1000, 600);
  // Single edge: the toolbar stays on top and only slides.
  model->beginDrag({300, 20}, {300, 0});
  // The pointer is near the bottom, yet the preview stays on top. The grab point was the toolbar's
  // left end, so the pointer's x is used unchanged: 900 / 600 = 1.5, clamped to 0.9.
  model->updateDrag({900, 500}, page);
  EXPECT_EQ(model->previewEdge.value(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(*model->previewFraction.value(), 0.9) << "(900 / 600) clamped to the drag bounds";
  // 450 / 600 = 0.75 lies inside the bounds and is taken as it is.
  model->updateDrag({450, 20}, page);
  EXPECT_DOUBLE_EQ(*model->previewFraction.value(), 0.75);
  model->commitDrag();
  EXPECT_FALSE(model->dragging);
  EXPECT_FALSE(model->previewEdge.value());
  EXPECT_DOUBLE_EQ(model->fraction.value(), 0.75);
  runner_test::drain();
  // A single-edge drop stores the place both as drag-x and as edge and fraction, so the place is
  // there whichever of them is read later.
  EXPECT_EQ(peerOptionNow("remote-menubar-drag-x"), "0.75");
  EXPECT_EQ(peerOptionNow("remote-menubar-frac"), "0.75");
  EXPECT_EQ(peerOptionNow("remote-menubar-edge"), "top");

  // Multi-edge: dropped near the right edge, 3/4 down; drag-x is left alone.
  localOption("allow-multi-edge-toolbar-dock", "Y");
  // The multi-edge switch is read when a toolbar starts, so the toolbar has to be made again to
  // pick it up.
  make();
  ASSERT_TRUE(model->multiEdgeDock);
  model->measuredSize = QSizeF(400, 40);
  model->beginDrag({450, 20}, {450, 0});
  // The right edge is 10 away and the top 450. Even with a bias of 50 for a top preview, the right
  // edge is nearest.
  model->updateDrag({990, 450}, page);
  EXPECT_EQ(model->previewEdge.value(), ToolbarEdge::right);
  model->commitDrag();
  EXPECT_EQ(model->edge.value(), ToolbarEdge::right);
  runner_test::drain();
  EXPECT_EQ(peerOptionNow("remote-menubar-edge"), "right");
  // This is still the value from the single-edge drop above.
  EXPECT_EQ(peerOptionNow("remote-menubar-drag-x"), "0.75");
  // The drop updates the window's cache too, so another toolbar of this session opens at the new
  // edge without reading the peer's options.
  EXPECT_EQ(ToolbarDockingCache::of(window.ctx).find(sid())->edge, ToolbarEdge::right);
}

// Each bound is repaired on its own: a left bound that does not parse becomes 0.0 and a right one
// becomes 1.0, while a readable neighbour is kept. The repaired text is stored, so the next load
// finds a number.
TEST_F(ToolbarModel, DragBoundsThatAreNoNumbersAreWrittenBack) {
  const struct {
    const char *left, *right;
    double lo, hi;
    const char *storedLeft, *storedRight;
  } rows[] = {{"", "", 0.0, 1.0, "0.0", "1.0"},
              {"abc", "0.8", 0.0, 0.8, "0.0", "0.8"},
              {"0.2", "x1", 0.2, 1.0, "0.2", "1.0"}};
  for (const auto& row : rows) {
    localOption("remote-menubar-drag-left", row.left);
    localOption("remote-menubar-drag-right", row.right);
    make();
    model->loadDragBounds();
    // The repaired bounds are written asynchronously, so the stored texts are read only after
    // draining.
    runner_test::drain();
    EXPECT_EQ(model->dragBounds(), std::make_pair(row.lo, row.hi)) << row.left << " " << row.right;
    EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-left"), row.storedLeft);
    EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-right"), row.storedRight);
  }
}

// When the toolbar turns to another edge, the distance from its start to the grab point is kept
// and measured along the new edge.
TEST_F(ToolbarModel, ADragKeepsItsGrabPointAlongTheEdgeWhenItTurns) {
  localOption("allow-multi-edge-toolbar-dock", "Y");
  make();
  ASSERT_TRUE(model->multiEdgeDock);
  model->measuredSize = QSizeF(500, 40);
  const QSizeF page(1000, 800);
  // On top at 0.5 the toolbar starts at x 250: grabbed 300 along it, 20 down.
  model->beginDrag({550, 20}, {250, 0});
  // The pointer is 10 from the left edge. The turned toolbar has 800 - 500 = 300 of free run, and
  // its start lies at 500 - 300 = 200, which gives a fraction of 2/3.
  model->updateDrag({10, 500}, page);
  ASSERT_EQ(model->previewEdge.value(), ToolbarEdge::left);
  // Turned to 40 x 500 on the left: its top lies 300 above the pointer.
  EXPECT_DOUBLE_EQ(*model->previewFraction.value(), (500.0 - 300) / (800 - 500));
  model->commitDrag();
  EXPECT_EQ(model->edge.value(), ToolbarEdge::left);

  // A grab past the toolbar's end (its size changed since) counts as at its end.
  model->measuredSize = QSizeF(40, 200);
  // The grab lies 510 - 250 = 260 along a toolbar only 200 long, so 200 is used.
  model->beginDrag({20, 510}, {0, 250});
  model->updateDrag({700, 10}, page);
  ASSERT_EQ(model->previewEdge.value(), ToolbarEdge::top);
  // Start at 700 - 200 = 500 on a free run of 800, so 0.625. With the unclamped 260 it would be
  // 0.55.
  EXPECT_DOUBLE_EQ(*model->previewFraction.value(), (700.0 - 200) / (1000 - 200));
  model->commitDrag();
}

TEST_F(ToolbarModel, PinCollapseAndHideSwitches) {
  // Only a JSON object whose "pin" is the boolean true pins the toolbar. A number, another JSON
  // type or text that does not parse counts as not pinned and must not throw.
  const struct {
    const char* stored;
    bool pin;
  } rows[] = {{"", false},       {R"({"pin":true})", true}, {R"({"pin":false})", false}, {"{}", false},
              {"[true]", false}, {R"({"pin":1})", false},   {"not json", false},         {"null", false}};
  for (const auto& row : rows) {
    EXPECT_TRUE(runner_test::finished(bind().setLocalUiOption("remoteMenubarState", row.stored)));
    EXPECT_EQ(ToolbarState(window.ctx).pin.value(), row.pin) << row.stored;
  }

  make();
  state->switchPin();
  runner_test::drain();
  EXPECT_EQ(bind().getLocalUiOption("remoteMenubarState"), R"({"pin":true})");
  EXPECT_TRUE(ToolbarState(window.ctx).pin.value()) << "new toolbars start pinned";

  // Hide and collapse belong to one session and so take its id. The pin is a local UI option
  // shared by all new toolbars.
  state->switchHide(sid());
  state->switchCollapse(sid());
  runner_test::drain();
  EXPECT_TRUE(state->hide);
  EXPECT_FALSE(model->visible());
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(sid(), "hide-toolbar"));
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(sid(), "collapse_toolbar"));
  // A toolbar made again reads both from the session.
  make();
  EXPECT_TRUE(state->hide);
  EXPECT_TRUE(state->collapse);
}

// The wait starts when the pointer comes over the image, and every trigger starts it again. The
// pin and the pointer's place decide whether it ends in a collapse.
TEST_F(ToolbarModel, ARestingToolbarCollapsesFiveSecondsAfterThePointerCameOverTheImage) {
  make();
  ASSERT_FALSE(state->pin);
  model->setCursorOverImage(true);
  window.clock->advance(4900ms);
  EXPECT_FALSE(state->collapse);
  model->triggerAutoHide();  // a rebuild restarts the wait
  // 9.8 seconds have passed since the pointer arrived but only 4.9 since the restart, so the
  // toolbar is still open.
  window.clock->advance(4900ms);
  EXPECT_FALSE(state->collapse);
  window.clock->advance(100ms);
  EXPECT_TRUE(state->collapse);
  // Auto-collapse changes only the state in memory. If it wrote the session's switch, the next
  // toolbar would start collapsed without the user having asked for that.
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(sid(), "collapse_toolbar")) << "the stored switch stays";

  // Pinned, or with the pointer away from the image, it stays.
  state->collapse = false;
  state->pin = true;
  model->triggerAutoHide();
  window.clock->advance(5s);
  EXPECT_FALSE(state->collapse);
  state->pin = false;
  // The pin is off again here, so the pointer's place alone is what holds the toolbar open.
  model->setCursorOverImage(false);
  model->triggerAutoHide();
  window.clock->advance(5s);
  EXPECT_FALSE(state->collapse);
}

TEST(CustomScale, SliderAndPercent) {
  using C = CustomScaleControls;
  // The slider has two straight parts: its first third covers 5 to 100 percent and the rest 100 to
  // 1000. So 1/6 gives 5 + 95 / 2 = 52.5, rounded to 53, and 2/3 gives 100 + 900 / 2 = 550.
  // Positions outside 0..1 are clamped.
  const struct {
    double pos;
    int percent;
  } toPercent[] = {{0, 5}, {1, 1000}, {1.0 / 6, 53}, {1.0 / 3, 100}, {-1, 5}, {2, 1000}, {2.0 / 3, 550}};
  for (const auto& c : toPercent) EXPECT_EQ(C::mapPosToPercent(c.pos), c.percent) << c.pos;
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(100), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(550), 2.0 / 3);
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(5), 0);
  // Percents above 1000 are clamped before mapping, so the slider never leaves its track.
  EXPECT_DOUBLE_EQ(C::mapPercentToPos(4000), 1);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.0 / 3 + 0.005), 1.0 / 3);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.0 / 3 - 0.0059), 1.0 / 3);
  // 0.32 is about 0.013 from the 100 percent mark, too far to be pulled to it, while 0.0059 is
  // near enough.
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(0.32), 0.32);
  // 0.007 past the mark is no longer snapped: 100 + 900 * 0.007 / (2/3) = 109.45, so 109.
  EXPECT_EQ(C::mapPosToPercent(C::snapNormalizedPos(1.0 / 3 + 0.007)), 109);
  EXPECT_DOUBLE_EQ(C::snapNormalizedPos(1.5), 1);
}

TEST_F(ToolbarModel, CustomScaleAppliesThreeHundredMillisecondsAfterTheLastChange) {
  // Collects what the callback reports: one entry for each change, and one more when the scale is
  // applied.
  QList<int> heard;
  CustomScaleControls controls(*session.ffi, [&](int p) { heard << p; });
  EXPECT_TRUE(runner_test::finished(bind().sessionSetUiOption(sid(), "custom_scale_percent", "250")));
  EXPECT_TRUE(runner_test::finished(controls.load()));
  EXPECT_EQ(controls.scaleValue(), 250);

  controls.onSliderChanged(CustomScaleControls::mapPercentToPos(300));
  window.clock->advance(200ms);
  controls.nudgeScale(+1);
  EXPECT_EQ(heard, (QList<int>{300, 301})) << "each change is heard at once";
  // 400 ms have passed since the slider moved but only 200 since the nudge, so a wait that had not
  // been restarted would have ended by now.
  window.clock->advance(200ms);
  EXPECT_TRUE(controls.applyPending()) << "the nudge restarted the wait";
  // Moving within the same step changes nothing and does not restart the wait.
  controls.onSliderChanged(controls.position());
  EXPECT_EQ(heard.size(), 2);
  // This completes 300 ms since the nudge. Applying stores the percent and the view style through
  // the bridge, so the third report has to be waited for.
  window.clock->advance(100ms);
  EXPECT_TRUE(runner_test::spinUntil([&] { return heard.size() == 3; }));
  EXPECT_EQ(heard.last(), 301);
  EXPECT_EQ(
      runner_test::await(bind().sessionGetUiOption(sid(), "custom_scale_percent")).value_or(std::nullopt),
      QString("301"));
  EXPECT_EQ(runner_test::await(bind().sessionGetViewStyle(sid())).value_or(std::nullopt), QString("custom"));

  // At the ends a nudge keeps the percent but still restarts the wait.
  for (int i = 0; i < 3; ++i) controls.nudgeScale(+1000);
  EXPECT_EQ(controls.scaleValue(), 1000);
  EXPECT_TRUE(controls.applyPending());
  // 1000 - 5000 is clamped to the lowest percent, 5, which is position 0.
  controls.nudgeScale(-5000);
  EXPECT_EQ(controls.scaleValue(), 5);
  EXPECT_DOUBLE_EQ(controls.position(), 0);
}

TEST_F(ToolbarModel, OverlayPositionsStayInsideTheWindowAndAreStoredOnceTheyRest) {
  DraggablePositions& positions = DraggablePositions::of(window.ctx);
  // There is one instance per window context, so everything in the window that asks for the
  // positions shares them.
  EXPECT_EQ(&positions, &DraggablePositions::of(window.ctx));
  EXPECT_TRUE(runner_test::finished(bind().setLocalUiOption("draggablePositionChat", "900,700")));
  // A stored position needs two numbers, so "12" leaves the mobile position invalid, just like the
  // ios one that was never stored.
  EXPECT_TRUE(runner_test::finished(bind().setLocalUiOption("draggablePositionMobile", "12")));
  positions.load();
  EXPECT_EQ(positions.chat.pos(), QPointF(900, 700));
  EXPECT_TRUE(positions.mobile.isInvalid());
  EXPECT_TRUE(positions.ios.isInvalid());

  // The chat window (250 x 350) in a window of 1000 x 800, under its 28-pixel tab bar.
  positions.chat.tryAdjust(250, 350, 1, QSizeF(1000, 800));
  // x is limited to 1000 - 250 = 750 and y to 800 - 350 - 28 = 422.
  EXPECT_EQ(positions.chat.pos(), QPointF(750, 422));
  // The store waits 500 ms after the last move, so a drag does not write on every step. At 499 ms
  // the old text must still be there.
  window.clock->advance(499ms);
  runner_test::drain();
  EXPECT_EQ(bind().getLocalUiOption("draggablePositionChat"), "900,700");
  window.clock->advance(1ms);
  runner_test::drain();
  EXPECT_EQ(bind().getLocalUiOption("draggablePositionChat"), "750.0,422.0");

  // Already inside: nothing is stored again.
  positions.chat.tryAdjust(250, 350, 1, QSizeF(1000, 800));
  EXPECT_FALSE(positions.chat.storePending());
  // Wider than the window: tryAdjust puts it at 0, a drag at W - w.
  positions.chat.tryAdjust(1200, 100, 1, QSizeF(1000, 800));
  EXPECT_EQ(positions.chat.pos().x(), 0);
  // The two functions apply their limits in a different order. Here the upper limit, 1000 - 1200 =
  // -200, comes last and wins over 0.
  EXPECT_EQ(draggedPosition({0, 0}, {5, 0}, {1200, 100}, {1000, 800}).x(), -200);

  // A mobile bar moved before its position was ever loaded still stores.
  DraggablePositions fresh(window.ctx);
  // load() is not called on this instance, so storing must not depend on it.
  fresh.mobile.update({1, 2});
  window.clock->advance(500ms);
  runner_test::drain();
  EXPECT_EQ(bind().getLocalUiOption("draggablePositionMobile"), "1.0,2.0");
}

TEST(OverlayDrag, StopsAtEveryBorderAndLiftsAboveASoftKeyboard) {
  // In a window of 1000 x 800 this size leaves x between 0 and 750 and y between 0 and 450, the
  // borders the rows run into.
  const QSizeF size(250, 350);
  const QSizeF window(1000, 800);
  const struct {
    QPointF from, delta, to;
  } drags[] = {
      {{10, 10}, {-50, 0}, {0, 10}},    {{10, 10}, {0, -50}, {10, 0}},      {{700, 10}, {100, 0}, {750, 10}},
      {{10, 400}, {0, 100}, {10, 450}}, {{100, 100}, {20, 30}, {120, 130}},
  };
  for (const auto& d : drags) EXPECT_EQ(draggedPosition(d.from, d.delta, size, window), d.to);

  // The lift keeps state between calls: one call notes that the keyboard came up and saves the
  // place, the next moves the overlay, and a call with height 0 gives the saved place back.
  SoftKeyboardLift lift;
  const QPointF at(100, 400);
  EXPECT_FALSE(lift.check(at, 0, 350, 800));
  EXPECT_FALSE(lift.check(at, 300, 350, 800)) << "the keyboard appears: its place is saved";
  // 800 - 300 - 350 = 150 puts the overlay's lower border on the keyboard's upper one.
  const auto lifted = lift.check(at, 300, 350, 800);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(*lifted, QPointF(100, 150)) << "just above the keyboard";
  const auto back = lift.check(*lifted, 0, 350, 800);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, QPointF(100, 400));
}

}  // namespace
}  // namespace session_test
