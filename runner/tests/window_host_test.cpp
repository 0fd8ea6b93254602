// Windows as the UI program meets them through its port: started on their own
// turn, called only through queued messages, and gone cleanly when closed.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScreen>

#include "support/qt_app.h"
#include "window_host.h"

namespace {

using namespace runner;
using runner_test::await;
using runner_test::spinUntil;

struct Started {
  WindowPort* port = nullptr;
  QStringList args;
  std::weak_ptr<int> state;
};

QCoro::Task<Reply> answer(QVariant value) {
  co_return value;
}

// Calls the main window and notes how the call ended and whether the
// window's state was still there when its code went on.
QCoro::Task<> hideThenNote(WindowPort& port, std::weak_ptr<int> state, QString* ended, bool* stateThere) {
  auto call = port.invokeMethod(0, "hide", QVariantMap{{"id", 1}});
  Reply reply = co_await std::move(call);
  *ended = reply ? QString("answered") : reply.error().code;
  *stateThere = !state.expired();
}

class WindowHostTest : public ::testing::Test {
 protected:
  WindowHostTest() { runner_test::ensureApp(); }

  // The port of window `id` once its program has started.
  WindowPort& running(int id) {
    EXPECT_TRUE(spinUntil([&] { return started.count(id) > 0; })) << "window " << id << " never started";
    return *started.at(id).port;
  }

  std::map<int, Started> started;
  WindowHost host{[this](WindowPort& port, const QStringList& args) {
    auto state = std::make_shared<int>(port.windowId());
    started[port.windowId()] = {&port, args, state};
    return std::shared_ptr<void>(state);
  }};
};

TEST_F(WindowHostTest, WindowsStartOnALaterTurnWithTheirArguments) {
  host.openMainWindow({"--install"});
  const int first = host.createWindow(R"({"type":1,"id":"123"})");
  const int second = host.createWindow("");
  EXPECT_TRUE(started.empty()) << "a window's program ran inside its creator's turn";

  running(0);
  running(second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(host.windowIds(), QList<int>({0, 1, 2}));
  EXPECT_EQ(started.at(0).args, QStringList({"--install"}));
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
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, QVariant("hi!"));
  EXPECT_EQ(seen, (std::vector<std::pair<QString, int>>{{"echo", 0}}));

  // And the other way round, to the main window.
  main.setMethodHandler([&](const QString&, const QVariant&, int caller) { return answer(caller); });
  reply = await(sub.invokeMethod(0, "show", QVariantMap{{"id", 1}}));
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, QVariant(1));
}

TEST_F(WindowHostTest, CallsToClosedWindowsFailCleanly) {
  WindowPort& main = host.openMainWindow({});
  running(0);
  enum When { Never, Before, InFlight, WhileAnswering, NoHandler };
  for (When when : {Never, Before, InFlight, WhileAnswering, NoHandler}) {
    SCOPED_TRACE(int(when));
    const int target = when == Never ? 99 : host.createWindow("{}");
    Pending<bool> gate;
    if (when != Never) {
      running(target);
      if (when != NoHandler) {
        running(target).setMethodHandler([gate](const QString&, const QVariant&, int) -> QCoro::Task<Reply> {
          co_await Pending<bool>(gate);
          co_return QVariant("late");
        });
      }
    }
    if (when == Before) {
      ASSERT_TRUE(host.close(target));
    }
    auto call = main.invokeMethod(target, "active_session", "123");
    if (when == InFlight) {
      ASSERT_TRUE(host.close(target));
    }
    if (when == WhileAnswering) {
      QCoreApplication::processEvents();
      ASSERT_TRUE(host.close(target));
    }
    auto reply = await(std::move(call));
    gate.resolve(true);
    runner_test::drain();

    ASSERT_TRUE(reply) << "no answer";
    ASSERT_FALSE(*reply);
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

  QCoreApplication::processEvents();
  ASSERT_TRUE(host.close(1));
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

  const std::vector<std::function<Done()>> onGone = {
      [&] { return main.show(id); },          [&] { return main.hide(id); },
      [&] { return main.focus(id); },         [&] { return main.close(id); },
      [&] { return main.setTitle(id, "x"); }, [&] { return main.setFrame(id, {}); },
      [&] { return main.center(id); },        [&] { return main.setFullscreen(id, true); },
  };
  for (const auto& op : onGone) {
    Done done = op();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, kWindowGone);
  }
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
  EXPECT_EQ(**reply, QVariant("m0"));
  reply = await(main.invokeChannel("nobody", "m", {}));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error().code, kMissingChannel);
  // The runner calling a window that has no handler on that channel.
  reply = await(host.callWindow(0, "served", "m", {}));
  ASSERT_TRUE(reply && !*reply);
  EXPECT_EQ(reply->error().code, kNotImplemented);
}

}  // namespace
