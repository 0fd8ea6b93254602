// The resolution submenu and the window fitting of the display menu: the
// entries by display kind, scale, local screen and remembered choice; a choice
// reaching the computer and the session; the refit after it; and the fitted
// frame by screen, chrome and full screen.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "features/remote_desktop/model/resolution_menu.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/display_menu.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/screen_adjustor.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::desktop::widgets;
using app::models::Display;
using app::models::Resolution;
using app::models::ResolutionFacts;

// An original size of 0x0 makes the display a virtual one in the tests below.
Display display(int w, int h, int ow, int oh, double scale = 1) {
  Display d;
  d.width = w;
  d.height = h;
  d.originalWidth = ow;
  d.originalHeight = oh;
  d.scale = scale;
  return d;
}

// The submenu as rows: "original 1920x1080", "fit 2560x1440", "custom",
// "--", then the radios, "(o)" before the selected one.
QStringList rows(const app::models::ResolutionMenu& m) {
  // A hidden submenu gives the single row "none", so that it differs from one shown without
  // entries.
  if (!m.shown) return {"none"};
  QStringList out;
  // Both are needed: the flag says whether the item is shown, and the size has to exist before it
  // is dereferenced.
  if (m.original && m.showOriginal) out << "original " + app::models::resolutionText(*m.original);
  if (m.showFitLocal) out << "fit " + app::models::resolutionText(m.local);
  // The custom entry and the radios share one group value, so the mark falls on "custom" or on the
  // radio whose text equals it.
  if (m.custom) out << QString(m.groupValue == "custom" ? "(o) " : "") + "custom";
  if (m.divider) out << "--";
  for (const Resolution& r : m.radios) {
    const QString v = app::models::resolutionText(r);
    out << (v == m.groupValue ? "(o) " + v : v);
  }
  return out;
}

// Each row feeds one set of facts to resolutionMenu() and compares the whole list, so an extra or
// misplaced entry fails as well as a missing one.
TEST(ResolutionMenu, EntriesByDisplayScaleLocalScreenAndChoice) {
  const QList<Resolution> two{{1920, 1080}, {1280, 720}};
  // Facts a row leaves out keep their defaults, so a row names what matters to it. Designated
  // initialisers have to follow the order in which ResolutionFacts declares its members.
  const struct Row {
    const char* name;
    ResolutionFacts facts;
    // With 1280x720 now and 1920x1080 originally, the original is offered and differs, so its item
    // comes first and the radio 1280x720 is marked. With 3840x2160 at scale 2 the division gives
    // 1920x1080, which equals the original, so there is no such item. For a virtual display the
    // local size is offered even though the peer lists no sizes; for a physical one it must be in
    // the list and differ from the current size.
    QStringList expected;
  } table[] = {
      {"one supported size on a physical display: no submenu",
       {.keyboard = true,
        .supported = {{1920, 1080}},
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080)},
       {"none"}},
      {"no keyboard: no submenu",
       {.keyboard = false,
        .supported = two,
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080)},
       {"none"}},
      {"all displays shown: no submenu",
       {.keyboard = true, .currentDisplay = -1, .supported = two, .rect = QRectF(0, 0, 3840, 1080)},
       {"none"}},
      {"at its original size",
       {.keyboard = true,
        .supported = two,
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080)},
       {"(o) 1920x1080", "1280x720"}},
      {"changed: back to the original",
       {.keyboard = true,
        .supported = two,
        .display = display(1280, 720, 1920, 1080),
        .rect = QRectF(0, 0, 1280, 720)},
       {"original 1920x1080", "--", "1920x1080", "(o) 1280x720"}},
      {"an original size the peer does not offer has no item",
       {.keyboard = true,
        .supported = two,
        .display = display(1280, 720, 2560, 1440),
        .rect = QRectF(0, 0, 1280, 720)},
       {"--", "1920x1080", "(o) 1280x720"}},
      {"3840x2160 at scale 2 counts as 1920x1080",
       {.keyboard = true,
        .supported = two,
        .display = display(3840, 2160, 1920, 1080, 2),
        .rect = QRectF(0, 0, 3840, 2160),
        .scale = 2},
       {"(o) 1920x1080", "1280x720"}},
      {"the local screen among the sizes: fit local",
       {.keyboard = true,
        .supported = two,
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080),
        .local = Resolution{1280, 720}},
       {"fit 1280x720", "--", "(o) 1920x1080", "1280x720"}},
      {"the display has the local size already",
       {.keyboard = true,
        .supported = two,
        .display = display(1280, 720, 1280, 720),
        .rect = QRectF(0, 0, 1280, 720),
        .local = Resolution{1280, 720}},
       {"1920x1080", "(o) 1280x720"}},
      {"a local size the peer does not offer",
       {.keyboard = true,
        .supported = two,
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080),
        .local = Resolution{2560, 1600}},
       {"(o) 1920x1080", "1280x720"}},
      {"a virtual display with no sizes: custom and fit local",
       {.keyboard = true,
        .display = display(1920, 1080, 0, 0),
        .rect = QRectF(0, 0, 1920, 1080),
        .local = Resolution{2560, 1600}},
       {"fit 2560x1600", "custom", "--"}},
      {"a remembered custom choice stays selected",
       {.keyboard = true,
        .supported = two,
        .display = display(1920, 1080, 0, 0),
        .rect = QRectF(0, 0, 1920, 1080),
        .remembered = QString("custom")},
       {"(o) custom", "--", "1920x1080", "1280x720"}},
      {"any other remembered value gives way to the current size",
       {.keyboard = true,
        .supported = two,
        .display = display(1920, 1080, 1920, 1080),
        .rect = QRectF(0, 0, 1920, 1080),
        .remembered = QString("1280x720")},
       {"(o) 1920x1080", "1280x720"}},
  };
  for (const Row& r : table) EXPECT_EQ(rows(app::models::resolutionMenu(r.facts)), r.expected) << r.name;
}

