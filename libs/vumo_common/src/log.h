// The process-wide log facility: records carry a target (the module path, such
// as "vumo_common::config") and their source location. The installed spdlog
// logger writes those the level rules let through for their target; nothing is
// written until one is installed, except to the capture sinks that tests open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog {
class logger;
}  // namespace spdlog

namespace vumo_common::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Upper-case name as written in a line: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// Reads "off", "error", "warn", "info", "debug", "trace" in any case.
std::optional<Level> parse_level(std::string_view text);

// Which level applies to which target: a default plus per-module levels, where a
// module entry covers the module and everything below it ("a::b" covers "a::b::c").
// Text form: comma-separated entries, each a level or module=level.
class LevelSpec {
 public:
  explicit LevelSpec(Level fallback = Level::Debug) : fallback_(fallback) {}
  static std::optional<LevelSpec> parse(std::string_view text);
  void set(std::string module, Level level);
  Level level_for(std::string_view target) const;

 private:
  Level fallback_;
  std::vector<std::pair<std::string, Level>> modules_;  // longest module first
};

// Installs the process-wide facility: the logger takes the records the levels
// let through. False (and nothing changes) when one is installed already.
bool install(std::shared_ptr<spdlog::logger> logger, LevelSpec levels);
// Puts the replacement in place of the installed logger when that is still
// `current`, the levels kept; false otherwise.
bool replace_logger(const std::shared_ptr<spdlog::logger>& current,
                    std::shared_ptr<spdlog::logger> replacement);
bool installed();

bool enabled(Level level, std::string_view target);
// The file must outlive the record (a source file literal): an asynchronous logger
// writes it later. The message is written with its control characters escaped.
void write(Level level, std::string_view target, std::string_view file, int line, std::string_view message);

// The text with every control character (C0, DEL, C1, line and paragraph
// separators) written as an escape ("\n", "\x1b", "\u{85}"), so that paths,
// names and messages from peers or the file system cannot begin a line of
// their own in the log. Other bytes are kept as they are.
std::string escape_controls(std::string_view text);

// Collects every record, at every level, while it lives; for tests.
class CaptureSink {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string file;
    int line;
    std::string message;
  };
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Line> lines() const;
  // True when some line's message contains the text (and, if given, has the target).
  bool contains(std::string_view text, std::string_view target = {}) const;
  // Every line's message joined by newlines, for checking that a secret never appears.
  std::string all_text() const;
  void clear();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Thins out a log line that could otherwise repeat many times a second: at most
// one pass per interval, each pass telling how many calls it stands for.
class RateGate {
 public:
  using Clock = std::chrono::steady_clock;  // stands still while the machine sleeps
  using Now = std::function<Clock::time_point()>;

  explicit RateGate(Clock::duration interval, Now now = &Clock::now)
      : interval_(interval), now_(std::move(now)) {}

 private:
  friend std::pair<bool, uint64_t> rate_gate_check(RateGate& gate);

  std::mutex mutex_;
  uint64_t count_ = 0;
  std::optional<Clock::time_point> last_pass_;
  Clock::duration interval_;
  Now now_;
};

// Whether this call passes, and when it does, the calls since the previous pass
// including this one. The first call always passes.
std::pair<bool, uint64_t> rate_gate_check(RateGate& gate);

}  // namespace vumo_common::log

#define VLOG_AT(level, target, ...)                                                             \
  do {                                                                                          \
    if (::vumo_common::log::enabled(level, target))                                             \
      ::vumo_common::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define VLOG_ERROR(target, ...) VLOG_AT(::vumo_common::log::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::vumo_common::log::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::vumo_common::log::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::vumo_common::log::Level::Debug, target, __VA_ARGS__)
#define VLOG_TRACE(target, ...) VLOG_AT(::vumo_common::log::Level::Trace, target, __VA_ARGS__)
