// The main queue of this build: no system main queue exists here, so a thread
// of the process plays the main thread.
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <enigo/macos/platform.h>

namespace enigo::macos {

namespace {

// A single thread drains a map of work sorted by due time. mutex_ guards items_ and stopping_ and
// is released while a piece of work runs, so that work may queue more.
class ThreadMainQueue : public MainQueue {
 public:
  using Clock = std::chrono::steady_clock;

  ThreadMainQueue() : thread_([this] { run(); }) {}
  // Stops after the piece of work in progress; whatever is still queued is destroyed without
  // running.
  ~ThreadMainQueue() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void async(std::function<void()> work) override { push(Clock::now(), std::move(work)); }
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    push(Clock::now() + delay, std::move(work));
  }
  void sync(const std::function<void()>& work) override {
    // Waiting on the queue's own thread would block the one thread able to finish the work.
    if (is_main_thread()) {
      work();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference holds because this frame stays blocked in wait() until the work has
    // run.
    async([&] {
      work();
      done.set_value();
    });
    finished.wait();
  }

 private:
  void push(Clock::time_point due, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      items_.emplace(due, std::move(work));
    }
    changed_.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (items_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = items_.begin();
      if (first->first > Clock::now()) {
        // push() notifies on each new item, so one due sooner cuts this wait short and the loop
        // picks again.
        changed_.wait_until(lock, first->first);
        continue;
      }
      // Taken out of the map before unlocking, since other threads may change the map during the
      // work.
      auto work = std::move(first->second);
      items_.erase(first);
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  // Equal times keep their order of arrival.
  std::multimap<Clock::time_point, std::function<void()>> items_;
  bool stopping_ = false;
  // Declared last: run() starts in the constructor and uses the members above, which must exist by
  // then.
  std::thread thread_;
};

}  // namespace

std::shared_ptr<MainQueue> make_thread_main_queue() {
  return std::make_shared<ThreadMainQueue>();
}

}  // namespace enigo::macos

namespace enigo::macos {

namespace {

std::mutex& main_queue_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers hold main_queue_mutex().
std::shared_ptr<MainQueue>& main_queue_slot() {
  static std::shared_ptr<MainQueue> queue;
  return queue;
}

}  // namespace

std::shared_ptr<MainQueue> main_queue() {
  std::lock_guard lock(main_queue_mutex());
  auto& queue = main_queue_slot();
  if (!queue) queue = make_thread_main_queue();
  return queue;
}

// A null queue empties the slot, and the next main_queue() makes a thread queue again.
void install_main_queue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard lock(main_queue_mutex());
  main_queue_slot() = std::move(queue);
}

}  // namespace enigo::macos
