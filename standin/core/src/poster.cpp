/*
 * Callers queue messages under one lock, and a single worker takes them out singly, converts each
 * and hands it to the registered post function under a second lock. Having two locks lets callers
 * go on queueing while a post runs. The queued and done counts tell flush() when everything queued
 * before it has been dealt with.
 */
#include "poster.h"

namespace standin_core {

// The thread is the last member declared, so the locks and the queue exist before run() uses them.
Poster::Poster(RefusedFn onRefused) : onRefused_(std::move(onRefused)), thread_([this] { run(); }) {}

Poster::~Poster() {
  {
    std::lock_guard lock(queueMutex_);
    quit_ = true;
  }
  queueChanged_.notify_all();
  thread_.join();
}

void Poster::setPostFunction(gs_post_fn post) {
  std::lock_guard lock(postMutex_);
  post_ = post;
}

void Poster::post(int64_t port, Value message) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back({port, std::move(message)});
    ++queuedCount_;
  }
  queueChanged_.notify_all();
}

void Poster::stop() {
  std::lock_guard lock(postMutex_);
  stopped_ = true;
}

void Poster::rearm() {
  std::lock_guard lock(postMutex_);
  stopped_ = false;
  counters_ = {};
}

void Poster::flush() {
  std::unique_lock lock(queueMutex_);
  const uint64_t target = queuedCount_;
  queueChanged_.wait(lock, [&] { return doneCount_ >= target; });
}

void Poster::discardQueued() {
  std::lock_guard lock(queueMutex_);
  doneCount_ += queue_.size();
  queue_.clear();
  queueChanged_.notify_all();
}

Poster::Counters Poster::counters() {
  std::lock_guard lock(postMutex_);
  return counters_;
}

void Poster::run() {
  std::unique_lock lock(queueMutex_);
  for (;;) {
    queueChanged_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    deliver(item);
    lock.lock();
    // Dropped messages count as done too; otherwise flush() would wait forever.
    ++doneCount_;
    queueChanged_.notify_all();
  }
}

void Poster::deliver(Item& item) {
  bool refused = false;
  {
    std::lock_guard lock(postMutex_);
    if (stopped_ || post_ == nullptr) return;
    gs_vo* vo = toValueObject(item.message);
    const bool taken = post_(item.port, vo);
    if (taken) {
      ++counters_.posted;
    } else {
      ++counters_.refused;
      releaseExternalData(vo);
      refused = true;
    }
    freeValueObject(vo, false);
  }
  // Called with postMutex_ released, so the callback may use stop() or counters() without a
  // deadlock.
  if (refused) onRefused_(item.port);
}

}  // namespace standin_core
