// The input service's record of keys held down, and their release: keys held
// too long are released from the main queue, and every held key when the
// process is told to close.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include <enigo/macos/keys.h>

namespace enigo::macos {

inline constexpr const char* kInputServiceLogTarget = "libvelmoran::server::input_service";

// A key of the input-event simulator: its kind and code.
struct RawKey {
  uint16_t kind = 0;
  uint16_t code = 0;
  auto operator<=>(const RawKey&) const = default;
};
// A raw key, or an injector key number: a control-key number below 9999, from
// 9999 on a layout character (the number minus 9999).
using HeldKey = std::variant<RawKey, uint64_t>;

using UptimeClock = std::chrono::steady_clock;
inline constexpr auto kHeldKeyTimeout = std::chrono::minutes(6);

void record_key_state(const HeldKey& key, bool pressed, UptimeClock::time_point now = UptimeClock::now());
// Releases the keys held for the timeout or longer (all of them with all set),
// each by a step queued on the main queue.
void release_held_keys(bool all, UptimeClock::time_point now = UptimeClock::now());
// Releases one key: a key-up through the shared injector, or a simulator release.
void release_held_key(const HeldKey& key);
// Once per process: releases every held key before returning, so that the
// key-ups are posted even when the process ends right after.
void release_keys_at_exit();
// Hands a key release of the raw key to the input-event simulator; this build
// has none, so it logs that (throttled).
void simulate_key_release(const RawKey& key);

// The key an injector key number names; none for a number without one.
std::optional<Key> injector_key(uint64_t number);
size_t held_key_count();

}  // namespace enigo::macos