TEST(ResolutionMenu, ChoicesFieldsAndTheLocalDisplayText) {
  using app::models::chosenResolution;
  // A radio's value is itself the size, and the two text fields are ignored; for "custom" the
  // fields give the size.
  EXPECT_EQ(chosenResolution("1280x720", "", ""), (Resolution{1280, 720}));
  EXPECT_EQ(chosenResolution("custom", "800", "600"), (Resolution{800, 600}));
  // One empty field is enough to give no size at all.
  EXPECT_EQ(chosenResolution("custom", "", "600"), std::nullopt);
  // The separator is a lower-case "x", and exactly two parts are accepted, as the next check
  // shows.
  EXPECT_EQ(chosenResolution("1280X720", "", ""), std::nullopt);
  EXPECT_EQ(chosenResolution("1x2x3", "", ""), std::nullopt);

  // Digits are kept and everything else dropped, up to four characters: "1a2b" becomes "12" and
  // "12345" becomes "1234". Leading zeros stay, as the text is not turned into a number here.
  const struct {
    const char *typed, *kept;
  } fields[] = {{"12345", "1234"}, {"abc", ""}, {"1a2b", "12"}, {"0800", "0800"}};
  for (const auto& f : fields) EXPECT_EQ(app::models::customFieldText(f.typed), f.kept) << f.typed;

  using app::models::parseMainDisplay;
  // The scale in the answer is not applied: the result is 2560x1440, not 1280x720.
  EXPECT_EQ(parseMainDisplay(R"({"w":2560,"h":1440,"scale":2})"), (Resolution{2560, 1440}));
  EXPECT_EQ(parseMainDisplay(""), std::nullopt);
  // A missing height, a width given as a string and text that is not JSON are all refused as a
  // whole; no half-filled size comes back.
  EXPECT_EQ(parseMainDisplay(R"({"w":2560})"), std::nullopt);
  EXPECT_EQ(parseMainDisplay(R"({"w":"2560","h":1440})"), std::nullopt);
  EXPECT_EQ(parseMainDisplay("not json"), std::nullopt);
}

