// The native layer of privacy mode: blacks out every display through its gamma
// table, swallows hardware input with an event tap while injected events pass,
// and follows display changes (blacking out new displays, watching for the
// system restoring a table, giving up when a new display cannot be blacked out).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <enigo/macos/platform.h>
#include <libvelmoran/privacy_mode/platform.h>

namespace libvelmoran::privacy_mode {

inline constexpr const char* kNativeLogTarget = "libvelmoran::privacy_mode::native";

struct NativePlatform {
  std::shared_ptr<DisplaySystem> displays;
  std::shared_ptr<EventTap> tap;
  std::shared_ptr<enigo::macos::MainQueue> main_queue;
  // Milliseconds since the platform's reference date.
  std::function<uint64_t()> now_ms;
};

class PrivacyModeNative {
 public:
  struct State {
    bool on = false;
    bool shutdown_pending = false;
    bool monitor_running = false;
    uint64_t monitor_start = 0;
    // Per display UUID: n red, n green, then n blue samples.
    std::map<std::string, std::vector<float>> saved_tables;
  };

  explicit PrivacyModeNative(NativePlatform platform);
  PrivacyModeNative(const PrivacyModeNative&) = delete;
  PrivacyModeNative& operator=(const PrivacyModeNative&) = delete;

  // MacSetPrivacyMode: true when the mode is now as asked (a turn-off that could
  // not write back a table answers false, yet is off).
  bool set_privacy_mode(bool on);
  // DisplayReconfigurationCallback.
  void display_reconfigured(DisplayId display, uint32_t flags);
  // MyEventTapCallback: true passes the event.
  bool filter_event(const TapEvent& event);
  State state() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  bool turn_on(Lock& lock);
  bool turn_off(Lock& lock);
  // Runs tap work on the main thread; off it, the privacy lock is let go while
  // waiting, so that main-queue steps waiting for the lock can run first.
  void on_main_thread(Lock& lock, const std::function<void()>& work);
  bool start_tap();
  void stop_tap();
  void roll_back(Lock& lock, bool partial_blackout);
  bool restore_saved_tables();
  // ApplyBlackoutToDisplay (lock held).
  bool apply_blackout(DisplayId display);
  // Reads a display's tables into 3 x n samples; the error code when that fails.
  int32_t read_tables(DisplayId display, uint32_t capacity, std::vector<float>& samples);
  void request_shutdown(const char* reason);
  void execute_deferred_shutdown();
  void start_monitor(const char* reason);
  void monitor_tick(uint64_t generation);
  // Everything back to Off once the tap is gone (lock held).
  void clear_state();

  NativePlatform platform_;
  // One switch at a time. Only MacSetPrivacyMode takes it, and before the
  // privacy lock, so nothing on the main queue ever waits for it.
  std::mutex switch_mutex_;
  mutable std::mutex mutex_;  // the privacy lock
  bool on_ = false;
  bool shutdown_pending_ = false;
  bool monitor_running_ = false;
  uint64_t monitor_start_ = 0;
  // Changes at every turn-off, so that monitor ticks of an earlier session stop.
  uint64_t generation_ = 0;
  std::map<std::string, std::vector<float>> saved_tables_;
};

// The process's native layer, made at first use on the host platform.
PrivacyModeNative& native_privacy_mode();
// Replaces it by one on the given platform (tests); the old one stays alive for
// work it may still have queued.
void install_native_privacy_mode(NativePlatform platform);
// The host's displays and event tap (platform.h), the process's main queue and the system clock.
NativePlatform host_native_platform();

}  // namespace libvelmoran::privacy_mode

extern "C" bool MacSetPrivacyMode(bool on);
