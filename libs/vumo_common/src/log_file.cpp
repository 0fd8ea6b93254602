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
    : settings_(std::move(settings)), now_(std::move(now)) {}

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

void RotatingFileSink::write(const Record& record) {
  const std::string line = format_line(record) + "\n";
  std::lock_guard lock(mutex_);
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

struct AsyncSink::State {
  struct OwnedRecord {
    Level level;
    std::string target, file, message;
    int line;
    std::chrono::system_clock::time_point time;
  };

  std::shared_ptr<Sink> inner;
  std::mutex mutex;
  std::condition_variable wake, drained;
  std::deque<OwnedRecord> queue;
  bool stopping = false;
  bool stopped = false;
  bool busy = false;
  std::thread worker;

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      while (!queue.empty()) {
        OwnedRecord r = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();
        inner->write(Record{r.level, r.target, r.file, r.line, r.message, r.time});
        lock.lock();
        busy = false;
      }
      drained.notify_all();
      if (stopping) return;
    }
  }
};

AsyncSink::AsyncSink(std::shared_ptr<Sink> inner) : state_(std::make_unique<State>()) {
  state_->inner = std::move(inner);
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

AsyncSink::~AsyncSink() {
  stop();
}

void AsyncSink::write(const Record& record) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping || state_->stopped) {
    lock.unlock();
    state_->inner->write(record);
    return;
  }
  state_->queue.push_back({record.level, std::string(record.target), std::string(record.file),
                           std::string(record.message), record.line, record.time});
  state_->wake.notify_one();
}

void AsyncSink::flush() {
  std::unique_lock lock(state_->mutex);
  state_->drained.wait(lock, [&] { return state_->stopped || (state_->queue.empty() && !state_->busy); });
}

void AsyncSink::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || state_->stopping) return;
    state_->stopping = true;
    state_->wake.notify_one();
  }
  state_->worker.join();
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
}

}  // namespace vumo_common::log
