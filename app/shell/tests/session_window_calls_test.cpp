// What a session window asks of the main window, in real windows of the runner:
// moving the local pointer for an edge scroll, and the other remote windows'
// coordinates for a drag that leaves the window.
#include <gtest/gtest.h>

#include <QCursor>
#include <QMainWindow>
#include <QTemporaryDir>
#include <cstdlib>

#include "core/window_context.h"
#include "credential_store.h"
#include "features/remote_desktop/model/remote_window_coords.h"
#include "features/remote_desktop/model/session_picture.h"
#include "kit/tab_controller.h"
#include "runner.h"
#include "session/connect.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "shell/main.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "testing/fake_credential_store.h"

namespace {

using app::WindowType;
using runner_test::spinUntil;

class SessionWindowCalls : public ::testing::Test {
 protected:
  // HOME is pointed at the temporary directory before the runner exists, so that code reading it
  // during start finds the test's own directory.
  SessionWindowCalls() {
    runner_test::ensureApp();
    EXPECT_TRUE(home.isValid());
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    standin_reset();
    // The runner of the base app serves its host channel to every window.
    runner = std::make_unique<runner::Runner>(runner::Runner::Options{
        runner::RunnerSettings{runner::App::Base},
        [this](runner::WindowPort& port, const QStringList& args) {
          auto ctx = std::make_shared<app::WindowContext>(
              port.windowId(), app::generated_bridge::processSymbolLookup(), &port);
          // The map gets a plain pointer; the shared pointer returned below is what keeps the
          // context alive.
          contexts[port.windowId()] = ctx.get();
          app::appMain(*ctx, args);
          return std::shared_ptr<void>(ctx);
        },
        std::make_unique<runner::FakeCredentialStore>(), [] {}, QStringLiteral("1.5.1")});
    runner->host().openMainWindow({});
    // count() is asked before the index is used, because operator[] on a missing id would insert a
    // null context, and a test below relies on the number of entries.
    EXPECT_TRUE(
        spinUntil([&] { return contexts.count(0) && contexts[0]->winManager().activeWindows.count(0); }));
  }
  ~SessionWindowCalls() override {
    // The runner goes first, so that drain() can work off what its windows leave behind while the
    // core, the map and the home directory still exist.
    runner.reset();
    runner_test::drain();
    standin_reset();
  }
  app::WindowContext& main() { return *contexts.at(0); }
  // A remote-desktop window the main window knows, shown at `frame`.
  app::WindowContext& remoteWindow(const QString& peer, QRect frame) {
    const int id = runner->host().createWindow(QStringLiteral(R"({"type":1,"id":"%1"})").arg(peer));
    EXPECT_TRUE(spinUntil([&] {
      return contexts.count(id) && contexts[id]->container().find<app::desktop::DesktopTabController>();
    }));
    // The window was created directly at the host and not by connect(), so the main window's lists
    // are filled by hand. Being in the type's list and being active are separate records, and a
    // test can take away one of them.
    main().winManager().windowsOf(WindowType::RemoteDesktop).append(id);
    main().winManager().activeWindows.insert(id);
    runner->host().frame(id)->setGeometry(frame);
    return *contexts.at(id);
  }

