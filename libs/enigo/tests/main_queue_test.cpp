/*
 * Exercises the queue from make_thread_main_queue, which runs work on a thread of its own. The
 * first test checks the order of immediate and delayed work, the second a sync made from the
 * queue's own thread. Promises carry completion back to the test thread.
 */
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <enigo/macos/platform.h>

namespace enigo::macos {
namespace {

TEST(ThreadMainQueue, RunsWorkInOrderOnItsOwnThreadAndDelayedWorkWhenDue) {
  auto queue = make_thread_main_queue();
  EXPECT_FALSE(queue->is_main_thread());
  std::mutex mutex;
  std::vector<int> order;
  auto record = [&](int n) {
    // Work runs on the queue's thread while the test thread reads the vector, so both sides take
    // the mutex.
    std::lock_guard lock(mutex);
    order.push_back(n);
  };
  std::promise<void> last;
  queue->after(std::chrono::milliseconds(30), [&] {
    record(3);
    last.set_value();
  });
  queue->async([&] { record(1); });
  queue->async([&] { record(2); });
  // sync waits for its work, which runs on the queue's thread after what came
  // before it; the delayed work, queued first, comes last.
  bool on_main = false;
  queue->sync([&] { on_main = queue->is_main_thread(); });
  EXPECT_TRUE(on_main);
  {
    std::lock_guard lock(mutex);
    // At least two, not exactly two: the delayed 3 may already be there on a slow run.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 2);
  }
  ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ThreadMainQueue, SyncOnTheMainThreadRunsAtOnce) {
  auto queue = make_thread_main_queue();
  std::promise<bool> ran_inline;
  queue->async([&] {
    bool ran = false;
    // Waiting here for queued work would block the one thread able to run it.
    queue->sync([&] { ran = true; });
    ran_inline.set_value(ran);
  });
  auto answer = ran_inline.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

}  // namespace
}  // namespace enigo::macos
