// Windows as the UI program meets them through its port: started on their own
// turn, called only through queued messages, and gone cleanly when closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>

#include "support/qt_app.h"
#include "window_host.h"

namespace {

using namespace runner;
using runner_test::await;
using runner_test::spinUntil;

// Drives a window host on a live Qt event loop and looks at it from both sides, through the ports
// its windows use and through the frames it owns. The fixture's start callback records each
// window's port, arguments and a weak reference to its state in one map keyed by window id, and
// the tests look windows up there. Programs start and calls arrive on later turns, so a test
// creates a window, spins until it is recorded, and then calls or closes it. Window 0 is the main
// window, and created ones count up from 1.
struct Started {
  WindowPort* port = nullptr;
  QStringList args;
  // Weak, so that this record does not keep the state alive: once it expires, the host has let go
  // of the window's state.
  std::weak_ptr<int> state;
};

// Takes the value by copy, so it lives in the coroutine and not in the handler's stack frame.
QCoro::Task<Reply> answer(QVariant value) {
  co_return value;
}

// Calls the main window and notes how the call ended and whether the
// window's state was still there when its code went on.
QCoro::Task<> hideThenNote(WindowPort& port, std::weak_ptr<int> state, QString* ended, bool* stateThere) {
  auto call = port.invokeMethod(0, "hide", QVariantMap{{"id", 1}});
  // The code below runs only when the call has ended, so both pointers must outlive the coroutine.
  Reply reply = co_await std::move(call);
  *ended = reply ? QString("answered") : reply.error().code;
  *stateThere = !state.expired();
}

class WindowHostTest : public ::testing::Test {
 protected:
  WindowHostTest() { runner_test::ensureApp(); }

  // The port of window `id` once its program has started.
  WindowPort& running(int id) {
    // An EXPECT, since an ASSERT cannot return from a function with a result. If the window never
    // started, at() below throws and ends the test.
    EXPECT_TRUE(spinUntil([&] { return started.count(id) > 0; })) << "window " << id << " never started";
    return *started.at(id).port;
  }

  // Declared before the host, so it is destroyed after it: the host's callback writes into this
  // map.
  std::map<int, Started> started;
  WindowHost host{[this](WindowPort& port, const QStringList& args) {
    auto state = std::make_shared<int>(port.windowId());
    started[port.windowId()] = {&port, args, state};
    // Hands over the only strong reference that outlasts this callback; the map keeps a weak one.
    return std::shared_ptr<void>(state);
  }};
};

TEST_F(WindowHostTest, WindowsStartOnALaterTurnWithTheirArguments) {
  host.openMainWindow({"--install"});
  const int first = host.createWindow(R"({"type":1,"id":"123"})");
  const int second = host.createWindow("");
  // The event loop has not turned since the windows were made, so an entry here could only come
  // from a program run inline.
  EXPECT_TRUE(started.empty()) << "a window's program ran inside its creator's turn";

  running(0);
  // Window 1 is not waited for by itself: it was created before window 2, and started.at(1) below
  // throws if it has not started by then.
  running(second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(host.windowIds(), QList<int>({0, 1, 2}));
  EXPECT_EQ(started.at(0).args, QStringList({"--install"}));
  // A created window gets a marker, its id as text and its creation argument unchanged, even when
  // that is empty; the main window gets just the list it was opened with.
  EXPECT_EQ(started.at(1).args, QStringList({"multi_window", "1", R"({"type":1,"id":"123"})"}));
  EXPECT_EQ(started.at(2).args, QStringList({"multi_window", "2", ""}));
  EXPECT_FALSE(host.frame(1)->isVisible()) << "new windows start hidden";
}

TEST_F(WindowHostTest, CallsAreDeliveredQueuedWithTheCaller) {
  WindowPort& main = host.openMainWindow({});
  running(0);
  WindowPort& sub = running(host.createWindow("{}"));
  std::vector<std::pair<QString, int>> seen;
  sub.setMethodHandler([&](const QString& method, const QVariant& arg, int caller) {
    seen.emplace_back(method, caller);
    return answer(arg.toString() + "!");
  });

  auto call = main.invokeMethod(1, "echo", "hi");
  EXPECT_TRUE(seen.empty()) << "the call was delivered inline";
  auto reply = await(std::move(call));
  // Two layers: the outer one says that an answer came at all, the inner one whether it is a value
  // or an error. Hence the double dereference below.
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, QVariant("hi!"));
  EXPECT_EQ(seen, (std::vector<std::pair<QString, int>>{{"echo", 0}}));

  // And the other way round, to the main window.
  main.setMethodHandler([&](const QString&, const QVariant&, int caller) { return answer(caller); });
  // The handler ignores the arguments and returns its caller's id, so the 1 checked below is the
  // sub window as the host names it, not the 1 in the map.
  reply = await(sub.invokeMethod(0, "show", QVariantMap{{"id", 1}}));
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, QVariant(1));
}

