/*
 * Passes log records to the open capture sinks and, where the level rules allow, to the installed
 * spdlog logger. The VLOG macros ask enabled first, so a message is formatted only when something
 * may take it; write then decides again under the lock, because the logger or the sinks may have
 * changed in between. One registry holds the logger, the rules and the capture hooks behind a
 * shared mutex: writing takes it shared, while installing, replacing and opening or closing a
 * capture take it exclusively.
 */
#include "log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include <spdlog/logger.h>

namespace vumo_common::log {
namespace {

using CaptureHook = std::function<void(const CaptureSink::Line&)>;

struct Registry {
  std::shared_mutex mutex;
  std::shared_ptr<spdlog::logger> logger;
  LevelSpec levels;
  // Points into the state of live CaptureSink objects, so an entry must be removed before that
  // state is freed.
  std::vector<CaptureHook*> captures;
};

// Built on first use, so code that logs while other static objects are still being constructed
// finds it ready.
Registry& registry() {
  static Registry r;
  return r;
}

// Mirrors the size of the registry's captures so that enabled can look without locking; changed
// only under the exclusive lock.
std::atomic<int> capture_count{0};

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Records name their file relative to the project, not the build machine.
std::string_view short_file(std::string_view file) {
#ifdef GLIM_SOURCE_DIR
  constexpr std::string_view root = GLIM_SOURCE_DIR "/";
  if (file.starts_with(root)) file.remove_prefix(root.size());
#endif
  while (file.starts_with("../")) file.remove_prefix(3);
  // Only the front is ever cut, so data() still runs to the literal's terminating null, which
  // write needs when it hands the bare pointer to spdlog.
  return file;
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

// Whether the installed facility takes the record (shared lock held).
bool facility_takes(const Registry& r, Level level, std::string_view target) {
  // Lower numbers are more severe: under a rule of Info (3), Warn (2) passes and Debug (4) does
  // not. Off (0) would pass every rule, so enabled and write turn it away beforehand.
  return r.logger && static_cast<int>(level) <= static_cast<int>(r.levels.level_for(target));
}

// Where the next control character starts, and how many bytes it takes.
std::pair<size_t, size_t> next_control(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    // In valid UTF-8, 0xc2 and 0xe2 occur only as lead bytes, so a match cannot begin inside
    // another character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return {i, 1};
    // A missing second byte reads as 0, which fits neither test below, so a sequence cut off at
    // the end counts as ordinary bytes.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xc2 && next >= 0x80 && next <= 0x9f) return {i, 2};
    if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9))
      return {i, 3};
  }
  return {std::string_view::npos, 0};
}

}  // namespace

std::string escape_controls(std::string_view text) {
  auto [at, size] = next_control(text, 0);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  // End of the last control handled. For a, tab, b the search gives {1, 1}: "a" is copied, the
  // escape added, done becomes 2, and "b" follows as the tail.
  size_t done = 0;
  while (at != std::string_view::npos) {
    out.append(text.substr(done, at - done));
    const auto c = static_cast<unsigned char>(text[at]);
    if (size == 1) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += fmt::format("\\x{:02x}", c);
      }
    } else if (size == 2) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[at + 1]));
    } else {
      out += static_cast<unsigned char>(text[at + 2]) == 0xa8 ? "\\u{2028}" : "\\u{2029}";
    }
    done = at + size;
    std::tie(at, size) = next_control(text, done);
  }
  out.append(text.substr(done));
  return out;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  return "OFF";
}

std::optional<Level> parse_level(std::string_view text) {
  const std::string name = lower(text);
  if (name == "off") return Level::Off;
  if (name == "error") return Level::Error;
  if (name == "warn") return Level::Warn;
  if (name == "info") return Level::Info;
  if (name == "debug") return Level::Debug;
  if (name == "trace") return Level::Trace;
  return std::nullopt;
}

std::optional<LevelSpec> LevelSpec::parse(std::string_view text) {
  // Starting from Off means that "a=debug" alone silences every target outside a.
  LevelSpec levels(Level::Off);
  bool any = false;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
        // One unreadable entry rejects the whole text, rather than leaving a half-applied set of
        // rules.
        if (!level) return std::nullopt;
        levels.fallback_ = *level;
      } else {
        const std::string_view module = trim(entry.substr(0, eq));
        auto level = parse_level(trim(entry.substr(eq + 1)));
        if (module.empty() || !level) return std::nullopt;
        levels.set(std::string(module), *level);
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Empty entries are skipped, so "info," is accepted, but a text of nothing but blanks and commas
  // is not.
  if (!any) return std::nullopt;
  return levels;
}

