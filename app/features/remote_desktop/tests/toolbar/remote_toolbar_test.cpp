// The toolbar over a page: where it shows, the handle's click and drag, the
// drop preview, and its menus reaching the core.
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "testing/bridge_support.h"

namespace session_test {
namespace {

using namespace app::desktop::widgets;
using app::models::ToolbarEdge;
using app::models::ToolbarState;

// Tests call make() themselves, so that a test can first store the options its toolbar should
// start with. SetUp() clears what earlier use may have stored, since edge, collapse and visibility
// all come from options or from the docking cache.
class Toolbar : public SessionWidgets {
 protected:
  void SetUp() override {
    SessionWidgets::SetUp();
    for (const char* key :
         {"allow-multi-edge-toolbar-dock", "remote-menubar-drag-left", "remote-menubar-drag-right"})
      EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption(key, "")));
    // The core offers a toggle here, not a set. Calling it unconditionally would turn the option
    // on when it was off, so the current value is read first.
    for (const char* key : {"collapse_toolbar", "hide-toolbar"})
      if (bind().sessionGetToggleOptionSync(sid(), key)) {
        EXPECT_TRUE(runner_test::finished(bind().sessionToggleOption(sid(), key)));
      }
    for (const char* key : {"remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x"})
      EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), key, "")));
    // Dropped after the options are emptied, so that docking values cached earlier cannot outlive
    // them.
    window.ctx.container().remove<app::models::ToolbarDockingCache>();
  }
  void TearDown() override {
    // The toolbar was built on *state, so it goes first. Deleting is harmless when a test has
    // already deleted it or never called make(), because the QPointer is null then.
    delete toolbar;
    state.reset();
    SessionWidgets::TearDown();
  }
  // A caller that already has a toolbar must delete it first: the assignment to state destroys the
  // old ToolbarState, which the old toolbar was given. The method returns once the bar stands and
  // pending work has run.
  RemoteToolbar& make() {
    state = std::make_unique<ToolbarState>(window.ctx);
    toolbar = new RemoteToolbar(*session.ffi, *state, session.peerId, *dialogs, content.get());
    toolbar->inlineMenus = true;
    EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->isVisible() && toolbar->bar(); }));
    runner_test::drain();
    return *toolbar;
  }
  QWidget* item(const QString& name) { return toolbar->findChild<QWidget*>("toolbar_" + name); }
  // Null while there is no handle or no such item, which lets a wait condition call it before the
  // handle is built.
  QWidget* handleItem(const QString& name) {
    return toolbar->handle() ? toolbar->handle()->findChild<QWidget*>(name) : nullptr;
  }
  // The handle bar's items in their order.
  QStringList handleItems() {
    QStringList names;
    QLayout* line = toolbar->handle() ? toolbar->handle()->layout() : nullptr;
    // The layout's own order is what the user sees. Entries without a widget, such as spacers, are
    // skipped.
    for (int i = 0; line && i < line->count(); ++i)
      if (QWidget* w = line->itemAt(i)->widget()) names << w->objectName();
    return names;
  }
  // Two optionals are unwrapped: one for a wait that brought no answer, one for an option the core
  // does not have. Both read as an empty string, so a test cannot tell them from an option stored
  // empty.
  QString peerOption(const QString& key) {
    return runner_test::await(bind().sessionGetOption(sid(), key)).value_or(std::nullopt).value_or(QString());
  }

  std::unique_ptr<ToolbarState> state;
  QPointer<RemoteToolbar> toolbar;
};

TEST_F(Toolbar, ShowsCentredAtTheTopWithTheSessionsItemsInOrder) {
  make();
  const QRect r = toolbar->geometry();
  EXPECT_EQ(r.top(), 0);
  // One pixel of tolerance, because integer centres round when a width is even.
  EXPECT_NEAR(r.center().x(), content->width() / 2, 1);
  // The handle lies below a top toolbar.
  EXPECT_GT(toolbar->handle()->y(), toolbar->bar()->y());
  QStringList names;
  for (auto* b : toolbar->bar()->findChildren<QPushButton*>()) names << b->objectName();
  EXPECT_EQ(names, (QStringList{"toolbar_pin", "toolbar_monitor", "toolbar_control", "toolbar_display",
                                "toolbar_keyboard", "toolbar_chat", "toolbar_record", "toolbar_close"}));

  // Kept in its place when the page is resized.
  content->resize(700, 500);
  // 350 is half of the new width of 700.
  EXPECT_TRUE(runner_test::spinUntil([&] { return std::abs(toolbar->geometry().center().x() - 350) <= 1; }));
  EXPECT_TRUE(content->rect().contains(toolbar->geometry()));
}