TEST_F(WindowHostTest, CallsToClosedWindowsFailCleanly) {
  WindowPort& main = host.openMainWindow({});
  running(0);
  // The moments at which a target can be missing: never created, closed before the call, closed
  // while the call is queued, closed while its handler is suspended, and, for contrast, open but
  // without a handler.
  enum When { Never, Before, InFlight, WhileAnswering, NoHandler };
  for (When when : {Never, Before, InFlight, WhileAnswering, NoHandler}) {
    SCOPED_TRACE(int(when));
    const int target = when == Never ? 99 : host.createWindow("{}");
    // Copies of a Pending share one result, so resolving this one resumes a handler waiting on its
    // own copy.
    Pending<bool> gate;
    if (when != Never) {
      running(target);
      if (when != NoHandler) {
        running(target).setMethodHandler([gate](const QString&, const QVariant&, int) -> QCoro::Task<Reply> {
          // Waits on a fresh copy, which lives in the coroutine. The captured gate belongs to the
          // lambda, which may be gone with its window by the time the coroutine resumes.
          co_await Pending<bool>(gate);
          co_return QVariant("late");
        });
      }
    }
    if (when == Before) {
      ASSERT_TRUE(host.close(target));
    }
    auto call = main.invokeMethod(target, "active_session", "123");
    // No turn has passed since the call was made, so it is still queued when its target closes.
    if (when == InFlight) {
      ASSERT_TRUE(host.close(target));
    }
    if (when == WhileAnswering) {
      // This turn delivers the call, and the handler stops at the gate; the close then comes with
      // the answer still owed.
      QCoreApplication::processEvents();
      ASSERT_TRUE(host.close(target));
    }
    auto reply = await(std::move(call));
    // Released only after the reply was read, so that reply cannot be the handler's. The drain
    // lets a late "late" run its course.
    gate.resolve(true);
    runner_test::drain();

    ASSERT_TRUE(reply) << "no answer";
    ASSERT_FALSE(*reply);
    // The window is there, so the caller learns that the method is not served, not that the window
    // has gone.
    if (when == NoHandler) {
      EXPECT_EQ(reply->error().code, kNotImplemented);
      continue;
    }
    EXPECT_EQ(reply->error().code, kWindowGone);
    EXPECT_EQ(reply->error().details, QVariant(target));
  }
}

TEST_F(WindowHostTest, AClosingWindowsOwnCallsEndBeforeItsStateGoes) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  WindowPort& caller = running(host.createWindow("{}"));
  Pending<bool> gate;
  main.setMethodHandler([gate](const QString&, const QVariant&, int) -> QCoro::Task<Reply> {
    co_await Pending<bool>(gate);
    co_return QVariant(true);
  });
  QString ended;
  bool stateThere = false;
  auto callerCode = hideThenNote(caller, started.at(1).state, &ended, &stateThere);

  // Brings "hide" to the main window, whose handler stops at the gate, so the caller is still
  // waiting when it is closed.
  QCoreApplication::processEvents();
  ASSERT_TRUE(host.close(1));
  // The state must go, but only after the waiting code has resumed: stateThere was noted at that
  // moment and has to be true.
  EXPECT_TRUE(spinUntil([&] { return started.at(1).state.expired(); })) << "the window's state outlived it";
  EXPECT_EQ(ended, kWindowGone);
  EXPECT_TRUE(stateThere);
  // The main window's late answer goes nowhere.
  gate.resolve(true);
  runner_test::drain();
  EXPECT_EQ(ended, kWindowGone);
}

