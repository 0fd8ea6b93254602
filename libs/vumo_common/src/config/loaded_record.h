// A record of the configuration store: read from its file on first use, then
// kept. Readers share the record's lock and writers hold it alone; the first
// load runs once under a lock of its own, so concurrent first users wait for it
// and never see a half-read record.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vumo_common::config {

template <class Record>
class LoadedRecord {
 public:
  explicit LoadedRecord(std::function<Record()> load) : load_(std::move(load)) {}
  LoadedRecord(const LoadedRecord&) = delete;
  LoadedRecord& operator=(const LoadedRecord&) = delete;

  // Runs `f` on the record under the shared lock and answers what it answers.
  template <class F>
  decltype(auto) read(F&& f) {
    const Record& record = loaded();
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(record);
  }
  Record copy() {
    return read([](const Record& record) { return record; });
  }

  // Runs `f` on the record under the exclusive lock and answers what it answers.
  template <class F>
  decltype(auto) write(F&& f) {
    Record& record = loaded();
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(record);
  }

  // The next use reads the file again.
  void forget() {
    std::lock_guard load(load_mutex_);
    std::unique_lock lock(mutex_);
    record_ = Record{};
    loaded_.store(false);
  }

 private:
  Record& loaded() {
    if (!loaded_.load(std::memory_order_acquire)) {
      std::lock_guard lock(load_mutex_);
      if (!loaded_.load(std::memory_order_relaxed)) {
        record_ = load_();
        loaded_.store(true, std::memory_order_release);
      }
    }
    return record_;
  }

  std::function<Record()> load_;
  std::mutex load_mutex_;
  std::atomic<bool> loaded_{false};
  std::shared_mutex mutex_;
  Record record_;
};

}  // namespace vumo_common::config
