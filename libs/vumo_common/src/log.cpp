#include "log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>

namespace vumo_common::log {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::shared_ptr<Facility> facility;
  std::vector<std::function<void(const Record&)>*> captures;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<int> capture_count{0};

std::string lower(std::string_view text) {
  std::string out(text);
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
  return file;
}

}  // namespace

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

std::string format_line(const Record& record) {
  using namespace std::chrono;
  const auto since_epoch = record.time.time_since_epoch();
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  const std::time_t t = secs.count();
  std::tm local{};
  localtime_r(&t, &local);
  const long offset_min = local.tm_gmtoff / 60;
  const char sign = offset_min < 0 ? '-' : '+';
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  const std::string_view file = record.file.empty() ? std::string_view("<unnamed>") : record.file;
  return fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {}{:02}:{:02}] {} [{}:{}] {}",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, micros, sign, abs_min / 60, abs_min % 60, level_name(record.level), file,
                     record.line, record.message);
}

std::optional<LevelSpec> LevelSpec::parse(std::string_view text) {
  LevelSpec levels(Level::Off);
  bool any = false;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      const size_t eq = entry.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(entry);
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
  if (!any) return std::nullopt;
  return levels;
}

void LevelSpec::set(std::string module, Level level) {
  std::erase_if(modules_, [&](const auto& entry) { return entry.first == module; });
  modules_.emplace_back(std::move(module), level);
  std::stable_sort(modules_.begin(), modules_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

Level LevelSpec::level_for(std::string_view target) const {
  for (const auto& [module, level] : modules_) {
    if (target.starts_with(module) &&
        (target.size() == module.size() || target.substr(module.size()).starts_with("::"))) {
      return level;
    }
  }
  return fallback_;
}

bool install(std::shared_ptr<Facility> facility) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.facility) return false;
  r.facility = std::move(facility);
  return true;
}

bool installed() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.facility != nullptr;
}

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off) return false;
  if (capture_count.load(std::memory_order_relaxed) > 0) return true;
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.facility && static_cast<int>(level) <= static_cast<int>(r.facility->levels.level_for(target));
}

void write(Level level, std::string_view target, std::string_view file, int line, std::string_view message) {
  const Record record{level, target, short_file(file), line, message, std::chrono::system_clock::now()};
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  for (auto* capture : r.captures) (*capture)(record);
  if (r.facility && static_cast<int>(level) <= static_cast<int>(r.facility->levels.level_for(target))) {
    for (const auto& sink : r.facility->sinks) sink->write(record);
  }
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
  std::function<void(const Record&)> hook;
};

CaptureSink::CaptureSink() : state_(std::make_shared<State>()) {
  State* state = state_.get();
  state->hook = [state](const Record& record) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back({record.level, std::string(record.target), std::string(record.file), record.line,
                            std::string(record.message)});
  };
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.captures.push_back(&state->hook);
  capture_count.fetch_add(1);
}

CaptureSink::~CaptureSink() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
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
