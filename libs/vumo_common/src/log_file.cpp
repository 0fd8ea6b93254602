/*
 * Formats log records into lines and appends them to a current file that is renamed aside when the
 * day changes or the size limit is passed. Opening the sink prepares the folder and file; after
 * that each record is formatted, checked against the file's tracked size and day, and written,
 * with a rotation first when one is due. Rotation closes, renames and reopens the file, then
 * deletes the oldest rotated ones. The descriptor, size and day are unguarded here because
 * spdlog's base_sink calls sink_it_ with its mutex held.
 */
#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include "file_util.h"
#include "log.h"

namespace vumo_common::log {
namespace {

namespace fs = std::filesystem;

std::tm local_time(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// Packs the date into one comparable number: 31 January 2025 gives 2025 * 10000 + 1 * 100 + 31 =
// 20250131.
int day_of(const std::tm& local) {
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return level_name(Level::Trace);
    case spdlog::level::debug:
      return level_name(Level::Debug);
    case spdlog::level::info:
      return level_name(Level::Info);
    case spdlog::level::warn:
      return level_name(Level::Warn);
    // Covers critical as well as err, since the facility has no level above Error.
    default:
      return level_name(Level::Error);
  }
}

void append(std::string_view text, spdlog::memory_buf_t& dest) {
  dest.append(text.data(), text.data() + text.size());
}

// %l: the level in capitals; spdlog writes its own names in lower case.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    append(level_text(msg.level), dest);
  }
  // spdlog clones a pattern formatter together with its custom flags, so each flag has to be able
  // to copy itself.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// %@: file and line, "<unnamed>:0" for a record without them; spdlog writes nothing then.
class SourceFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    append(msg.source.filename ? std::string_view(msg.source.filename) : std::string_view("<unnamed>"), dest);
    fmt::format_to(std::back_inserter(dest), ":{}", msg.source.line);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SourceFlag>(); }
};

// %z: the offset from UTC of the record's own local time; spdlog's keeps one for
// ten seconds, so lines just past a daylight-saving change would show the old one.
class OffsetFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm& local, spdlog::memory_buf_t& dest) override {
    const long minutes = local.tm_gmtoff / 60;
    // The sign is taken off first because division would lose it for offsets under an hour. An
    // offset of -12600 s is -210 minutes, written as -03:30.
    const long magnitude = minutes < 0 ? -minutes : minutes;
    fmt::format_to(std::back_inserter(dest), "{}{:02}:{:02}", minutes < 0 ? '-' : '+', magnitude / 60,
                   magnitude % 60);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<OffsetFlag>(); }
};

// A rotated file's place in time: its stamp, then the number added on a clash.
struct RotatedName {
  std::string stamp;
  unsigned number = 0;
  fs::path path;
};

}  // namespace

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  // The flags must be added before set_pattern, which compiles the pattern and looks them up;
  // added later, they would not replace spdlog's own.
  formatter->add_flag<LevelFlag>('l').add_flag<SourceFlag>('@').add_flag<OffsetFlag>('z');
  formatter->set_pattern("[%Y-%m-%d %H:%M:%S.%f %z] %l [%@] %v");
  return formatter;
}

std::shared_ptr<RotatingFileSink> RotatingFileSink::open(RotationSettings settings, Now now) {
  // A true result from make_owner_directories is an error, so the sink is given up before any file
  // is opened.
  if (!settings.directory.empty() && make_owner_directories(settings.directory)) return nullptr;
  std::shared_ptr<RotatingFileSink> sink(new RotatingFileSink(std::move(settings), std::move(now)));
  if (!sink->open_current()) return nullptr;
  return sink;
}

RotatingFileSink::RotatingFileSink(RotationSettings settings, Now now)
    : settings_(std::move(settings)), now_(std::move(now)) {
  formatter_ = line_formatter();
}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingFileSink::current_path() const {
  return settings_.directory / (settings_.base_name + "_rCURRENT." + settings_.extension);
}

bool RotatingFileSink::open_current() {
  const fs::path path = current_path();
  // O_APPEND puts each write at the file's end, O_NOFOLLOW refuses a symbolic link in the file's
  // place, and O_CLOEXEC keeps the descriptor out of programs started later.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  struct stat st {};
  ::fstat(fd_, &st);
  // Counting what is already there makes the size limit hold across restarts.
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
  // Checked before writing, so a line is never split between files and a file can exceed max_bytes
  // by the line that crossed the limit. The size_ > 0 test keeps a day change from renaming an
  // empty file.
  if (size_ > settings_.max_bytes || (size_ > 0 && day_of(local_time(now_())) != day_)) rotate();
  // Reopening can fail during rotate; the line is then dropped.
  if (fd_ < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the service runs on without this line
    // A write may take only part of the line, so the loop goes on with the rest and size_ grows by
    // what was really written.
    rest.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
}

void RotatingFileSink::rotate() {
  // The stamp is the moment of rotation, so a file turned at a day change carries the new day's
  // date.
  const std::tm local = local_time(now_());
  const std::string stamp =
      fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string prefix = settings_.base_name + "_r" + stamp;
  fs::path target = settings_.directory / (prefix + "." + settings_.extension);
  // Two rotations within one second would share a name, and rename would replace the earlier file;
  // the number gives _1, _2 and so on until a name is free.
  for (unsigned n = 1; ::access(target.c_str(), F_OK) == 0; ++n) {
    target = settings_.directory / fmt::format("{}_{}.{}", prefix, n, settings_.extension);
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ::rename(current_path().c_str(), target.c_str());
  open_current();
  // Replaces the day chosen by open_current, which comes from the old file's last write if the
  // rename did not happen; the next line would then rotate again.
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
    // The current file shares the prefix and must never be counted or deleted. A full stamp such
    // as 2025-01-31_23-59-59 has 19 characters.
    if (stamp == "CURRENT" || stamp.size() < 19) continue;
    RotatedName r{stamp.substr(0, 19), 0, entry.path()};
    // In 2025-01-31_23-59-59_2 the underscore is at index 19 and the number starts at 20, giving
    // 2.
    if (stamp.size() > 20 && stamp[19] == '_')
      r.number = static_cast<unsigned>(std::atoi(stamp.c_str() + 20));
    rotated.push_back(std::move(r));
  }
  if (rotated.size() <= settings_.keep_rotated) return;
  std::sort(rotated.begin(), rotated.end(), [](const RotatedName& a, const RotatedName& b) {
    // Zero-padded stamps sort as text in time order. The clash number is compared as a number,
    // since as text _10 would come before _2.
    return std::tie(a.stamp, a.number) < std::tie(b.stamp, b.number);
  });
  // With 92 files and 90 to keep, indexes 0 and 1 go, the two oldest. Adding on the left avoids an
  // unsigned subtraction.
  for (size_t i = 0; i + settings_.keep_rotated < rotated.size(); ++i) fs::remove(rotated[i].path, ec);
}

}  // namespace vumo_common::log
