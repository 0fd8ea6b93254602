// Work and events queued from another thread reach the receiver's thread on a
// later turn with what the sender wrote, and are dropped unrun with the receiver.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thread_handoff/qt_post.h>

namespace thread_handoff {
namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "qt_post_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

const QEvent::Type kNote = static_cast<QEvent::Type>(QEvent::registerEventType());
using NoteEvent = PostedEvent<std::vector<std::string>>;

// Keeps what its note events carry, and the thread they arrived on.
class Receiver : public QObject {
 public:
  std::vector<std::string> seen;
  QThread* seenOn = nullptr;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != kNote) return QObject::event(e);
    auto& lines = static_cast<NoteEvent*>(e)->payload();
    seen.insert(seen.end(), lines.begin(), lines.end());
    seenOn = QThread::currentThread();
    return true;
  }
};

void drain() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

TEST(QtPost, CallsAndEventsFromAnotherThreadArriveInOrderOnTheReceiversThread) {
  app();
  Receiver receiver;
  std::vector<std::string> calls;
  std::thread sender([&] {
    for (int i = 0; i < 50; ++i) {
      auto text = std::make_shared<std::string>("call " + std::to_string(i));
      postCall(&receiver, [&calls, text] { calls.push_back(*text); });
      postEvent(&receiver, new NoteEvent(kNote, {"note " + std::to_string(i)}));
    }
  });
  // Delivered while the sender still posts: only the hand-off orders the two.
  QDeadlineTimer deadline(std::chrono::seconds(10));
  while ((calls.size() < 50 || receiver.seen.size() < 50) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  sender.join();
  ASSERT_EQ(calls.size(), 50u);
  ASSERT_EQ(receiver.seen.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(calls[i], "call " + std::to_string(i));
    EXPECT_EQ(receiver.seen[i], "note " + std::to_string(i));
  }
  EXPECT_EQ(receiver.seenOn, QThread::currentThread());
}

TEST(QtPost, WhatIsQueuedForAReceiverThatGoesIsDroppedUnrunAndFreed) {
  app();
  auto alive = std::make_shared<int>(0);
  bool ran = false;
  {
    auto receiver = std::make_unique<Receiver>();
    postCall(receiver.get(), [&ran] { ran = true; });
    EXPECT_FALSE(ran) << "queued, never run inside the post";
    std::thread sender([&] {
      postCall(receiver.get(), [&ran, alive] { ran = true; });
      postEvent(receiver.get(), new NoteEvent(kNote, {"lost"}));
    });
    sender.join();
  }
  drain();
  EXPECT_FALSE(ran);
  EXPECT_EQ(alive.use_count(), 1) << "the queued call's copy was destroyed";
}

}  // namespace
}  // namespace thread_handoff