  QTemporaryDir home;
  std::map<int, app::WindowContext*> contexts;
  // Declared after the map and the directory, so it is destroyed before them even without the
  // explicit reset.
  std::unique_ptr<runner::Runner> runner;
};

TEST_F(SessionWindowCalls, EdgeScrollMovesThePointerThroughTheMainWindow) {
  ASSERT_TRUE(runner_test::await(app::common::connect(main(), {.id = "123456789"})));
  ASSERT_TRUE(spinUntil([&] {
    return contexts.size() == 2 &&
           contexts.rbegin()->second->container().find<app::desktop::DesktopTabController>() != nullptr;
  }));
  // The map is ordered by id and the main window has id 0, so the last of the two entries is the
  // session window.
  app::WindowContext& session = *contexts.rbegin()->second;
  QCursor::setPos(300, 300);
  const auto moved = runner_test::await(app::models::bumpMouseThroughMainWindow(session, 4, -7));
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(*moved);
  // The bump is relative: from (300, 300) by (4, -7) the pointer comes to (304, 293).
  EXPECT_EQ(QCursor::pos(), QPoint(304, 293));
}

TEST_F(SessionWindowCalls, OtherWindowsCoordinatesComeWithTheirOffsetFromThisOne) {
  app::WindowContext& a = remoteWindow("123456789", QRect(100, 50, 640, 480));
  app::WindowContext& b = remoteWindow("987654321", QRect(800, 70, 500, 400));
  app::WindowContext& hidden = remoteWindow("555444333", QRect(0, 0, 300, 200));
  // The window stays in the list of remote-desktop windows and only stops being active, so leaving
  // it out depends on the active set.
  main().winManager().activeWindows.erase(hidden.windowId());
  // Each window answers as its tab page would: a record of its own frame.
  std::map<int, QString> records;
  // The hidden window and the asking one get a handler too; if they are missing from the result,
  // it is not for want of an answer.
  for (app::WindowContext* w : {&a, &b, &hidden}) {
    app::models::RemoteWindowCoords record;
    record.windowRect = QRectF(runner->host().frameOf(w->windowId()).value());
    record.canvas.scale = 2;
    record.cursor.offset = QPointF(10, 20);
    record.remoteRect = QRectF(0, 0, 1920, 1080);
    records[w->windowId()] = record.toJsonText();
    const QString text = records[w->windowId()];
    w->winManager().setMethod("remote_window_coords",
                              [text](QVariant, int) -> QCoro::Task<runner::Reply> { co_return text; });
  }

  std::vector<app::models::RemoteWindowCoords> list;
  const auto frame = runner_test::await(app::models::fillRemoteCoordsAndGetCurFrame(a, list));
  // The outer optional says that the wait ended with a result, the inner one that the call found a
  // current frame.
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const QRect own = runner->host().frameOf(a.windowId()).value();
  EXPECT_EQ(**frame, QRectF(own));
  ASSERT_EQ(list.size(), 1u) << "not itself, nor a hidden window";
  const QRect other = runner->host().frameOf(b.windowId()).value();
  EXPECT_EQ(list[0].windowRect, QRectF(other));
  // The offset is the other window's corner minus this one's; with both where they were put, (800,
  // 70) - (100, 50) = (700, 20).
  EXPECT_EQ(list[0].relativeOffset, QPointF(other.topLeft() - own.topLeft()));
  EXPECT_DOUBLE_EQ(list[0].canvas.scale, 2);

  // One record that does not read fails the whole call.
  b.winManager().setMethod("remote_window_coords", [](QVariant, int) -> QCoro::Task<runner::Reply> {
    co_return QStringLiteral(R"({"canvas":{}})");
  });
  bool failed = false;
  // Named, so that its captures outlive the coroutine that uses them.
  auto ask = [&]() -> QCoro::Task<> {
    // The exception comes out at the co_await, so it is caught inside the coroutine and passed to
    // the waiting loop as a flag.
    try {
      (void)co_await app::models::getOtherRemoteWindowCoordsFromMain(a);
    } catch (const std::exception&) {
      failed = true;
    }
  };
  auto asking = ask();
  EXPECT_TRUE(spinUntil([&] { return failed; }));
  // A session's drag then stays in its own window.
  app::models::FFI session(a);
  // It starts with the entry found earlier, so the empty list at the end shows that a failed
  // lookup clears old coordinates and does not leave them in use.
  std::vector<app::models::RemoteWindowCoords> kept{list};
  const auto none = runner_test::await(app::models::remoteWindowCoordsLookup(session)(kept));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(kept.empty());
}

}  // namespace
