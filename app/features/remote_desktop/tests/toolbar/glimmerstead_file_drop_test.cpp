// The technician app's file transfer from a remote window: the main window's
// answers as the toolbar and the drop target read them, the drop cover's
// states and texts, a drop while one is opening, and no drops while the
// session is not connected or recovers.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include "core/window_context.h"
#include "features/remote_desktop/view/glimmerstead_file_drop.h"
#include "kit/widgets/overlay.h"
#include "session/tests/session/session_support.h"
#include "testing/event_loop.h"

namespace {

using app::desktop::GlimmersteadFileDropTarget;
using app::testing::waitUntil;
using session_test::SessionWindow;

// Checks how a remote window passes dropped files to the main window and what it shows for the
// answer. A fake main window records each call and holds it at a Gate until answerWith() supplies
// the reply, so a test can look at the opening state for as long as it needs. Drags and drops are
// Qt events sent straight to the view, and refusals are read back from the toast labels under the
// host widget. A separate table test covers the answer texts without any widgets.
runner::Reply dropAnswer(QVariant v) {
  return runner::Reply(std::move(v));
}

// Only a map whose "opened" is the boolean true gives no text. A text message is passed on as it
// stands, markup included. Other answers, such as "opened" as the text "yes" or a message of 3,
// give the general text, and a failed call gets its own, which mentions signing in.
TEST(FileTransferAnswer, WhatTheRemoteWindowShowsForEachAnswer) {
  struct Case {
    const char* name;
    runner::Reply answer;
    std::optional<QString> text;
  };
  const std::vector<Case> cases = {
      {"opened", dropAnswer(QVariantMap{{"opened", true}}), std::nullopt},
      {"a message", dropAnswer(QVariantMap{{"message", "<b>Not</b> yours."}}), QString("<b>Not</b> yours.")},
      {"opened not true", dropAnswer(QVariantMap{{"opened", "yes"}}),
       QString("Could not open File Transfer. Try again.")},
      {"a message no text", dropAnswer(QVariantMap{{"message", 3}}),
       QString("Could not open File Transfer. Try again.")},
      {"no map", dropAnswer(QVariant(true)), QString("Could not open File Transfer. Try again.")},
      {"nothing", dropAnswer(QVariant()), QString("Could not open File Transfer. Try again.")},
      {"the call failed", runner::Reply(tl::unexpected(runner::ChannelError{"window_gone", "gone", {}})),
       QString("Could not open File Transfer. Sign in to Viewer and try again.")},
  };
  for (const Case& c : cases) EXPECT_EQ(app::desktop::fileTransferAnswerText(c.answer), c.text) << c.name;
}

class FileDrop : public ::testing::Test {
 protected:
  FileDrop() {
    host.resize(640, 400);
    view = new QWidget(&host);
    view->resize(640, 400);
    // toasts() looks for the labels under host, so host has to be the overlay host before a
    // refusal is shown.
    window.ctx.dialogManager().setOverlayHost(&host);
    host.show();
    target = new GlimmersteadFileDropTarget(window.ctx, peer, view,
                                            [this](const QString& method, const QVariant& arg) {
                                              calls << QVariantList{method, arg};
                                              return answer();
                                            });
  }
  // Suspends while the gate is shut. `next` is read only after that, so the call returns the reply
  // set last before the gate opened, not the one that stood when the call was made.
  QCoro::Task<runner::Reply> answer() {
    co_await pending.wait();
    co_return next;
  }
  // The main window answers the call waiting now.
  void answerWith(runner::Reply r) {
    // Has to be set before open(), which resumes the waiting call from inside itself, and that
    // call reads `next` at once. This is also why the tests check the outcome right after
    // answerWith() without running the event loop.
    next = std::move(r);
    pending.open();
  }
  // The caller owns the result. The drag events only point to it, so dragEnter() and drop() hold
  // it in a unique_ptr until sendEvent() has returned.
  QMimeData* files(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
  }
  bool dragEnter(const QStringList& paths) {
    std::unique_ptr<QMimeData> mime(files(paths));
    QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
    return e.isAccepted();
  }
  void dragLeave() {
    QDragLeaveEvent e;
    QCoreApplication::sendEvent(view, &e);
  }
  // As a real drag does: it enters first.
  void drop(const QStringList& paths) {
    dragEnter(paths);
    std::unique_ptr<QMimeData> mime(files(paths));
    QDropEvent e(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
  }
  // Lists the toasts still present under host, so an earlier one may be among them; the second
  // refusal is therefore looked up with contains().
  QStringList toasts() {
    QStringList out;
    for (QLabel* l : host.findChildren<QLabel*>("toast")) out << l->text();
    return out;
  }

  // A gate the fake main window waits at.
  struct Gate {
    struct Awaiter {
      Gate& gate;
      bool await_ready() const { return gate.isOpen; }
      // There is room for one waiter, which is enough because the target makes no second call
      // while one is opening.
      void await_suspend(std::coroutine_handle<> h) { gate.waiter = h; }
      // Passing shuts the gate again, so one open() lets one call through and the next drop waits
      // for its own answer.
      void await_resume() { gate.isOpen = false; }
    };
    Awaiter wait() { return Awaiter{*this}; }
    void open() {
      isOpen = true;
      // The handle is taken out before it is resumed, because the resumed code may reach wait()
      // again and store a new one. With nobody waiting the gate stays open for the next call.
      if (auto h = std::exchange(waiter, {})) h.resume();
    }
    bool isOpen = false;
    std::coroutine_handle<> waiter;
  };

  SessionWindow window;
  QWidget host;
  QWidget* view;
  GlimmersteadFileDropTarget* target;
  const QString peer = "123456789/r@example.test:21216";
  QList<QVariantList> calls;
  Gate pending;
  runner::Reply next = runner::Reply(QVariant());
};

TEST_F(FileDrop, DraggingCoversTheViewAndADropAsksTheMainWindowOnce) {
  EXPECT_TRUE(view->acceptDrops());
  EXPECT_TRUE(target->coverText().isEmpty());
  EXPECT_TRUE(dragEnter({"/tmp/a.txt"}));
  EXPECT_EQ(target->coverText(), "Drop files to copy to the remote Desktop");
  EXPECT_FALSE(target->cover()->isHidden());
  EXPECT_EQ(target->cover()->geometry(), view->rect());
  dragLeave();
  EXPECT_TRUE(target->cover()->isHidden());

  // b comes before a here, so the comparison of the paths below also shows that the order of the
  // drop is kept.
  drop({"/tmp/b.txt", "/tmp/a.txt"});
  EXPECT_TRUE(target->opening());
  EXPECT_EQ(target->coverText(), "Opening File Transfer…");
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0][0], "glimmerstead-drop-files");
  EXPECT_EQ(calls[0][1].toMap().value("peer"), peer);
  EXPECT_EQ(calls[0][1].toMap().value("paths").toStringList(), (QStringList{"/tmp/b.txt", "/tmp/a.txt"}));