// A window 1200x800 at (100, 100) on a 2560x1440 screen whose visible part
// starts under a 25-high menu bar; the remote display 1920x1080 at scale 0.5.
struct FakeWindow {
  QSizeF view{1200, 800};
  // The frame has the same size as the view, so this window has no decoration around its content.
  QRectF frame{100, 100, 1200, 800};
  AdjustScreen screen{QRectF(0, 0, 2560, 1440), QRectF(0, 25, 2560, 1415), 2};
  bool maximized = false, fullscreen = false;
  // Left invalid, this plays a host that gives no work area.
  QVariant workArea;
  int tabs = 1;
  // The display size, its scale, and the 2 and 30 that the chrome adds to width and height: 1920 x
  // 0.5 + 2 = 962 and 1080 x 0.5 + 30 = 570.
  AdjustPlatform::Canvas canvas{1920, 1080, 0.5, 2, 30};
  // The frames asked for, in order, so a test can check how often and when the window was moved.
  std::vector<QRectF> set;

  // The callbacks capture this and read the fields when called. A test can therefore change a
  // field between two calls and the adjustor sees the new value, but the FakeWindow must stay
  // where it is and outlive the platform's user.
  AdjustPlatform platform() {
    AdjustPlatform p;
    p.viewSize = [this] { return std::optional<QSizeF>(view); };
    p.screen = [this] { return std::optional<AdjustScreen>(screen); };
    p.frame = [this] { return std::optional<QRectF>(frame); };
    // The frame is also taken over, so a later fit starts from where the last one left the window.
    p.setFrame = [this](const QRectF& r) {
      set.push_back(r);
      frame = r;
      return true;
    };
    p.isMaximized = [this] { return std::optional<bool>(maximized); };
    p.isFullscreen = [this] { return fullscreen; };
    p.workArea = [this]() -> QCoro::Task<QVariant> { co_return workArea; };
    p.remoteCount = [this] { return tabs; };
    p.canvas = [this] { return canvas; };
    return p;
  }
};

TEST(ScreenAdjustor, FittedFrameByScreenAndChrome) {
  // Wanted window size for this canvas: 960 + 2 by 540 + 30, so 962x570.
  const AdjustPlatform::Canvas hiDpi{1920, 1080, 0.5, 2, 30};
  const QRectF usable(0, 25, 2560, 1415);
  // The first frame has its centre at (700, 500), so the new corner is 700 - 481 = 219 and 500 -
  // 285 = 215. In the second the centre is at x 2600, which would end at 3081, so the left edge is
  // pulled back to 2560 - 962. In the third the top would be 200 - 285 = -85 and is moved down to
  // 25. The fourth comes to 269 + 30 = 299 high. The fifth fits in width with 1922, but 1440 + 30
  // = 1470 exceeds the usable 1415.
  const struct Row {
    const char* name;
    QRectF frame;
    AdjustPlatform::Canvas canvas;
    std::optional<QRectF> expected;
  } table[] = {
      {"shrunk around its centre", QRectF(100, 100, 1200, 800), hiDpi, QRectF(219, 215, 962, 570)},
      {"kept inside the right edge", QRectF(2000, 100, 1200, 800), hiDpi, QRectF(2560 - 962, 215, 962, 570)},
      {"kept under the menu bar", QRectF(100, -200, 1200, 800), hiDpi, QRectF(219, 25, 962, 570)},
      {"299 high is too small", QRectF(100, 100, 1200, 800), {800, 269, 1, 2, 30}, std::nullopt},
      {"larger than the usable area", QRectF(100, 100, 1200, 800), {1920, 1440, 1, 2, 30}, std::nullopt},
  };
  for (const Row& r : table)
    EXPECT_EQ(adjustedWindowFrame(r.frame.size(), r.frame, r.canvas, usable), r.expected) << r.name;
  // A decoration the window does not have (its frame smaller than its view) gives nothing.
  EXPECT_EQ(adjustedWindowFrame(QSizeF(1200, 801), QRectF(100, 100, 1200, 800), hiDpi, usable), std::nullopt);
}

