// The title-bar pieces of the connection manager and chat windows, in a window
// of the runner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QToolButton>
#include <vector>

#include "kit/widgets/title_bar_pieces.h"
#include "testing/runner_windows.h"

namespace {

using app::desktop::CustomAppBar;

class TitleBarPieces : public app_test::RunnerWindows {};

// Hands the event straight to the widget, so no real pointer is needed. The button argument is the
// one that changed, and held is the state afterwards: a move passes NoButton as the first, and a
// release leaves its button out of the second.
void send(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(to->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
  QApplication::sendEvent(to, &event);
}

TEST_F(TitleBarPieces, TheCloseButtonClosesItsWindowAsTheSystemWould) {
  app::WindowContext& main = mainWindow();
  QWidget window;
  bool closeAsked = false;
  struct Watch : QObject {
    bool* asked;
    explicit Watch(bool* a) : asked(a) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Close) *asked = true;
      // Returning false lets the event go on, so the window really closes and the filter merely
      // notes it.
      return false;
    }
  } watch(&closeAsked);
  window.installEventFilter(&watch);
  auto* row = new QHBoxLayout(&window);
  row->addWidget(app::desktop::appIcon());
  // The button is built with the main window's context but placed in another window, which tells
  // apart closing its own window and closing the context's.
  QToolButton* close = app::desktop::closeButton(main);
  row->addWidget(close);
  window.show();
  ASSERT_TRUE(window.isVisible());
  close->click();
  EXPECT_TRUE(closeAsked);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(host->frame(0)->isVisible()) << "only the window the button sits in";
}

TEST_F(TitleBarPieces, TheAppBarIsFiftySixHighAndReportsEachMoveOfADrag) {
  std::vector<QPoint> moves;
  CustomAppBar bar(new QLabel("Chat"), [&](QPoint delta) { moves.push_back(delta); });
  bar.resize(400, bar.sizeHint().height());
  bar.show();
  EXPECT_EQ(bar.sizeHint().height(), 56);
  const QPoint start = bar.mapToGlobal(QPoint(20, 20));
  // No button is down yet, so this move must not be reported.
  send(&bar, QEvent::MouseMove, start + QPoint(5, 5), Qt::NoButton, Qt::NoButton);
  send(&bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send(&bar, QEvent::MouseMove, start + QPoint(10, 3), Qt::NoButton, Qt::LeftButton);
  send(&bar, QEvent::MouseMove, start + QPoint(4, -2), Qt::NoButton, Qt::LeftButton);
  send(&bar, QEvent::MouseButtonRelease, start + QPoint(4, -2), Qt::LeftButton, Qt::NoButton);
  send(&bar, QEvent::MouseMove, start + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
  // Each report is the step since the previous position: (10,3) from the press point, then (4,-2)
  // minus (10,3), which is (-6,-5). The move after the release adds nothing.
  EXPECT_EQ(moves, (std::vector<QPoint>{{10, 3}, {-6, -5}}));
}

}  // namespace