TEST_F(WindowHostTest, WindowOperations) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  const int id = main.createWindow("{}");
  ASSERT_TRUE(main.setTitle(id, "Remote Desktop - 123"));
  ASSERT_TRUE(main.setFrame(id, QRect(0, 0, 300, 200)));
  ASSERT_TRUE(main.center(id));
  ASSERT_TRUE(main.show(id));
  QMainWindow* frame = host.frame(id);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->windowTitle(), "Remote Desktop - 123");
  EXPECT_EQ(frame->size(), QSize(300, 200));
  // Within the frame margins the platform adds once the window is shown.
  EXPECT_LE((frame->geometry().center() - frame->screen()->availableGeometry().center()).manhattanLength(),
            10);
  ASSERT_TRUE(main.hide(id));
  EXPECT_FALSE(frame->isVisible());
  ASSERT_TRUE(main.focus(id));
  ASSERT_TRUE(main.setFullscreen(id, true));
  EXPECT_TRUE(frame->isFullScreen());
  ASSERT_TRUE(main.setFullscreen(id, false));
  EXPECT_FALSE(frame->isFullScreen());
  ASSERT_TRUE(main.close(id));
  EXPECT_EQ(main.windowIds(), QList<int>({0}));

  // Queries drop their value through map, which keeps an error as it is, so setters and queries
  // fit one list of the same type.
  const std::vector<std::function<Done()>> onGone = {
      [&] { return main.show(id); },
      [&] { return main.hide(id); },
      [&] { return main.focus(id); },
      [&] { return main.close(id); },
      [&] { return main.setTitle(id, "x"); },
      [&] { return main.setFrame(id, {}); },
      [&] { return main.center(id); },
      [&] { return main.setFullscreen(id, true); },
      [&] { return main.setOpacity(id, 1); },
      [&] { return main.minimize(id); },
      [&] { return main.restore(id); },
      [&] { return main.setAlwaysOnTop(id, true); },
      [&] { return main.setResizable(id, false); },
      [&] { return main.setMovable(id, false); },
      [&] { return main.startDragging(id); },
      [&] { return main.setPreventClose(id, true); },
      [&] { return main.requestClose(id); },
      [&] { return main.isVisible(id).map([](bool) {}); },
      [&] { return main.opacityOf(id).map([](double) {}); },
      [&] { return main.isMinimized(id).map([](bool) {}); },
      [&] { return main.isAlwaysOnTop(id).map([](bool) {}); },
      [&] { return main.isResizable(id).map([](bool) {}); },
      [&] { return main.isMovable(id).map([](bool) {}); },
      [&] { return main.isPreventClose(id).map([](bool) {}); },
  };
  for (size_t i = 0; i < onGone.size(); ++i) {
    // A failure is told by its place in the list, counted from 0: 3 is close.
    SCOPED_TRACE(i);
    Done done = onGone[i]();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, kWindowGone);
  }
}

