/*
 * Thins out repeated log lines for heartbeat URLs and hands the text for other URLs back
 * unchanged. The line kind picks one gate of a process-wide set, and that gate decides whether the
 * text passes and what count goes with it. A mutex guards creating the set on first use and
 * replacing it.
 */
#include "api_log_gates.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include <vumo_common/log.h>
#include <vumo_common/url.h>

namespace vumo_common {
namespace {

bool is_heartbeat_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  std::string_view path = url->rest;
  path = path.substr(0, path.find_first_of("?#"));
  return path.ends_with("/api/heartbeat");
}

using Now = std::function<std::chrono::steady_clock::time_point()>;

struct Gates {
  explicit Gates(const Now& now)
      : gates{log::RateGate(kInterval, now), log::RateGate(kInterval, now), log::RateGate(kInterval, now),
              log::RateGate(kInterval, now), log::RateGate(kInterval, now)} {}
  static constexpr auto kInterval = std::chrono::minutes(10);
  std::array<log::RateGate, 5> gates;
};

std::mutex gates_mutex;
std::shared_ptr<Gates> current_gates;

// Returns shared ownership, so a set still in use outlives its replacement by
// restart_api_log_gates.
std::shared_ptr<Gates> gates() {
  std::lock_guard lock(gates_mutex);
  if (!current_gates) current_gates = std::make_shared<Gates>(&std::chrono::steady_clock::now);
  return current_gates;
}

}  // namespace

std::optional<std::string> api_log_text(ApiLogLine line, std::string_view url, std::string text) {
  if (!is_heartbeat_url(url)) return text;
  auto all = gates();
  // The enumerator's value is the array index, so a new ApiLogLine needs another gate.
  const auto [passes, count] = log::rate_gate_check(all->gates[static_cast<std::size_t>(line)]);
  if (!passes) return std::nullopt;
  // A count of 3 appends " (x3)"; a count of 1 appends nothing.
  if (count > 1) text += " (x" + std::to_string(count) + ")";
  return text;
}

void detail::restart_api_log_gates(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(gates_mutex);
  current_gates = std::make_shared<Gates>(now);
}

}  // namespace vumo_common
