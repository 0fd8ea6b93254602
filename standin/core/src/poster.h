// One worker thread that posts every reply and event in the order they were queued, through
// the post function the UI registered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "value.h"

namespace standin_core {

class Poster {
 public:
  // Called on the worker thread when the UI refused a message for a port (closed port or window).
  using RefusedFn = std::function<void(int64_t port)>;

  explicit Poster(RefusedFn onRefused);
  ~Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  void setPostFunction(gs_post_fn post);
  // Queues a message. Dropped once posting has stopped.
  void post(int64_t port, Value message);
  // For good: after it returns, the post function is never called again.
  void stop();
  // Posting may start again, with the counters at zero (test control only).
  void rearm();
  // Waits until every message queued so far went out (or was dropped).
  void flush();
  // Drops messages still queued.
  void discardQueued();

  struct Counters {
    int64_t posted = 0;
    int64_t refused = 0;
  };
  Counters counters();

 private:
  struct Item {
    int64_t port;
    Value message;
  };
  void run();
  void deliver(Item& item);

  RefusedFn onRefused_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Item> queue_;
  uint64_t queuedCount_ = 0;
  uint64_t doneCount_ = 0;
  bool quit_ = false;

  // Held while the post function runs, so stop() waits for a post in progress.
  std::mutex postMutex_;
  gs_post_fn post_ = nullptr;
  bool stopped_ = false;
  Counters counters_;

  std::thread thread_;
};

}  // namespace standin_core