using ScreenAdjustorSession = SessionWidgets;

TEST_F(ScreenAdjustorSession, OfferedInOriginalViewWithOneTabAndFitsFromFullScreen) {
  // Declared before the adjustor, whose callbacks point into it.
  FakeWindow w;
  int exits = 0;
  ScreenAdjustor adjustor(
      *session.ffi, content.get(), [&] { ++exits; }, w.platform());
  // A check that does not finish counts as no.
  auto can = [&] { return runner_test::await(adjustor.isWindowCanBeAdjusted()).value_or(false); };
  EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "adaptive")));
  EXPECT_FALSE(can());
  EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "original")));
  EXPECT_TRUE(can());
  w.tabs = 2;
  EXPECT_FALSE(can());
  w.tabs = 1;

  // In full screen the host tells the work area it will have; without an answer nothing is offered.
  w.fullscreen = true;
  EXPECT_FALSE(can());
  // Width and height of the work area; the wanted 962x570 fits in it, while the 500 high area
  // below is 70 too low.
  w.workArea = QVariantList{2560.0, 1415.0};
  EXPECT_TRUE(can());
  w.workArea = QVariantList{2560.0, 500.0};
  EXPECT_FALSE(can()) << "the window would not fit the work area";

  // Fitting leaves full screen first, waits for it, then sets the frame.
  window.ctx.stateGlobal().maximized = true;
  w.canvas = {1920, 1080, 0.5, 0, 0};  // no chrome while in full screen
  w.fullscreen = true;
  // In full screen the visible part is the whole screen, with no menu bar cut off.
  w.screen.visibleFrame = QRectF(0, 0, 2560, 1440);
  // The task is kept, not awaited, because it stops to wait for the window. Draining runs it as
  // far as that wait, so the exit has been asked for but no frame set.
  auto fit = adjustor.doAdjustWindow();
  runner_test::drain();
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(w.set.empty()) << "not before the window left full screen";
  // The window's values change before the clock moves. The fit has to read them after its wait:
  // with the full-screen values, which have no chrome, it would set 960x540.
  w.fullscreen = false;
  w.canvas = {1920, 1080, 0.5, 2, 30};
  w.screen.visibleFrame = QRectF(0, 25, 2560, 1415);
  // The test's clock stands still until it is advanced, so the fit's wait ends here and not by
  // real time.
  window.clock->advance(std::chrono::milliseconds(700));
  EXPECT_TRUE(runner_test::finished(std::move(fit)));
  ASSERT_EQ(w.set.size(), 1u);
  // The same result as the plain shrinking case above, since the frame's centre is again (700,
  // 500).
  EXPECT_EQ(w.set[0], QRectF(219, 215, 962, 570));
  // Set to true before the fit, so this shows that fitting clears it.
  EXPECT_FALSE(window.ctx.stateGlobal().maximized);
}

