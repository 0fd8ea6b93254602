// A log file that rotates: the current file <base>_rCURRENT.<ext> is renamed to
// <base>_r<local date and time>.<ext> when the local day changes or the file
// has grown past its size limit, and only the newest rotated files are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <vumo_common/log.h>

namespace vumo_common::log {

struct RotationSettings {
  std::filesystem::path directory;
  std::string base_name;
  std::string extension = "log";
  uint64_t max_bytes = 16 * 1024 * 1024;
  size_t keep_rotated = 90;
};

class RotatingFileSink : public Sink {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Creates the folder (owner-only) and opens the current file for appending;
  // null when either fails.
  static std::shared_ptr<RotatingFileSink> open(RotationSettings settings,
                                                Now now = &std::chrono::system_clock::now);
  ~RotatingFileSink() override;

  void write(const Record& record) override;
  std::filesystem::path current_path() const;

 private:
  RotatingFileSink(RotationSettings settings, Now now);
  bool open_current();
  void rotate();
  void remove_oldest();

  RotationSettings settings_;
  Now now_;
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t size_ = 0;
  int day_ = -1;  // local calendar day the current file was started, as yyyymmdd
};

// Hands records to a writer thread; stop() drains the queue, ends the thread and
// from then on writes straight through.
class AsyncSink : public Sink {
 public:
  explicit AsyncSink(std::shared_ptr<Sink> inner);
  ~AsyncSink() override;
  void write(const Record& record) override;
  void flush() override;
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vumo_common::log