TEST_F(Toolbar, TheHandleCollapsesTheBarAndItsGripMovesIt) {
  make();
  QTest::mouseClick(handleItem("toolbarCollapse"), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->bar() == nullptr; }));
  // Collapsing is also written to the session's toggle option, not just kept in the widget.
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(sid(), "collapse_toolbar"));
  QTest::mouseClick(handleItem("toolbarCollapse"), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->bar() != nullptr; }));

  // With multi-edge docking, a drag to the right edge shows the drop place there, then docks.
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-multi-edge-toolbar-dock", "Y")));
  // The docking option was changed after this toolbar was built, so a new one is made, with the
  // cache dropped in between. The assertion on multiEdgeDock confirms that the new toolbar read
  // it.
  delete toolbar;
  window.ctx.container().remove<app::models::ToolbarDockingCache>();
  make();
  ASSERT_TRUE(toolbar->model().multiEdgeDock);
  QWidget* handle = handleItem("toolbarDrag");
  const QPoint start = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  // Mouse events carry positions local to their widget, so the point 5 px inside the page's right
  // edge, at half its height, is mapped into the grip's coordinates.
  const QPoint target = handle->mapFrom(content.get(), QPoint(content->width() - 5, content->height() / 2));
  // A move made with a button held has NoButton as its own button and the left button among those
  // pressed.
  QMouseEvent move(QEvent::MouseMove, target, handle->mapToGlobal(target), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(handle, &move);
  runner_test::drain();
  // Before the release only the preview edge is checked; the docked edge is expected to follow the
  // release.
  EXPECT_EQ(toolbar->model().previewEdge.value(), ToolbarEdge::right);
  QWidget* preview = content->findChild<QWidget*>("toolbarPreview");
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->isVisible());
  // QRect::right() is x + width - 1, so a rectangle touching the edge ends at width - 1.
  EXPECT_EQ(preview->geometry().right(), content->width() - 1) << "at the right edge";
  QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
  EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->model().edge.value() == ToolbarEdge::right; }));
  // This uses the pointer found during the drag, so the preview is expected to be hidden, not
  // destroyed, at this point.
  EXPECT_FALSE(preview->isVisible());
  EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->geometry().right() == content->width() - 1; }));
  EXPECT_FALSE(state->collapse) << "a drag is no click";
  EXPECT_EQ(peerOption("remote-menubar-edge"), "right");
  // The handle lies left of a right toolbar.
  EXPECT_LT(toolbar->handle()->x(), toolbar->bar()->x());
}

TEST_F(Toolbar, TheHandleBarsItemsFollowCollapseDisplaysAndOptions) {
  const QStringList plain{"toolbarDrag", "toolbarFullscreen", "toolbarCollapse"};
  const QStringList cycling{"toolbarDrag", "toolbarMinMonitor", "toolbarFullscreen", "toolbarCollapse"};
  // The switcher needs four things at once: a collapsed bar, more than one display, and both
  // options at "Y". The first four rows each break one of them, in the order expanded, one
  // display, minimal option empty, main option empty. The last row meets them all and must stay
  // last, because the checks after the loop use its toolbar.
  const struct {
    bool collapsed;
    int displays;
    const char *mainOption, *minOption;
    QStringList items;
  } rows[] = {
      {false, 2, "Y", "Y", plain}, {true, 1, "Y", "Y", plain},   {true, 2, "Y", "", plain},
      {true, 2, "", "Y", plain},   {true, 2, "Y", "Y", cycling},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(runner_test::finished(
        bind().mainSetLocalOption("allow-monitor-switch-main-toolbar", row.mainOption)));
    EXPECT_TRUE(
        runner_test::finished(bind().mainSetLocalOption("allow-monitor-switch-min-toolbar", row.minOption)));
    delete toolbar;
    make();
    session.ffi->ffiModel->peerInfo->displaysCount = row.displays;
    state->collapse = row.collapsed;
    // For a collapsed row this waits until bar() is null, for the other until it exists. It also
    // waits for the handle's collapse item, which the checks below dereference.
    EXPECT_TRUE(runner_test::spinUntil(
        [&] { return (toolbar->bar() == nullptr) == row.collapsed && handleItem("toolbarCollapse"); }));
    runner_test::drain();
    EXPECT_EQ(handleItems(), row.items) << row.collapsed << row.displays << row.mainOption << row.minOption;
    EXPECT_EQ(handleItem("toolbarCollapse")->toolTip(), row.collapsed ? "Show Toolbar" : "Hide Toolbar");
  }

  // The switcher goes to the next display; full screen follows the window's state.
  QWidget* cycle = handleItem("toolbarMinMonitor");
  ASSERT_TRUE(cycle);
  // The tooltip counts from 1 while currentDisplay counts from 0: display 0 of 2 reads "1/2", and
  // the click leads to currentDisplay 1.
  EXPECT_EQ(cycle->toolTip(), "Switch display (1/2)");
  QTest::mouseClick(cycle, Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return session.ffi->ffiModel->peerInfo->currentDisplay == 1; }));
  std::vector<bool> asked;
  // The recorder takes the request and changes no window, so the test sets the global full-screen
  // state itself. The first click asks for true, and the second, made while that state is true,
  // asks for false.
  toolbar->setFullscreen = [&](bool on) { asked.push_back(on); };
  EXPECT_EQ(handleItem("toolbarFullscreen")->toolTip(), "Fullscreen");
  QTest::mouseClick(handleItem("toolbarFullscreen"), Qt::LeftButton);
  window.ctx.stateGlobal().fullscreen = true;
  EXPECT_TRUE(runner_test::spinUntil(
      [&] { return handleItem("toolbarFullscreen")->toolTip() == "Exit Fullscreen"; }));
  QTest::mouseClick(handleItem("toolbarFullscreen"), Qt::LeftButton);
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  window.ctx.stateGlobal().fullscreen = false;
}