// The toolbar's display menu against the computer of the default fixture:
// two displays, the first 1920x1080, offered at 1920x1080 and 1280x720.
class ResolutionSubmenu : public SessionWidgets {
 protected:
  void TearDown() override {
    // The toolbar was built on *state and has to go before it.
    delete toolbar;
    state.reset();
    SessionWidgets::TearDown();
  }
  RemoteToolbar& make() {
    state = std::make_unique<app::models::ToolbarState>(window.ctx);
    toolbar = new RemoteToolbar(*session.ffi, *state, session.peerId, *dialogs, content.get());
    // The menus then appear as widgets under content, which is where openResolutions() looks for
    // them.
    toolbar->inlineMenus = true;
    EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->isVisible() && toolbar->bar(); }));
    runner_test::drain();
    return *toolbar;
  }
  // A row without a "menuLabel" gives an empty text, and texts() skips it; that is why dividers do
  // not show up in the expected lists.
  static QString text(QWidget* row) {
    auto* label = row->findChild<QLabel*>("menuLabel");
    QString t = label ? label->text() : QString();
    if (row->property("selected").toBool()) t = "(o) " + t;
    return t;
  }
  // Direct children are the menu's rows; a deeper search would also list the widgets inside them.
  // A null menu gives "no menu", so that a failed opening can be read in the message.
  static QStringList texts(app::common::PopupMenu* menu) {
    QStringList out;
    if (!menu) return {"no menu"};
    for (QWidget* w : menu->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!text(w).isEmpty()) out << text(w);
    return out;
  }
  // Matches a row with or without the selection mark, so a caller need not know which entry is
  // selected. A null menu gives null.
  static QWidget* rowOf(app::common::PopupMenu* menu, const QString& wanted) {
    if (menu)
      for (QWidget* w : menu->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (text(w) == wanted || text(w) == "(o) " + wanted) return w;
    return nullptr;
  }
  // Opens the display menu and its "Resolution" submenu; answers the submenu.
  app::common::PopupMenu* openResolutions() {
    toolbar->openMenu("display");
    // Every step that fails answers null instead of failing the test, so callers assert on the
    // result.
    if (!runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; })) return nullptr;
    QWidget* row = rowOf(toolbar->openedMenu(), "Resolution");
    if (!row) return nullptr;
    // The display menu is itself a popup under content, so the submenu is recognised as the one
    // that was not there before the click.
    const auto before = content->findChildren<app::common::PopupMenu*>();
    QTest::mouseClick(row->findChild<QPushButton*>("submenuOpener"), Qt::LeftButton);
    for (auto* m : content->findChildren<app::common::PopupMenu*>())
      if (!before.contains(m)) return m;
    return nullptr;
  }
  void press(app::common::PopupMenu* menu, const QString& row) {
    QWidget* w = rowOf(menu, row);
    // An assertion in a helper leaves just the helper; the test goes on, marked as failed. The
    // message lists the rows that were there.
    ASSERT_TRUE(w) << row.toStdString() << " in " << texts(menu).join(", ").toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
    runner_test::drain();
  }
  // A copy of the display as it is now, so it has to be called again to see a change. A current
  // display must exist, because the pointer is dereferenced unchecked.
  const Display current() { return *session.ffi->ffiModel->peerInfo->tryGetDisplay(); }

  std::unique_ptr<app::models::ToolbarState> state;
  QPointer<RemoteToolbar> toolbar;
};