TEST_F(WindowHostTest, FrameStateOperations) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  const int id = main.createWindow("{}");
  WindowPort& sub = running(id);
  std::vector<WindowEvent> heard;
  // Declared after the vector, so it is destroyed first, and the host outlives both: events at
  // teardown find no listener left to write into it.
  QObject listener;
  sub.addWindowListener(&listener, [&](WindowEvent e) { heard.push_back(e); });
  QMainWindow* frame = host.frame(id);
  ASSERT_TRUE(main.setFrame(id, QRect(50, 50, 400, 300)));
  ASSERT_TRUE(main.show(id));
  EXPECT_EQ(main.isVisible(id), true);

  // Values outside 0 to 1 are clamped, so 2.0 reads back as 1.0 and -1.0 as 0.0. The tolerance
  // leaves room for rounding.
  for (const auto& [asked, kept] : {std::pair{0.4, 0.4}, {2.0, 1.0}, {-1.0, 0.0}}) {
    ASSERT_TRUE(main.setOpacity(id, asked));
    EXPECT_NEAR(*main.opacityOf(id), kept, 0.01) << asked;
  }

  // Drops what the set-up above caused, so that the list below starts at the maximize.
  heard.clear();
  ASSERT_TRUE(main.setMaximized(id, true));
  ASSERT_TRUE(main.minimize(id));
  EXPECT_EQ(main.isMinimized(id), true);
  // Minimized while maximized, the window must come back maximized, and the sequence below has one
  // Restore there and no second Maximize.
  ASSERT_TRUE(main.restore(id));
  EXPECT_EQ(main.isMinimized(id), false);
  EXPECT_EQ(main.isMaximized(id), true) << "restored as it was";
  ASSERT_TRUE(main.setMaximized(id, false));
  ASSERT_TRUE(main.setFullscreen(id, true));
  ASSERT_TRUE(main.setFullscreen(id, false));
  // State changes may also move and resize the frame; without those events the order of the rest
  // can be compared exactly.
  std::erase_if(heard, [](WindowEvent e) { return e == WindowEvent::Move || e == WindowEvent::Resize; });
  EXPECT_EQ(heard, (std::vector<WindowEvent>{WindowEvent::Maximize, WindowEvent::Minimize,
                                             WindowEvent::Restore, WindowEvent::Unmaximize,
                                             WindowEvent::EnterFullScreen, WindowEvent::LeaveFullScreen}));
  heard.clear();
  // Differs from the earlier 50, 50, 400 by 300 in both position and size, so both kinds of event
  // are due.
  ASSERT_TRUE(main.setFrame(id, QRect(60, 70, 420, 310)));
  EXPECT_TRUE(spinUntil([&] { return heard.size() >= 2; }));
  EXPECT_NE(std::find(heard.begin(), heard.end(), WindowEvent::Move), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), WindowEvent::Resize), heard.end());

  ASSERT_TRUE(main.setAlwaysOnTop(id, true));
  EXPECT_EQ(main.isAlwaysOnTop(id), true);
  EXPECT_TRUE(frame->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Qt hides a widget when its window flags are changed, so it has to be shown again.
  EXPECT_TRUE(frame->isVisible()) << "new flags must not hide it";
  ASSERT_TRUE(main.setAlwaysOnTop(id, false));
  EXPECT_EQ(main.isAlwaysOnTop(id), false);

  // Not resizable by the user; the program still sizes it.
  ASSERT_TRUE(main.setResizable(id, false));
  EXPECT_EQ(main.isResizable(id), false);
  // Equal minimum and maximum sizes are what keep the user from resizing the frame.
  EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
  // The fixed bounds must follow the new size: left at 420 by 310, they would hold the frame to
  // that.
  ASSERT_TRUE(main.setFrame(id, QRect(60, 70, 700, 490)));
  EXPECT_EQ(frame->size(), QSize(700, 490));
  EXPECT_EQ(frame->maximumSize(), QSize(700, 490));
  ASSERT_TRUE(main.setResizable(id, true));
  EXPECT_EQ(main.isResizable(id), true);
  EXPECT_NE(frame->minimumSize(), frame->maximumSize());

  // Kept as a state: the frame's own title bar still moves the window.
  const Qt::WindowFlags flags = frame->windowFlags();
  ASSERT_TRUE(main.setMovable(id, false));
  EXPECT_EQ(main.isMovable(id), false);
  EXPECT_EQ(frame->windowFlags(), flags);
  ASSERT_TRUE(main.setMovable(id, true));
  EXPECT_EQ(main.isMovable(id), true);

  EXPECT_EQ(main.isPreventClose(id), false);
  ASSERT_TRUE(main.setPreventClose(id, true));
  EXPECT_EQ(main.isPreventClose(id), true);
}

// Where the platform moves no window itself (as offscreen), the window follows
// the pointer until its button is let go.
TEST_F(WindowHostTest, ADragMovesTheWindowWithThePointer) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  QMainWindow* frame = host.frame(0);
  ASSERT_TRUE(main.setFrame(0, QRect(100, 100, 400, 300)));
  ASSERT_TRUE(main.show(0));
  const QPoint origin = frame->pos();
  const QPoint start(150, 110);
  // startDragging is given no point, so the pointer has to be at the start before the drag begins.
  QCursor::setPos(start);
  // The local point is worked out afresh for each event, as the frame has moved under the pointer
  // since the last one.
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(frame->mapFromGlobal(at)), QPointF(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(frame, &event);
  };
  ASSERT_TRUE(main.startDragging(0));
  send(QEvent::MouseMove, start + QPoint(40, 25), Qt::LeftButton);
  EXPECT_EQ(frame->pos(), origin + QPoint(40, 25));
  // Measured from where the drag began, not from the last move: the frame ends at -10, 5 from its
  // origin, where adding up the steps would give 30, 30.
  send(QEvent::MouseMove, start + QPoint(-10, 5), Qt::LeftButton);
  EXPECT_EQ(frame->pos(), origin + QPoint(-10, 5));
  send(QEvent::MouseButtonRelease, start + QPoint(-10, 5), Qt::NoButton);
  runner_test::drain();
  // The button is reported as held again, but without a new startDragging the frame must stay.
  send(QEvent::MouseMove, start + QPoint(90, 90), Qt::LeftButton);
  EXPECT_EQ(frame->pos(), origin + QPoint(-10, 5)) << "the drag ended with the button";
}

