// The log facility's way to files, through spdlog: a logger that hands our
// records to spdlog sinks, on the caller's thread or on a writer thread of its
// own, and our rotating file as an spdlog sink. The current file
// <base>_rCURRENT.<ext> is renamed to <base>_r<local date and time>.<ext> when
// the local day changes or the file has grown past its size limit, and only the
// newest rotated files are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include <vumo_common/log.h>

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}  // namespace details
}  // namespace spdlog

namespace vumo_common::log {

struct RotationSettings {
  std::filesystem::path directory;
  std::string base_name;
  std::string extension = "log";
  uint64_t max_bytes = 16 * 1024 * 1024;
  size_t keep_rotated = 90;
};

// Writes each line in the layout of format_line.
class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Creates the folder (owner-only) and opens the current file for appending;
  // null when either fails.
  static std::shared_ptr<RotatingFileSink> open(RotationSettings settings,
                                                Now now = &std::chrono::system_clock::now);
  ~RotatingFileSink() override;

  std::filesystem::path current_path() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  RotatingFileSink(RotationSettings settings, Now now);
  bool open_current();
  void rotate();
  void remove_oldest();

  RotationSettings settings_;
  Now now_;
  int fd_ = -1;
  uint64_t size_ = 0;
  int day_ = -1;  // local calendar day the current file was started, as yyyymmdd
};

// Our records into spdlog sinks. An asynchronous one queues them for a writer
// thread; stop() drains the queue, ends the thread and from then on writes
// straight through. A record's file name must outlive it (a source file literal).
class SpdlogSink : public Sink {
 public:
  SpdlogSink(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, bool asynchronous);
  ~SpdlogSink() override;
  void write(const Record& record) override;
  // Writes out what the sinks hold; an asynchronous one only asks its thread to.
  void flush() override;
  void stop();

 private:
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
  // Shared by writers, held alone to replace the logger.
  std::shared_mutex mutex_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace vumo_common::log