TEST_F(ResolutionSubmenu, AChoiceReachesTheComputerAndTheSession) {
  // Configured before the toolbar is made. The local screen of 1280x720 is among the offered sizes
  // and differs from the display's, which brings up the "Fit the local resolution" entry.
  ASSERT_TRUE(standin_configure(
      json({{"answers", {{"main_get_main_display", {{"value", R"({"w":1280,"h":720})"}}}}}}).dump().c_str()));
  make();
  app::common::PopupMenu* sub = openResolutions();
  ASSERT_TRUE(sub);
  EXPECT_EQ(texts(sub), (QStringList{"Fit the local resolution 1280x720", "(o) 1920x1080", "1280x720"}));

  // The size the display has sends nothing.
  press(sub, "1920x1080");
  EXPECT_TRUE(calls("session_change_resolution").empty());

  // The submenu is opened anew for each choice, so its entries are built from the present size.
  press(openResolutions(), "1280x720");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_change_resolution").size() == 1; }));
  const json call = calls("session_change_resolution").back();
  EXPECT_EQ(call["display"], 0);
  EXPECT_EQ(call["width"], 1280);
  EXPECT_EQ(call["height"], 720);
  // The call just asks; the display's size changes when the computer's answer comes back through
  // the session.
  ASSERT_TRUE(runner_test::spinUntil([&] { return current().width == 1280; }));
  // The choice is remembered per computer and display, here display 0.
  EXPECT_EQ(window.ctx.stateGlobal().getLastResolutionGroupValue(session.peerId, 0), "1280x720");
  EXPECT_TRUE(runner_test::spinUntil([&] { return session.ffi->ffiModel->rect()->width() == 1280; }));
  // Back at the original through its own item; the local size is now the display's.
  sub = openResolutions();
  // The fit entry is gone because the display now has the local size, and the original entry is
  // there because it has left 1920x1080.
  EXPECT_EQ(texts(sub), (QStringList{"Original resolution 1920x1080", "1920x1080", "(o) 1280x720"}));
  press(sub, "Original resolution 1920x1080");
  ASSERT_TRUE(runner_test::spinUntil([&] { return current().width == 1920; }));
  EXPECT_EQ(calls("session_change_resolution").back()["width"], 1920);

  // Without the keyboard there is no submenu.
  session.event({{"name", "permission"}, {"keyboard", "false"}});
  toolbar->openMenu("display");
  ASSERT_TRUE(runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; }));
  // Pending work runs first, so an entry that arrives late would still be caught by the check for
  // its absence.
  runner_test::drain();
  EXPECT_FALSE(rowOf(toolbar->openedMenu(), "Resolution"));
}

