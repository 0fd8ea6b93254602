// Log lines of the API requests that a heartbeat would repeat every few
// seconds: for URLs whose path ends in "/api/heartbeat" each passes at most
// once every ten minutes, telling how many times it stood for.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vumo_common {

enum class ApiLogLine {
  RetryAcceptingInvalid,
  RetryWithSystemTls,
  FallbackToRendezvous,
  FallbackFailed,
  SendingViaRendezvous,
};

// The line to write for this URL, or none while its gate is closed.
std::optional<std::string> api_log_text(ApiLogLine line, std::string_view url, std::string text);

namespace detail {
// Closes every gate again and counts time by this clock from now on.
void restart_api_log_gates(std::function<std::chrono::steady_clock::time_point()> now);
}  // namespace detail

}  // namespace vumo_common