TEST_F(Toolbar, MenusReachTheCore) {
  make();
  toolbar->openMenu("display");
  // The display menu reads from the core before it opens, so it is waited for; the control menu
  // below is expected as soon as openMenu() returns.
  EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; }));
  QPushButton* mute = nullptr;
  for (auto* b : toolbar->openedMenu()->findChildren<QPushButton*>("menuEntry"))
    if (b->text() == "Mute") mute = b;
  ASSERT_TRUE(mute);
  const bool before = bind().sessionGetToggleOptionSync(sid(), "disable-audio");
  QTest::mouseClick(mute, Qt::LeftButton);
  // Compared with the value before the click, so the test holds whichever way the option was set.
  EXPECT_TRUE(runner_test::spinUntil(
      [&] { return bind().sessionGetToggleOptionSync(sid(), "disable-audio") != before; }));

  toolbar->openMenu("control");
  ASSERT_TRUE(toolbar->openedMenu());
  QWidget* lock = nullptr;
  // The label carries the text, but its parent is the row that takes the click.
  for (auto* l : toolbar->openedMenu()->findChildren<QLabel*>("menuLabel"))
    if (l->text() == "Insert Lock") lock = l->parentWidget();
  ASSERT_TRUE(lock);
  QTest::mouseClick(lock, Qt::LeftButton);
  runner_test::drain();
  EXPECT_EQ(calls("session_lock_screen").size(), 1u);

  QTest::mouseClick(static_cast<QPushButton*>(item("pin")), Qt::LeftButton);
  EXPECT_TRUE(state->pin);
}

// The toolbar goes while its menu waits on a core that never answers: no frame
// of the toolbar is left, and no menu and no further call come of it.
TEST_F(Toolbar, GoneWhileItsMenuWaitsOnTheCoreItLeavesNothingBehind) {
  const auto before = window.ctx.scopes().watch();
  make();
  // Set after make(), so the toolbar itself was built with normal answers and just the menu's read
  // is left hanging.
  app::testing::configureCore({{"session_get_view_style", {{"posts", nlohmann::json::array()}}}});
  // The view style may have been read before, so the wait below looks for one call more than this.
  const auto asked = calls("session_get_view_style").size();
  toolbar->openMenu("display");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_get_view_style").size() > asked; }));
  const auto during = window.ctx.scopes().watch();
  // Shows that the menu's work really is pending; without it, the equality after the deletion
  // could hold with nothing tested.
  EXPECT_GT(during.framesLeft(), before.framesLeft());

  delete toolbar;
  state.reset();
  // Checked before the event loop runs again, so the frames must go with the toolbar itself and
  // not at some later turn. framesLeft() counts afresh on each call, which is why the same two
  // watches can differ above and agree here.
  EXPECT_EQ(during.framesLeft(), before.framesLeft()) << "a frame of the toolbar is left";
  EXPECT_EQ(window.ctx.scope().running(), 0);
  // Marks the end of the log, so that the loop below judges just the calls made after the toolbar
  // went.
  const auto logged = app::testing::coreCallLog().size();
  runner_test::drain();
  // The picture goes on; the toolbar asks nothing more.
  const auto log = app::testing::coreCallLog();
  for (std::size_t i = logged; i < log.size(); ++i) {
    // An entry without "op" gives an empty string, which then fails the check.
    const std::string op = log[i].value("op", "");
    EXPECT_TRUE(op == "session_get_rgba_size" || op == "session_next_rgba") << op;
  }
  EXPECT_EQ(content->findChild<app::common::PopupMenu*>(), nullptr);
}

}  // namespace
}  // namespace session_test