TEST_F(WindowHostTest, EveryCloseIsNoticedOnceAndOnlyTheUsersIsAsked) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  std::map<int, std::vector<WindowEvent>> heard;
  // Each listener lives as long as its object here, which lets the test end one before its window
  // closes.
  std::map<int, std::unique_ptr<QObject>> pages;
  auto open = [&](bool prevent) {
    const int id = host.createWindow("{}");
    WindowPort& port = running(id);
    pages[id] = std::make_unique<QObject>();
    port.addWindowListener(pages[id].get(), [&heard, id](WindowEvent e) {
      // Showing a window may bring other events; only those about closing are counted.
      if (e == WindowEvent::CloseRequested || e == WindowEvent::Closing) heard[id].push_back(e);
    });
    (void)port.setPreventClose(id, prevent);
    (void)port.show(id);
    return id;
  };
  using Events = std::vector<WindowEvent>;
  const Events asked{WindowEvent::CloseRequested}, closing{WindowEvent::Closing};

  // The user's close of a prevented window only asks, every time.
  const int kept = open(true);
  host.frame(kept)->close();
  ASSERT_TRUE(spinUntil([&] { return !heard[kept].empty(); }));
  // Counts as the user's close does: the prevented window is asked a second time and stays open.
  ASSERT_TRUE(main.requestClose(kept));
  ASSERT_TRUE(spinUntil([&] { return heard[kept].size() == 2; }));
  EXPECT_EQ(heard[kept], (Events{WindowEvent::CloseRequested, WindowEvent::CloseRequested}));
  EXPECT_TRUE(host.frame(kept)->isVisible());
  // The program's close goes through, prevented or not.
  ASSERT_TRUE(main.close(kept));
  // Read without spinning, so Closing has to be heard before close returns, and no third request
  // comes before it.
  EXPECT_EQ(heard[kept],
            (Events{WindowEvent::CloseRequested, WindowEvent::CloseRequested, WindowEvent::Closing}));

  const int free = open(false);
  host.frame(free)->close();
  ASSERT_TRUE(spinUntil([&] { return host.port(free) == nullptr; }));
  // A window that does not prevent its close is not asked first: it hears just Closing.
  EXPECT_EQ(heard[free], closing);

  // A listener whose page has gone hears nothing.
  const int orphan = open(false);
  pages[orphan].reset();
  const int a = open(true);
  const int b = open(false);
  // Closes as the program does: window a prevents closing, yet it is not asked and cannot stay.
  host.closeAll();
  EXPECT_EQ(host.windowIds(), QList<int>{});
  EXPECT_EQ(heard[a], closing);
  EXPECT_EQ(heard[b], closing);
  EXPECT_TRUE(heard[orphan].empty());
}

TEST_F(WindowHostTest, TheUserClosingAFrameEndsItsWindow) {
  host.openMainWindow({});
  running(0);
  const int id = host.createWindow("{}");
  running(id);
  std::vector<int> closed;
  QObject::connect(&host, &WindowHost::windowClosed, [&](int gone) { closed.push_back(gone); });
  host.frame(id)->show();
  host.frame(id)->close();
  // The frame's close must end the whole window, so the wait is for its program's state and not
  // just for the frame to hide.
  EXPECT_TRUE(spinUntil([&] { return started.at(id).state.expired(); }));
  EXPECT_EQ(closed, std::vector<int>{id});
  EXPECT_EQ(host.port(id), nullptr);
  EXPECT_EQ(host.windowIds(), QList<int>({0}));
}

TEST_F(WindowHostTest, ChannelsNobodyServesAnswerMissing) {
  host.openMainWindow({});
  WindowPort& main = running(0);
  host.serveChannel("served", [](const QString& method, const QVariant&, int caller) {
    return answer(method + QString::number(caller));
  });
  auto reply = await(main.invokeChannel("served", "m", {}));
  ASSERT_TRUE(reply && *reply);
  // The handler joins the method to the caller's id: "m" from window 0 gives "m0".
  EXPECT_EQ(**reply, QVariant("m0"));
  reply = await(main.invokeChannel("nobody", "m", {}));
  ASSERT_TRUE(reply && !*reply);
  // Differs from kNotImplemented below: here no one serves the channel, there the window called
  // exists but has set no handler.
  EXPECT_EQ(reply->error().code, kMissingChannel);
  // The runner calling a window that has no handler on that channel.
  reply = await(host.callWindow(0, "served", "m", {}));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error().code, kNotImplemented);
}

}  // namespace
