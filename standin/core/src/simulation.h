// The simulated computers' own thread: frame pacing, shells on ptys, file jobs, echo servers
// and tunnels. Tasks run there with the core's state locked, and post what they cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "value.h"

namespace boost::asio {
class io_context;
}

namespace standin_core {

struct State;

// Where a task's messages go: straight to the poster, or after a call's reply.
using Post = std::function<void(int64_t port, Value message)>;

// Something that lives on the simulation thread (a shell, a listening socket). `close` runs on
// that thread and ends whatever it waits for.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() = 0;
};

class Simulation {
 public:
  using Task = std::function<void(State&, const Post&)>;
  // Runs a task with the core's state locked.
  using Locker = std::function<void(const Task&)>;

  explicit Simulation(Locker locker);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Runs the task soon on the simulation thread.
  void post(Task task);
  void postAfter(std::chrono::milliseconds delay, Task task);
  // Runs the task on the simulation thread without the state locked.
  void run(std::function<void()> task);
  // Started on first use.
  boost::asio::io_context& io();
  // Runs a task with the state locked, from the simulation thread.
  void locked(const Task& task) { locker_(task); }

  // Keeps a resource under a key; one kept before under the same key is closed.
  void keep(const std::string& key, std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> find(const std::string& key);
  void close(const std::string& key);
  // The keys that begin with `prefix`, in order.
  std::vector<std::string> keys(const std::string& prefix);
  // Removes the resource under a key without closing it, to keep it under another.
  std::shared_ptr<Resource> take(const std::string& key);
  // Closes every resource whose key begins with `prefix`.
  void closeAll(const std::string& prefix);

  // Ends the thread and closes every resource. Final: tasks posted afterwards are dropped,
  // resources kept afterwards are closed at once, and io() is a context that never runs.
  void stop();
  // Lets the next use start the thread again (a test reset, after stop).
  void restart();

 private:
  struct Runtime;
  Runtime* runtime();  // started on first use; null once stopped
  Runtime* running();  // null when not started (or stopping): closing needs none

  Locker locker_;
  std::mutex mutex_;
  std::unique_ptr<Runtime> runtime_;
  bool stopped_ = false;
  std::unique_ptr<boost::asio::io_context> parked_;  // io() after stop
};

}  // namespace standin_core
