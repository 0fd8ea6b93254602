// The pointer over a terminal view against a real shell: drags reported in
// mode 1002 as SGR, tracking switched off mid-drag, a lost release, the wheel,
// and a selection that scrolls the view while the pointer is above it.
#include <gtest/gtest.h>

#include "features/terminal/tests/window_support.h"

namespace mouse_test {

using namespace terminal_test;
using namespace std::chrono_literals;

const QString kTab = QString(kPeer) + "_1";

class Pointer : public TabWindow {
 protected:
  void SetUp() override {
    TabWindow::SetUp();
    open();
    ASSERT_TRUE(opens(kTab));
  }
  app::desktop::TerminalView& v() const { return view(kTab); }
  app::models::VelmoranTerminal& t() const { return *model(kTab).terminal; }
  // The middle of a screen cell, counted from 0.
  QPointF at(int col, int row) const {
    return QPointF(v().padding().left() + col * v().cellWidth() + v().cellWidth() / 2.0,
                   v().padding().top() + row * v().cellHeight() + v().cellHeight() / 2.0);
  }
  void send(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) const {
    QMouseEvent e(type, pos, v().mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&v(), &e);
  }
  void press(QPointF p) const { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
  void drag(QPointF p) const { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
  void hover(QPointF p) const { send(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
  void release(QPointF p) const { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
  // Has the remote program switch modes, and waits until the output came.
  void modes(const char* printf, app::models::MouseTracking expected) const {
    type(kTab, QString("printf '") + printf + "'\n");
    ASSERT_TRUE(runner_test::spinUntil([&] { return t().mouseMode() == expected; }));
  }
  // Inputs sent since `from`, in order.
  static QStringList sentSince(size_t from) {
    QStringList out;
    const auto all = calls("session_send_terminal_input");
    for (size_t i = from; i < all.size(); ++i)
      out << QString::fromStdString(all[i]["data"].get<std::string>());
    return out;
  }
  static size_t sentCount() { return calls("session_send_terminal_input").size(); }
  static void settle() {
    runner_test::drain();
    app::testing::drainCore();
  }
};

TEST_F(Pointer, ADragInMode1002ReachesTheShellAsSgrReports) {
  modes("\\033[?1002h\\033[?1006h", app::models::MouseTracking::drag);
  settle();
  const size_t from = sentCount();
  press(at(4, 2));
  drag(at(5, 2));
  drag(at(5, 2) + QPointF(1, 0));
  release(at(5, 2));
  settle();
  EXPECT_EQ(sentSince(from), (QStringList{"\x1b[<0;5;3M", "\x1b[<32;6;3M", "\x1b[<32;6;3M", "\x1b[<0;6;3m"}))
      << "every move is reported, also within one cell";
  EXPECT_FALSE(model(kTab).terminalController->hasSelection());
  EXPECT_TRUE(
      runner_test::spinUntil([&] { return !model(kTab).terminalController->suspendedPointerInputs(); }));

  // The wheel is reported at the pointer's cell.
  const size_t wheelFrom = sentCount();
  wheel(&v(), 120, at(7, 1));
  settle();
  EXPECT_EQ(sentSince(wheelFrom), QStringList{"\x1b[<64;8;2M"});
}

TEST_F(Pointer, TrackingSwitchedOffMidDragReportsNoMoreAndNoRelease) {
  modes("\\033[?1002h\\033[?1006h", app::models::MouseTracking::drag);
  press(at(1, 1));
  settle();
  // The program's output, as it comes while the button is held (the shell itself
  // would read the report as typed text).
  t().write("\x1b[?1002l");
  ASSERT_EQ(t().mouseMode(), app::models::MouseTracking::none);
  const size_t from = sentCount();
  drag(at(3, 1));
  release(at(3, 1));
  settle();
  EXPECT_EQ(sentSince(from), QStringList{});
}

TEST_F(Pointer, AMoveWithoutTheButtonSendsTheLostRelease) {
  modes("\\033[?1002h\\033[?1006h", app::models::MouseTracking::drag);
  settle();
  const size_t from = sentCount();
  press(at(2, 0));
  hover(at(6, 0));
  settle();
  EXPECT_EQ(sentSince(from), (QStringList{"\x1b[<0;3;1M", "\x1b[<0;7;1m"}));
  EXPECT_TRUE(
      runner_test::spinUntil([&] { return !model(kTab).terminalController->suspendedPointerInputs(); }));
  hover(at(7, 0));
  settle();
  EXPECT_EQ(sentSince(from).size(), 2) << "the drag ended";
}

TEST_F(Pointer, ClicksInMode1000AreReportedAndStillSelect) {
  modes("\\033[?1000h\\033[?1006h", app::models::MouseTracking::pressRelease);
  settle();
  const size_t from = sentCount();
  press(at(0, 0));
  drag(at(4, 0));
  release(at(4, 0));
  settle();
  EXPECT_EQ(sentSince(from), (QStringList{"\x1b[<0;1;1M", "\x1b[<0;5;1m"}));
  EXPECT_TRUE(model(kTab).terminalController->hasSelection());
}

TEST_F(Pointer, ASelectionAboveTheViewScrollsItLineByLineToTheTop) {
  type(kTab, "seq 1 60\n");
  ASSERT_TRUE(showsText(t(), "\n60"));
  const int top = v().maxScrollOffset();
  ASSERT_GT(top, 3);
  press(at(2, 3));
  drag(QPointF(at(2, 0).x(), -5));
  EXPECT_EQ(v().scrollOffset(), 1) << "one line at once";
  window.clock->advance(50ms);
  EXPECT_EQ(v().scrollOffset(), 2);
  window.clock->advance(49ms);
  EXPECT_EQ(v().scrollOffset(), 2);
  for (int i = 0; i < top + 2; ++i) window.clock->advance(50ms);
  EXPECT_EQ(v().scrollOffset(), top);
  EXPECT_FALSE(v().autoScrolling()) << "stops at the top of the history";
  EXPECT_TRUE(model(kTab).terminalController->selectedText().contains("\n")) << "the selection follows";

  // Back inside the view nothing scrolls any more.
  release(at(2, 2));
  press(at(2, 3));
  drag(QPointF(at(2, 0).x(), -5));
  ASSERT_TRUE(v().autoScrolling() || v().scrollOffset() == top);
  drag(at(2, 2));
  EXPECT_FALSE(v().autoScrolling());
  release(at(2, 2));
}

}  // namespace mouse_test