void LevelSpec::set(std::string module, Level level) {
  // Drops an earlier entry for the same module, so the last one set wins. This has to come before
  // module is moved from.
  std::erase_if(modules_, [&](const auto& entry) { return entry.first == module; });
  modules_.emplace_back(std::move(module), level);
  // Longest first lets level_for stop at its first match: for "a::b::c" the entry "a::b" is tried
  // before "a".
  std::stable_sort(modules_.begin(), modules_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

Level LevelSpec::level_for(std::string_view target) const {
  for (const auto& [module, level] : modules_) {
    // "a::b" covers "a::b" and "a::b::c" but not "a::bc", whose remainder "c" does not begin with
    // "::".
    if (target.starts_with(module) &&
        (target.size() == module.size() || target.substr(module.size()).starts_with("::"))) {
      return level;
    }
  }
  return fallback_;
}

bool install(std::shared_ptr<spdlog::logger> logger, LevelSpec levels) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.logger) return false;
  r.logger = std::move(logger);
  r.levels = std::move(levels);
  return true;
}

bool replace_logger(const std::shared_ptr<spdlog::logger>& current,
                    std::shared_ptr<spdlog::logger> replacement) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Comparing and replacing happen under one exclusive lock, so a caller whose current logger has
  // meanwhile been replaced by another gets false and does not undo that change.
  if (!r.logger || r.logger != current) return false;
  r.logger = std::move(replacement);
  return true;
}

bool installed() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.logger != nullptr;
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  // Captures take every level, so the rules are not consulted here. A relaxed read is enough
  // because write looks at the captures again under the lock.
  if (capture_count.load(std::memory_order_relaxed) > 0) return true;
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return facility_takes(r, level, target);
}

void write(Level level, std::string_view target, std::string_view file, int line, std::string_view raw) {
  if (level == Level::Off) return;
  std::string escaped;
  std::string_view message = raw;
  // Text without controls goes on uncopied; otherwise message is a view of escaped, which must
  // live until the logger call returns.
  if (next_control(raw, 0).first != std::string_view::npos) message = escaped = escape_controls(raw);
  const std::string_view source = short_file(file);
  auto& r = registry();
  // Held through the hooks and the logger call, so neither a sink nor the logger can be taken out
  // while a record is using it.
  std::shared_lock lock(r.mutex);
  if (!r.captures.empty()) {
    const CaptureSink::Line captured{level, std::string(target), std::string(source), line,
                                     std::string(message)};
    for (auto* capture : r.captures) (*capture)(captured);
  }
  if (facility_takes(r, level, target)) {
    // This overload takes finished text, so braces in the message are not read as format fields.
    r.logger->log(spdlog::source_loc(source.empty() ? nullptr : source.data(), line, nullptr),
                  spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
  }
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
  CaptureHook hook;
};

CaptureSink::CaptureSink() : state_(std::make_shared<State>()) {
  State* state = state_.get();
  // Writers share the registry lock and can run this hook at the same time, hence the separate
  // mutex. The pointer is raw because a shared_ptr held by the state's own hook would keep the
  // state alive forever.
  state->hook = [state](const Line& line) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(line);
  };
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.captures.push_back(&state->hook);
  capture_count.fetch_add(1);
}

CaptureSink::~CaptureSink() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // Getting the exclusive lock waits for writes in progress, so no hook is still running when
  // state_ is released after this body.
  std::erase(r.captures, &state_->hook);
  capture_count.fetch_sub(1);
}

std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool CaptureSink::contains(std::string_view text, std::string_view target) const {
  std::lock_guard lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(), [&](const Line& line) {
    return line.message.find(text) != std::string::npos && (target.empty() || line.target == target);
  });
}

std::string CaptureSink::all_text() const {
  std::lock_guard lock(state_->mutex);
  std::string out;
  for (const auto& line : state_->lines) out += line.message + "\n";
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

// With a 10 s interval and calls at 0, 3, 7 and 12 s, the first passes with a count of 1, the next
// two return false, and the last passes with 3. Blocked calls leave last_pass_ alone, so a steady
// stream cannot postpone the next pass.
std::pair<bool, uint64_t> rate_gate_check(RateGate& gate) {
  std::lock_guard lock(gate.mutex_);
  ++gate.count_;
  const auto now = gate.now_();
  if (gate.last_pass_) {
    // A clock that reads earlier than the last pass counts as no time elapsed.
    const auto elapsed = now > *gate.last_pass_ ? now - *gate.last_pass_ : RateGate::Clock::duration::zero();
    if (elapsed < gate.interval_) return {false, 0};
  }
  gate.last_pass_ = now;
  return {true, std::exchange(gate.count_, 0)};
}

}  // namespace vumo_common::log