TEST_F(ResolutionSubmenu, ARefitFollowsAChangeOutsideFullScreenAndMaximised) {
  EXPECT_TRUE(runner_test::finished(bind().sessionSetViewStyle(sid(), "original")));
  FakeWindow w;
  auto adjustor = std::make_shared<ScreenAdjustor>(
      *session.ffi, content.get(), [] {}, w.platform());
  // Opens the submenu from a menu of its own, without a toolbar, picks the size and returns once
  // the display has it. The refit delay then still lies ahead, as the clock has not been moved.
  auto choose = [&](int width, int height) {
    const size_t before = calls("session_change_resolution").size();
    auto sub = resolutionsSubmenu(*session.ffi, session.peerId, {}, adjustor);
    ASSERT_TRUE(sub);
    auto* menu = new app::common::PopupMenu(window.ctx, {sub}, app::common::kPageMenu, content.get());
    menu->show();
    // Taken after the menu is shown, so the one new popup after the click is the submenu.
    const auto popups = content->findChildren<app::common::PopupMenu*>();
    QTest::mouseClick(menu->findChild<QPushButton*>("submenuOpener"), Qt::LeftButton);
    app::common::PopupMenu* opened = nullptr;
    for (auto* m : content->findChildren<app::common::PopupMenu*>())
      if (!popups.contains(m)) opened = m;
    press(opened, QStringLiteral("%1x%2").arg(width).arg(height));
    // The menu is deleted before the 3 s are over, so the refit must not depend on it.
    delete menu;
    ASSERT_TRUE(
        runner_test::spinUntil([&] { return calls("session_change_resolution").size() == before + 1; }));
    ASSERT_TRUE(runner_test::spinUntil([&] { return current().width == width; }));
    runner_test::drain();
  };
  // The sizes alternate because choosing the size a display already has sends nothing, and
  // choose() would wait in vain for its call.
  const struct Row {
    const char* name;
    bool fullscreen, maximized;
    int width, height;
    bool fits;
  } rows[] = {{"a plain window", false, false, 1280, 720, true},
              {"full screen", true, false, 1920, 1080, false},
              {"maximised", false, true, 1280, 720, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Full screen is set in the global state and maximised in the fake window, the two places from
    // which the refit is expected to learn them.
    window.ctx.stateGlobal().fullscreen = r.fullscreen;
    w.maximized = r.maximized;
    // The canvas follows the chosen size, and a fitted frame would exist in every row: 1280 x 0.5
    // + 2 = 642 by 720 x 0.5 + 30 = 390, or 962x570 for the larger one. In the last two rows it is
    // thus the window's state alone that prevents the refit.
    w.canvas.displayWidth = r.width;
    w.canvas.displayHeight = r.height;
    w.set.clear();
    choose(r.width, r.height);
    // 2999 ms and then 1 ms more test both sides of the 3 s limit.
    window.clock->advance(std::chrono::milliseconds(2999));
    runner_test::drain();
    EXPECT_TRUE(w.set.empty()) << "not before 3 s";
    // The check reads the view style first; its outcome follows the answer.
    const size_t reads = calls("session_get_view_style").size();
    window.clock->advance(std::chrono::milliseconds(1));
    // Also awaited where no refit is expected: without a sign that the check has begun, an empty
    // list would prove nothing.
    ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_get_view_style").size() > reads; }));
    if (r.fits) {
      EXPECT_TRUE(runner_test::spinUntil([&] { return !w.set.empty(); }));
    }
    runner_test::drain();
    EXPECT_EQ(w.set.size(), r.fits ? 1u : 0u);
  }
  window.ctx.stateGlobal().fullscreen = false;
}

TEST_F(ResolutionSubmenu, ACustomSizeOfAVirtualDisplayIsTypedAndRemembered) {
  make();
  // The computer's first display reported as virtual (original 0x0).
  json displays = json::array({{{"x", 0},
                                {"y", 0},
                                {"width", 1920},
                                {"height", 1080},
                                {"original_width", 0},
                                {"original_height", 0}}});
  // The display list travels as JSON text inside the event. The empty resolutions leave no radios,
  // so the custom entry is the one row with a label.
  session.event({{"name", "peer_info"},
                 {"version", "1.3.8"},
                 {"username", "u"},
                 {"hostname", "h"},
                 {"platform", "Windows"},
                 {"current_display", "0"},
                 {"displays", displays.dump()},
                 {"features", "{}"},
                 {"resolutions", "[]"},
                 {"platform_additions", "{}"}});
  app::common::PopupMenu* sub = openResolutions();
  ASSERT_TRUE(sub);
  EXPECT_EQ(texts(sub), QStringList{"Custom resolution "});
  auto* width = sub->findChild<QLineEdit*>("customResolutionWidth");
  auto* height = sub->findChild<QLineEdit*>("customResolutionHeight");
  ASSERT_TRUE(width && height);
  // The fields start with the display's current size.
  EXPECT_EQ(width->text(), "1920");
  EXPECT_EQ(height->text(), "1080");
  width->clear();
  // Typed key by key, so the field's own filtering is tested and not just customFieldText().
  QTest::keyClicks(width, "12345");
  EXPECT_EQ(width->text(), "1234");
  height->clear();
  QTest::keyClicks(height, "x");
  EXPECT_EQ(height->text(), "");
  // An empty field sends nothing, but the choice is remembered.
  press(sub, "Custom resolution ");
  EXPECT_TRUE(calls("session_change_resolution").empty());
  EXPECT_EQ(window.ctx.stateGlobal().getLastResolutionGroupValue(session.peerId, 0), "custom");
  sub = openResolutions();
  EXPECT_EQ(texts(sub), QStringList{"(o) Custom resolution "});
  // The field comes prefilled with 1080; without emptying it, the typed digits would be added to
  // that text.
  sub->findChild<QLineEdit*>("customResolutionHeight")->setText("");
  QTest::keyClicks(sub->findChild<QLineEdit*>("customResolutionHeight"), "768");
  // An empty string presses no key, so the width keeps its prefilled 1920 and the size sent is
  // 1920x768.
  QTest::keyClicks(sub->findChild<QLineEdit*>("customResolutionWidth"), "");
  press(sub, "Custom resolution ");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_change_resolution").size() == 1; }));
  EXPECT_EQ(calls("session_change_resolution").back()["width"], 1920);
  EXPECT_EQ(calls("session_change_resolution").back()["height"], 768);
}

}  // namespace
}  // namespace session_test
