#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/logger.h>

#include "file_util.h"

namespace vumo_common::log {
namespace {

namespace fs = std::filesystem;

std::tm local_time(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

int day_of(const std::tm& local) {
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

Level level_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    default:
      return Level::Error;
  }
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      break;
  }
  return spdlog::level::off;
}

// Lines in the layout of format_line, whichever thread writes them.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const Record record{level_of(msg.level),
                        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                        msg.source.filename ? std::string_view(msg.source.filename) : std::string_view(),
                        msg.source.line,
                        std::string_view(msg.payload.data(), msg.payload.size()),
                        msg.time};
    const std::string line = format_line(record);
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

std::shared_ptr<spdlog::logger> make_logger(const std::vector<std::shared_ptr<spdlog::sinks::sink>>& sinks,
                                            const std::shared_ptr<spdlog::details::thread_pool>& pool) {
  std::shared_ptr<spdlog::logger> logger;
  if (pool) {
    logger = std::make_shared<spdlog::async_logger>("vumo", sinks.begin(), sinks.end(), pool,
                                                    spdlog::async_overflow_policy::block);
  } else {
    logger = std::make_shared<spdlog::logger>("vumo", sinks.begin(), sinks.end());
  }
  // The facility's level rules already chose the record.
  logger->set_level(spdlog::level::trace);
  return logger;
}

// A rotated file's place in time: its stamp, then the number added on a clash.
struct RotatedName {
  std::string stamp;
  unsigned number = 0;
  fs::path path;
};

}  // namespace

std::shared_ptr<RotatingFileSink> RotatingFileSink::open(RotationSettings settings, Now now) {
  if (!settings.directory.empty() && make_owner_directories(settings.directory)) return nullptr;
  std::shared_ptr<RotatingFileSink> sink(new RotatingFileSink(std::move(settings), std::move(now)));
  if (!sink->open_current()) return nullptr;
  return sink;
}

RotatingFileSink::RotatingFileSink(RotationSettings settings, Now now)
    : settings_(std::move(settings)), now_(std::move(now)) {
  formatter_ = std::make_unique<LineFormatter>();
}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingFileSink::current_path() const {
  return settings_.directory / (settings_.base_name + "_rCURRENT." + settings_.extension);
}

bool RotatingFileSink::open_current() {
  const fs::path path = current_path();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  ::fstat(fd_, &st);
  size_ = static_cast<uint64_t>(st.st_size);
  // A file left from an earlier run counts from the day it was last written.
  day_ = size_ > 0 ? day_of(local_time(std::chrono::system_clock::from_time_t(st.st_mtime)))
                   : day_of(local_time(now_()));
  return true;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  const std::string_view line(formatted.data(), formatted.size());
  if (size_ > settings_.max_bytes || (size_ > 0 && day_of(local_time(now_())) != day_)) rotate();
  if (fd_ < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the service runs on without this line
    rest.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
}

void RotatingFileSink::rotate() {
  const std::tm local = local_time(now_());
  const std::string stamp =
      fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string prefix = settings_.base_name + "_r" + stamp;
  fs::path target = settings_.directory / (prefix + "." + settings_.extension);
  for (unsigned n = 1; ::access(target.c_str(), F_OK) == 0; ++n) {
    target = settings_.directory / fmt::format("{}_{}.{}", prefix, n, settings_.extension);
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ::rename(current_path().c_str(), target.c_str());
  open_current();
  day_ = day_of(local);
  remove_oldest();
}

void RotatingFileSink::remove_oldest() {
  const std::string prefix = settings_.base_name + "_r";
  const std::string extension = "." + settings_.extension;
  std::vector<RotatedName> rotated;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(settings_.directory, ec)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with(prefix) || !name.ends_with(extension)) continue;
    std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (stamp == "CURRENT" || stamp.size() < 19) continue;
    RotatedName r{stamp.substr(0, 19), 0, entry.path()};
    if (stamp.size() > 20 && stamp[19] == '_')
      r.number = static_cast<unsigned>(std::atoi(stamp.c_str() + 20));
    rotated.push_back(std::move(r));
  }
  if (rotated.size() <= settings_.keep_rotated) return;
  std::sort(rotated.begin(), rotated.end(), [](const RotatedName& a, const RotatedName& b) {
    return std::tie(a.stamp, a.number) < std::tie(b.stamp, b.number);
  });
  for (size_t i = 0; i + settings_.keep_rotated < rotated.size(); ++i) fs::remove(rotated[i].path, ec);
}

SpdlogSink::SpdlogSink(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks, bool asynchronous)
    : sinks_(std::move(sinks)) {
  if (asynchronous) pool_ = std::make_shared<spdlog::details::thread_pool>(8192, 1);
  logger_ = make_logger(sinks_, pool_);
}

SpdlogSink::~SpdlogSink() {
  stop();
}

void SpdlogSink::write(const Record& record) {
  std::shared_lock lock(mutex_);
  logger_->log(record.time,
               spdlog::source_loc(record.file.empty() ? nullptr : record.file.data(), record.line, nullptr),
               spdlog_level(record.level),
               spdlog::string_view_t(record.message.data(), record.message.size()));
}

void SpdlogSink::flush() {
  std::shared_lock lock(mutex_);
  logger_->flush();
}

void SpdlogSink::stop() {
  std::unique_lock lock(mutex_);
  if (!pool_) return;
  logger_ = make_logger(sinks_, nullptr);
  // Its thread writes out everything queued before it ends.
  pool_.reset();
}

}  // namespace vumo_common::log