  // While opening: no new drag is taken and a drop is ignored.
  EXPECT_FALSE(dragEnter({"/tmp/c.txt"}));
  drop({"/tmp/c.txt"});
  EXPECT_EQ(calls.size(), 1);

  answerWith(dropAnswer(QVariantMap{{"opened", true}}));
  EXPECT_FALSE(target->opening());
  EXPECT_TRUE(target->cover()->isHidden());
  EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(FileDrop, TheMainWindowsRefusalIsANoticeAtTheBottomInPlainText) {
  drop({"/tmp/a.txt"});
  ASSERT_EQ(calls.size(), 1);
  ASSERT_TRUE(target->opening());
  answerWith(dropAnswer(QVariantMap{{"message", "Access to this computer is no longer available."}}));
  ASSERT_FALSE(target->opening());
  EXPECT_EQ(toasts(), QStringList{"Access to this computer is no longer available."});
  ASSERT_TRUE(host.findChild<QLabel*>("toast"));
  // The text comes from the other window's answer, so markup in it has to show as typed and not be
  // rendered.
  EXPECT_EQ(host.findChild<QLabel*>("toast")->textFormat(), Qt::PlainText);
  // The first answer ended the opening state, so the same file can be dropped again and makes a
  // second call.
  drop({"/tmp/a.txt"});
  answerWith(runner::Reply(tl::unexpected(runner::ChannelError{"window_gone", "gone", {}})));
  EXPECT_TRUE(toasts().contains("Could not open File Transfer. Sign in to Viewer and try again."));
  EXPECT_EQ(calls.size(), 2);
}

// Inactive works on both sides: the view stops accepting drops, and events sent to it anyway
// neither call the main window nor show the cover. setActive(true) lifts it again.
TEST_F(FileDrop, NoDropsWhileTheSessionRecovers) {
  target->setActive(false);
  EXPECT_FALSE(view->acceptDrops());
  EXPECT_FALSE(dragEnter({"/tmp/a.txt"}));
  drop({"/tmp/a.txt"});
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_TRUE(target->cover()->isHidden());
  target->setActive(true);
  EXPECT_TRUE(dragEnter({"/tmp/a.txt"}));
}

}  // namespace
