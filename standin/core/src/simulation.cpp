/*
 * Runs tasks, timers and resource closing on one background thread, which is created on first use
 * and joined by stop(). Calls that queue work get their context from runtime(), which starts the
 * thread, while lookups and closes use running(), which does not. Resources sit in an ordered map
 * under string keys, guarded by a mutex separate from the one over the start and stop state. No
 * map lock is held while a resource's close() runs, so closing may call back into the map.
 */
#include "simulation.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

namespace standin_core {

namespace asio = boost::asio;

struct Simulation::Runtime {
  asio::io_context io;
  // Without this guard io.run() would return as soon as the queue is empty, and the thread would
  // end before its first task.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::mutex resourcesMutex;
  std::map<std::string, std::shared_ptr<Resource>> resources;
  // Declared last because members are built in order: the thread uses io as soon as it starts.
  std::thread thread;

  Runtime() : thread([this] { io.run(); }) {}

  std::vector<std::shared_ptr<Resource>> takeResources(const std::string& prefix) {
    std::lock_guard lock(resourcesMutex);
    std::vector<std::shared_ptr<Resource>> taken;
    // Keys with the same prefix are neighbours in the sorted map, so the walk starts at the first
    // candidate and stops at the first mismatch. With keys a1, a2, b1 and prefix "a" it takes two;
    // an empty prefix takes everything.
    for (auto it = resources.lower_bound(prefix); it != resources.end() && it->first.starts_with(prefix);) {
      taken.push_back(std::move(it->second));
      it = resources.erase(it);
    }
    return taken;
  }

  void closeLater(std::vector<std::shared_ptr<Resource>> taken) {
    if (taken.empty()) return;
    // The handler owns the resources, so they stay alive until they have been closed on the
    // simulation thread.
    asio::post(io, [taken = std::move(taken)] {
      for (const auto& r : taken) r->close();
    });
  }

  // Must be called from another thread, since a thread cannot join itself. io.stop() leaves queued
  // handlers unrun; after the restart, poll() runs those that are ready on the calling thread,
  // which is then the only one using io.
  void shutDown() {
    work.reset();
    io.stop();
    thread.join();
    // Let the closed resources finish their cancelled waits before they go.
    io.restart();
    for (const auto& r : takeResources("")) r->close();
    io.poll();
  }
};

Simulation::Simulation(Locker locker) : locker_(std::move(locker)) {}

Simulation::~Simulation() {
  stop();
}

// The pointer is borrowed: stop() destroys the Runtime, so callers must not store it.
Simulation::Runtime* Simulation::runtime() {
  std::lock_guard lock(mutex_);
  if (stopped_) return nullptr;
  if (!runtime_) runtime_ = std::make_unique<Runtime>();
  return runtime_.get();
}

Simulation::Runtime* Simulation::running() {
  std::lock_guard lock(mutex_);
  return runtime_.get();
}

asio::io_context& Simulation::io() {
  if (Runtime* rt = runtime()) return rt->io;
  // runtime() has already released mutex_, which is not recursive, so it can be locked again here.
  std::lock_guard lock(mutex_);
  if (!parked_) parked_ = std::make_unique<asio::io_context>();
  return *parked_;
}

void Simulation::post(Task task) {
  if (Runtime* rt = runtime()) asio::post(rt->io, [this, task = std::move(task)] { locker_(task); });
}

void Simulation::run(std::function<void()> task) {
  if (Runtime* rt = runtime()) asio::post(rt->io, std::move(task));
}

void Simulation::postAfter(std::chrono::milliseconds delay, Task task) {
  Runtime* rt = runtime();
  if (rt == nullptr) return;
  // The handler holds the timer it waits on; destroying the timer earlier would cancel the wait,
  // and the task would be skipped because ec is set.
  auto timer = std::make_shared<asio::steady_timer>(rt->io, delay);
  timer->async_wait([this, timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) locker_(task);
  });
}

void Simulation::keep(const std::string& key, std::shared_ptr<Resource> resource) {
  Runtime* rt = runtime();
  if (rt == nullptr) {
    // With no thread to post to, the close happens on the caller's thread.
    resource->close();
    return;
  }
  std::vector<std::shared_ptr<Resource>> old;
  {
    std::lock_guard lock(rt->resourcesMutex);
    // A new key gives an empty slot, so only a resource that was really replaced is collected for
    // closing.
    auto& slot = rt->resources[key];
    if (slot) old.push_back(std::move(slot));
    slot = std::move(resource);
  }
  rt->closeLater(std::move(old));
}

std::shared_ptr<Resource> Simulation::find(const std::string& key) {
  Runtime* current = running();
  if (current == nullptr) return nullptr;
  Runtime& rt = *current;
  std::lock_guard lock(rt.resourcesMutex);
  auto it = rt.resources.find(key);
  return it == rt.resources.end() ? nullptr : it->second;
}

void Simulation::close(const std::string& key) {
  Runtime* current = running();
  if (current == nullptr) return;
  Runtime& rt = *current;
  std::vector<std::shared_ptr<Resource>> taken;
  {
    std::lock_guard lock(rt.resourcesMutex);
    auto it = rt.resources.find(key);
    if (it == rt.resources.end()) return;
    taken.push_back(std::move(it->second));
    rt.resources.erase(it);
  }
  rt.closeLater(std::move(taken));
}

std::vector<std::string> Simulation::keys(const std::string& prefix) {
  std::vector<std::string> out;
  Runtime* current = running();
  if (current == nullptr) return out;
  Runtime& rt = *current;
  std::lock_guard lock(rt.resourcesMutex);
  for (auto it = rt.resources.lower_bound(prefix); it != rt.resources.end() && it->first.starts_with(prefix);
       ++it)
    out.push_back(it->first);
  return out;
}

std::shared_ptr<Resource> Simulation::take(const std::string& key) {
  Runtime* current = running();
  if (current == nullptr) return nullptr;
  Runtime& rt = *current;
  std::lock_guard lock(rt.resourcesMutex);
  auto it = rt.resources.find(key);
  if (it == rt.resources.end()) return nullptr;
  std::shared_ptr<Resource> taken = std::move(it->second);
  rt.resources.erase(it);
  return taken;
}

void Simulation::closeAll(const std::string& prefix) {
  Runtime* current = running();
  if (current == nullptr) return;
  Runtime& rt = *current;
  rt.closeLater(rt.takeResources(prefix));
}

// The runtime is moved out under the lock but shut down without it. A task still running can then
// call post() or find() and get the stopped answer, instead of blocking on mutex_ while join()
// waits for it. A second call finds no runtime and does nothing.
void Simulation::stop() {
  std::unique_ptr<Runtime> rt;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    rt = std::move(runtime_);
  }
  if (rt) rt->shutDown();
}

// Only clears the flag; the next runtime() call builds a new thread with an empty resource map.
void Simulation::restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

}  // namespace standin_core
