// The floating window over a session page: where it shows, how a drag moves
// it, and how it keeps inside a window that shrinks or a soft keyboard covers.
#include <QMouseEvent>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/view/draggable.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using app::desktop::widgets::DragArea;
using app::desktop::widgets::Draggable;
using app::models::DraggablePositions;
using namespace std::chrono_literals;

// Places a floating window over a session page and checks where it ends up after loading a stored
// position, shrinking the window, dragging, and opening a soft keyboard. make() puts a Draggable
// of 250 by 350 on the page and keeps the drag area its builder creates, which drag() then feeds
// with mouse events. stored() reads the position back from the local option, which is written only
// after 500 ms have passed on the window's clock.
class Floating : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    top = std::make_unique<QWidget>();
    top->resize(1000, 800);
    // The page lies under the window's 28-pixel tab bar.
    page = new QWidget(top.get());
    page->setGeometry(0, 28, 1000, 772);
    top->show();
  }
  void TearDown() override {
    top.reset();
    standin_reset();
  }
  Draggable* make(app::models::DraggableKeyPosition& position, Draggable::Options options) {
    return new Draggable(
        position, {250, 350},
        [this](Draggable::OnDrag drag) {
          area = new DragArea(std::move(drag));
          return area;
        },
        std::move(options), page);
  }
  // A mouse drag on the window's drag area, by `delta` in one move.
  void drag(QPointF delta) {
    const QPointF from(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, from, area->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(area, &press);
    // As Qt reports a real drag, the move names no button of its own but has the left one held,
    // and the release names the left button with none held.
    QMouseEvent moved(QEvent::MouseMove, from + delta, area->mapToGlobal(from) + delta, Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &moved);
    QMouseEvent release(QEvent::MouseButtonRelease, from + delta, area->mapToGlobal(from) + delta,
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &release);
  }
  QString stored() { return window.ctx.bind().getLocalUiOption("draggablePositionChat"); }

  SessionWindow window;
  std::unique_ptr<QWidget> top;
  QWidget* page = nullptr;
  DragArea* area = nullptr;
};

TEST_F(Floating, KeptInsideAsTheWindowShrinksAndMovedByADragUpToItsBorders) {
  // Written before load(), which reads it. The window does not fit at 900,700, so the place has to
  // be corrected when it is first laid out.
  ASSERT_TRUE(runner_test::finished(window.ctx.bind().setLocalUiOption("draggablePositionChat", "900,700")));
  DraggablePositions& positions = DraggablePositions::of(window.ctx);
  positions.load();
  QList<QPointF> told;
  Draggable* chat =
      make(positions.chat,
           {.checkKeyboard = true, .checkScreenSize = true, .onMoved = [&](QPointF p) { told << p; }});
  // 1000 - 250 across; 800 - 28 - 350 down.
  EXPECT_EQ(chat->pos(), QPoint(750, 422));
  EXPECT_TRUE(chat->isVisible());
  window.clock->advance(500ms);
  runner_test::drain();
  // The corrected place replaces the stored one, although nobody dragged the window.
  EXPECT_EQ(stored(), "750.0,422.0");

  top->resize(600, 500);
  page->resize(600, 472);
  // 600 - 250 across and 472 - 350 down, from the page's new size.
  EXPECT_EQ(chat->pos(), QPoint(350, 122));

  // Each drag starts where the one before it ended. The third asks for 1020 across and stops at
  // 350; the fourth asks for 1030 down and stops at 150, which is 500 - 350.
  const struct {
    QPointF delta;
    QPoint at;
  } drags[] = {
      {{-500, -500}, {0, 0}},
      {{20, 30}, {20, 30}},
      {{1000, 0}, {350, 30}},
      {{0, 1000}, {350, 150}},
  };
  for (const auto& d : drags) {
    drag(d.delta);
    EXPECT_EQ(chat->pos(), d.at) << d.delta.x() << "," << d.delta.y();
  }
  // One report for each drag: the corrections after the load and the resize do not go to onMoved.
  ASSERT_EQ(told.size(), 4);
  EXPECT_EQ(told.back(), QPointF(350, 150));
  // Stored once the drag rests.
  window.clock->advance(500ms);
  runner_test::drain();
  EXPECT_EQ(stored(), "350.0,150.0");
}

TEST_F(Floating, RisesAboveASoftKeyboardAndGoesBackWhenItCloses) {
  app::models::DraggableKeyPosition position(window.ctx, "draggablePositionChat");
  position.update({100, 400});
  double keyboard = 0;
  Draggable* chat = make(position, {.checkKeyboard = true});
  chat->keyboardInset = [&] { return keyboard; };
  chat->relayout();
  EXPECT_EQ(chat->pos(), QPoint(100, 400));
  keyboard = 300;
  chat->relayout();  // the keyboard appears
  chat->relayout();  // and covers the window: 800 - (300 + 350)
  EXPECT_EQ(chat->pos(), QPoint(100, 150));
  // The place held before the keyboard came, 100,400, has to return, so the rise to 150 must not
  // overwrite it.
  keyboard = 0;
  chat->relayout();
  EXPECT_EQ(chat->pos(), QPoint(100, 400));
}

}  // namespace
}  // namespace session_test
