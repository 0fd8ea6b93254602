// The session toolbar on a real display: one click on its close button ends
// the session, and the toolbar collapses by itself only when the pointer has
// rested on the picture, not after a tab closed or the window changed size.
#include "features/remote_desktop/view/remote_image_view.h"
#include "shell/tests/display/display_windows.h"

namespace {

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new runner_test::XDisplayEnvironment);

using runner_test::spinUntil;
using std::chrono::seconds;

const QString kA = QStringLiteral("200000011");
const QString kB = QStringLiteral("200000012");

class DisplayToolbar : public app_test::DisplayWindows {
 protected:
  void SetUp() override {
    clock = std::make_shared<app::models::FakeClock>();
    useFixture({kA, kB});
    main = &mainWindow();
  }
  // The toolbar's close button on the shown page, when the bar is expanded.
  QWidget* closeButton(const QString& peer) {
    auto* p = page(id, peer);
    auto* b = p ? p->findChild<QWidget*>(QStringLiteral("toolbar_close")) : nullptr;
    return b && b->isVisible() ? b : nullptr;
  }
  bool expanded(const QString& peer) { return closeButton(peer) != nullptr; }
  // Lets the auto-collapse wait run out.
  void restFor(seconds time) {
    runner_test::drain();
    clock->advance(time);
    runner_test::drain();
  }

  app::WindowContext* main = nullptr;
  int id = -1;
};

TEST_F(DisplayToolbar, OneClickClosesAndTheToolbarStaysOpenUntilThePointerRestsOnThePicture) {
  id = connect(*main, kA);
  ASSERT_EQ(connect(*main, kB), id);
  ASSERT_TRUE(live(page(id, kA)));
  ASSERT_TRUE(live(page(id, kB)));
  showWindow(id);
  ASSERT_TRUE(spinUntil([&] { return expanded(kB); }));

  // One click on B's close button ends B; A shows under the pointer.
  ASSERT_TRUE(click(closeButton(kB)));
  ASSERT_TRUE(settle([&] { return keysOf(id) == QStringList{kA}; })) << "the first click ends the session";
  ASSERT_TRUE(spinUntil([&] { return expanded(kA); }));
  restFor(seconds(6));
  EXPECT_TRUE(expanded(kA)) << "the pointer never rested on A's picture";

  // The window changes size under a pointer on the toolbar.
  host->frame(id)->resize(host->frame(id)->size() + QSize(60, 40));
  ASSERT_TRUE(spinUntil([&] { return expanded(kA); }));
  restFor(seconds(6));
  EXPECT_TRUE(expanded(kA)) << "a resize is no rest on the picture";

  // On the picture, it collapses once the wait has run out.
  auto* view = page(id, kA)->view();
  input.moveTo(view->mapToGlobal(QPoint(view->width() / 2, view->height() - 20)));
  ASSERT_TRUE(spinUntil([&] { return view->underMouse(); }));
  // The pointer's arrival may reach the toolbar only after a rest has begun,
  // so let the wait run out again until the bar gives way.
  EXPECT_TRUE(spinUntil([&] {
    restFor(seconds(6));
    return !expanded(kA);
  }));
}

}  // namespace
