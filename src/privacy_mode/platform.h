// What privacy mode asks of macOS: the displays with their gamma tables and
// reconfiguration callbacks (CoreGraphics), and an event tap that filters
// input on the main run loop. The tap's decision is a pure function so that it
// is the same code here and there. Each host answers them in platform_<host>.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace libvelmoran::privacy_mode {

using DisplayId = uint32_t;
inline constexpr int32_t kDisplaySuccess = 0;
// The error for a display that is unknown or offline.
inline constexpr int32_t kDisplayIllegalArgument = 1001;

// Display change flags.
inline constexpr uint32_t kBeginConfigurationFlag = 1;
inline constexpr uint32_t kSetModeFlag = 8;
inline constexpr uint32_t kAddFlag = 16;
inline constexpr uint32_t kRemoveFlag = 32;

class DisplaySystem {
 public:
  using ReconfigurationCallback = std::function<void(DisplayId display, uint32_t flags)>;
  virtual ~DisplaySystem() = default;
  virtual std::vector<DisplayId> online_displays() = 0;
  // The display's UUID as text; empty when any step of getting it fails.
  virtual std::string uuid_text(DisplayId display) = 0;
  virtual uint32_t gamma_capacity(DisplayId display) = 0;
  // Reads up to capacity samples of each table into the arrays (capacity floats
  // each) and the number read into count; an error code, kDisplaySuccess when read.
  virtual int32_t get_transfer(DisplayId display, uint32_t capacity, float* red, float* green, float* blue,
                               uint32_t* count) = 0;
  virtual int32_t set_transfer(DisplayId display, uint32_t count, const float* red, const float* green,
                               const float* blue) = 0;
  virtual void restore_color_sync() = 0;
  virtual void register_reconfiguration(ReconfigurationCallback callback) = 0;
  virtual void remove_reconfiguration() = 0;
};

// What the tap filter sees of an event.
struct TapEvent {
  uint32_t type = 0;
  int64_t user_data = 0;        // source user data, field 42
  int64_t source_state_id = 0;  // source state, field 45
};

// Event types.
inline constexpr uint32_t kKeyDown = 10;
inline constexpr uint32_t kKeyUp = 11;
inline constexpr uint32_t kFlagsChanged = 12;
inline constexpr uint32_t kTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr uint32_t kTapDisabledByUserInput = 0xFFFFFFFF;
// Mouse buttons, moves and drags, keys and the scroll wheel; not modifier changes.
inline constexpr uint64_t kBlockedEventMask = 0x0E400CFE;
inline constexpr int64_t kHidSystemState = 1;
inline constexpr int64_t kInjectedUserData = 100;

enum class TapDecision : uint8_t { Pass, Swallow, ReenableAfterUserInput, ReenableAfterTimeout };

// Injected events pass, hardware input is swallowed, other software passes; a
// tap the system disabled is re-enabled. No lock, no allocation: it runs for
// every input event.
constexpr TapDecision tap_decision(const TapEvent& event) noexcept {
  if (event.type == kTapDisabledByUserInput) return TapDecision::ReenableAfterUserInput;
  if (event.type == kTapDisabledByTimeout) return TapDecision::ReenableAfterTimeout;
  if (event.user_data == kInjectedUserData) return TapDecision::Pass;
  if (event.source_state_id == kHidSystemState) return TapDecision::Swallow;
  return TapDecision::Pass;
}

class EventTap {
 public:
  // The tap's callback: true passes the event, false swallows it.
  using Callback = std::function<bool(const TapEvent&)>;
  virtual ~EventTap() = default;
  // Creates an active filter at the head of the HID tap for the mask, adds its
  // source to the main run loop and enables it; false when it cannot be made.
  virtual bool create(uint64_t mask, Callback callback) = 0;
  virtual bool exists() const = 0;
  virtual void enable(bool enabled) = 0;
  // Disables it, removes its source from the run loop and releases both.
  virtual void remove() = 0;
};

// The host's displays and event tap.
std::shared_ptr<DisplaySystem> host_display_system();
std::shared_ptr<EventTap> host_event_tap();

}  // namespace libvelmoran::privacy_mode
