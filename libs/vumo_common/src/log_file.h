// The log facility's way to files, through spdlog: the line layout as an spdlog
// formatter, and the rotating file as an spdlog sink. The current file
// <base>_rCURRENT.<ext> is renamed to <base>_r<local date and time>.<ext> when
// the local day changes or the file has grown past its size limit, and only the
// newest rotated files are kept; spdlog's own rotating and daily sinks name and
// turn their files otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

namespace vumo_common::log {

// "[2025-01-31 23:59:59.123456 +01:00] INFO [file.cpp:42] message", in local time.
std::unique_ptr<spdlog::formatter> line_formatter();

struct RotationSettings {
  std::filesystem::path directory;
  std::string base_name;
  std::string extension = "log";
  uint64_t max_bytes = 16 * 1024 * 1024;
  size_t keep_rotated = 90;
};

// Writes each line in the layout of line_formatter unless given another formatter.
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

}  // namespace vumo_common::log
