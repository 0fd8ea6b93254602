/*
 * Remembers when each held key was pressed, in one process-wide map behind a mutex, and turns
 * entries into key-ups. Both release paths first take their keys out of the map and then release
 * them one by one, as steps on the main queue or directly at exit. A number is resolved to a key
 * for the shared injector, while a raw key goes to simulate_key_release.
 */
#include <enigo/macos/held_keys.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <enigo/macos/macos_impl.h>
#include <enigo/macos/platform.h>
#include <vumo_common/log.h>

namespace enigo::macos {

namespace {

namespace log = vumo_common::log;
constexpr uint64_t kFirstLayoutNumber = 9999;

struct HeldKeys {
  std::mutex mutex;
  std::map<HeldKey, UptimeClock::time_point> keys;
};

HeldKeys& held_keys() {
  static HeldKeys held;
  return held;
}

std::atomic<bool> released_at_exit{false};

// Works on a copy because record_key_state locks the same mutex, which is not recursive; calling
// it inside the copying block would deadlock. Due keys leave the record before their key-up is
// posted, so a later sweep does not pick them up again.
std::vector<HeldKey> take_keys_to_release(bool all, UptimeClock::time_point now) {
  std::map<HeldKey, UptimeClock::time_point> copy;
  {
    auto& held = held_keys();
    std::lock_guard lock(held.mutex);
    copy = held.keys;
  }
  std::vector<HeldKey> due;
  for (const auto& [key, pressed] : copy) {
    // A key held for exactly six minutes is due; one stamped later than now is not.
    const bool timed_out = pressed <= now && now - pressed >= kHeldKeyTimeout;
    if (!all && !timed_out) continue;
    record_key_state(key, false, now);
    due.push_back(key);
  }
  return due;
}

}  // namespace

// 10096 gives 97, the layout key 'a'. Zero and 76 to 9998 give no key, while a surrogate or a
// value above 0x10FFFF still gives a layout key, with character 0.
std::optional<Key> injector_key(uint64_t number) {
  if (number < kFirstLayoutNumber) return control_key(static_cast<int32_t>(number));
  const uint64_t value = number - kFirstLayoutNumber;
  const bool scalar = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  return Key::of_layout(scalar ? static_cast<char32_t>(value) : U'\0');
}

void record_key_state(const HeldKey& key, bool pressed, UptimeClock::time_point now) {
  auto& held = held_keys();
  std::lock_guard lock(held.mutex);
  if (pressed) {
    // A repeated press replaces the time, so the timeout counts from the latest one.
    held.keys[key] = now;
  } else {
    held.keys.erase(key);
  }
}

size_t held_key_count() {
  auto& held = held_keys();
  std::lock_guard lock(held.mutex);
  return held.keys.size();
}

void release_held_keys(bool all, UptimeClock::time_point now) {
  auto queue = main_queue();
  for (auto& key : take_keys_to_release(all, now)) queue->async([key] { release_held_key(key); });
}

void release_held_key(const HeldKey& key) {
  if (auto* raw = std::get_if<RawKey>(&key)) {
    simulate_key_release(*raw);
    return;
  }
  auto named = injector_key(std::get<uint64_t>(key));
  if (!named) return;
  {
    SharedEnigo enigo;
    enigo->key_up(*named);
  }
  VLOG_DEBUG(kInputServiceLogTarget, "Fixed {} timeout", key_debug_text(*named));
}

void release_keys_at_exit() {
  if (released_at_exit.load(std::memory_order_acquire)) return;
  released_at_exit.store(true, std::memory_order_release);
  // Released here rather than from the main queue: the process ends right after
  // this, and a queued release would never be posted.
  for (auto& key : take_keys_to_release(true, UptimeClock::now())) release_held_key(key);
  VLOG_INFO(kInputServiceLogTarget, "fix_key_down_timeout_at_exit");
}

void simulate_key_release(const RawKey&) {
  static log::RateGate gate(std::chrono::seconds(5));
  auto [passes, count] = log::rate_gate_check(gate);
  if (!passes) return;
  constexpr std::string_view kText = "Failed to inject macOS key-up: virtual input is not initialized";
  if (count >= 2) {
    VLOG_ERROR(kInputServiceLogTarget, "{} (x{})", kText, count);
  } else {
    VLOG_ERROR(kInputServiceLogTarget, "{}", kText);
  }
}

}  // namespace enigo::macos
