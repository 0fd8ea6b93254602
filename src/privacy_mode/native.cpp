/*
 * Blacks out the displays and blocks hardware input as one switch, and keeps the blackout in place
 * while displays change. Turning on creates the event tap, saves gamma tables by display UUID and
 * writes zeros over them; turning off writes the saved tables back. In between, display callbacks
 * start a timed monitor that reapplies the zeros, or queue a shutdown on the main queue. Session
 * state sits behind mutex_, and generation_ tells queued monitor ticks whether their session is
 * over. A process-wide slot hands the current instance to MacSetPrivacyMode.
 */
#include <libvelmoran/privacy_mode/native.h>

#include <algorithm>
#include <chrono>

#include <vumo_common/log.h>

namespace libvelmoran::privacy_mode {

namespace {

constexpr auto kMonitorInterval = std::chrono::milliseconds(200);
constexpr uint64_t kMonitorPeriodMs = 5000;
// A sample read back must exceed this to count as visible: 0.01 still passes as black, 0.02 causes
// a new blackout.
constexpr float kVisibleSample = 0.01f;

}  // namespace

// The system log of the native layer is the service's own log here.
#define NATIVE_LOG(...) VLOG_INFO(kNativeLogTarget, __VA_ARGS__)

PrivacyModeNative::PrivacyModeNative(NativePlatform platform) : platform_(std::move(platform)) {}

PrivacyModeNative::State PrivacyModeNative::state() const {
  std::lock_guard lock(mutex_);
  return State{on_, shutdown_pending_, monitor_running_, monitor_start_, saved_tables_};
}

bool PrivacyModeNative::set_privacy_mode(bool on) {
  // mutex_ alone is not enough, because on_main_thread lets it go in the middle of a switch and a
  // second caller could start there on half-changed state.
  std::lock_guard one_switch(switch_mutex_);
  Lock lock(mutex_);
  return on ? turn_on(lock) : turn_off(lock);
}

// Expects lock to be held and returns with it held. On the main thread the work runs in place,
// since a sync onto the thread that is waiting would not finish. Elsewhere members read before the
// call may have changed after it, which is why turn_off tests on_ again.
void PrivacyModeNative::on_main_thread(Lock& lock, const std::function<void()>& work) {
  if (platform_.main_queue->is_main_thread()) {
    work();
    return;
  }
  lock.unlock();
  platform_.main_queue->sync(work);
  lock.lock();
}

bool PrivacyModeNative::start_tap() {
  if (platform_.tap->exists()) return true;
  if (!platform_.tap->create(kBlockedEventMask,
                             [this](const TapEvent& event) { return filter_event(event); })) {
    NATIVE_LOG("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  return true;
}

void PrivacyModeNative::stop_tap() {
  if (platform_.tap->exists()) platform_.tap->remove();
}

// Does not take mutex_, so input is still filtered while a switch holds that lock. The two notices
// that the system disabled the tap leave the switch by break and reach the enable call; ordinary
// events return from their case.
bool PrivacyModeNative::filter_event(const TapEvent& event) {
  switch (tap_decision(event)) {
    case TapDecision::ReenableAfterUserInput:
      NATIVE_LOG("EventTap was disabled by user input, re-enabling");
      break;
    case TapDecision::ReenableAfterTimeout:
      NATIVE_LOG("EventTap was disabled by timeout, re-enabling");
      break;
    case TapDecision::Swallow:
      return false;
    case TapDecision::Pass:
      return true;
  }
  if (platform_.tap->exists()) platform_.tap->enable(true);
  return true;
}

// Packs the three tables one after another, cut to the entries actually read: capacity 256 and
// count 3 give 9 floats, with red at 0, green at 3 and blue at 6. On an error samples is left as
// it was.
int32_t PrivacyModeNative::read_tables(DisplayId display, uint32_t capacity, std::vector<float>& samples) {
  std::vector<float> red(capacity, 0.0f), green(capacity, 0.0f), blue(capacity, 0.0f);
  uint32_t count = 0;
  const int32_t error =
      platform_.displays->get_transfer(display, capacity, red.data(), green.data(), blue.data(), &count);
  if (error != kDisplaySuccess) return error;
  // A reported count above capacity would send the copies below past the end of the arrays.
  count = std::min(count, capacity);
  samples.assign(red.begin(), red.begin() + count);
  samples.insert(samples.end(), green.begin(), green.begin() + count);
  samples.insert(samples.end(), blue.begin(), blue.begin() + count);
  return kDisplaySuccess;
}

// The tap comes first: if it cannot be made, nothing else has been touched and no roll-back is
// needed. Later failures go through roll_back. on_ is set last, so a display callback that gets
// the lock during a roll-back does nothing.
bool PrivacyModeNative::turn_on(Lock& lock) {
  if (on_) return true;
  bool started = false;
  on_main_thread(lock, [&] { started = start_tap(); });
  if (!started) return false;
  platform_.displays->register_reconfiguration(
      [this](DisplayId display, uint32_t flags) { display_reconfigured(display, flags); });
  const auto displays = platform_.displays->online_displays();
  // With no display online the mode still counts as on: the tap is in place, and a display added
  // later is handled by display_reconfigured.
  if (displays.empty()) {
    on_ = true;
    return true;
  }
  unsigned attempted = 0;
  unsigned succeeded = 0;
  for (DisplayId display : displays) {
    const std::string uuid = platform_.displays->uuid_text(display);
    if (uuid.empty()) {
      NATIVE_LOG("MacSetPrivacyMode: Failed to get UUID for display {}, privacy mode requires all displays",
                 display);
      roll_back(lock, false);
      return false;
    }
    // The table has to be read before this display gets its zeros, and not again if the UUID is
    // already known; a read after the blackout would save black as the original.
    if (!saved_tables_.contains(uuid)) {
      const uint32_t capacity = platform_.displays->gamma_capacity(display);
      if (capacity == 0) {
        NATIVE_LOG("MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity, not supported",
                   display, uuid);
      } else if (std::vector<float> samples; read_tables(display, capacity, samples) != kDisplaySuccess) {
        NATIVE_LOG("MacSetPrivacyMode: Failed to get gamma table for display {} (UUID: {})", display, uuid);
      } else {
        saved_tables_[uuid] = std::move(samples);
      }
    }
    if (saved_tables_.contains(uuid)) {
      const uint32_t capacity = platform_.displays->gamma_capacity(display);
      if (capacity == 0) {
        NATIVE_LOG("MacSetPrivacyMode: Display {} (UUID: {}) has zero gamma table capacity for blackout",
                   display, uuid);
      } else {
        const std::vector<float> zeros(capacity, 0.0f);
        const int32_t error =
            platform_.displays->set_transfer(display, capacity, zeros.data(), zeros.data(), zeros.data());
        if (error != kDisplaySuccess) {
          NATIVE_LOG("MacSetPrivacyMode: Failed to blackout display (ID: {}, UUID: {}, error: {})", display,
                     uuid, error);
        } else {
          ++succeeded;
        }
        ++attempted;
      }
    }
  }
  // One failed write undoes the others: with two displays and one failure, succeeded is 1 and
  // attempted 2, so the display already black gets its table back and the caller gets false.
  if (attempted > 0 && succeeded < attempted) {
    NATIVE_LOG("MacSetPrivacyMode: Failed to blackout all displays ({}/{} succeeded)", succeeded, attempted);
    roll_back(lock, true);
    return false;
  }
  on_ = true;
  return true;
}

// Undoes a turn_on that failed after the callback was registered. Clearing the tables, once they
// are written back, makes the next turn_on read fresh ones. partial_blackout decides only whether
// the fallback is logged.
void PrivacyModeNative::roll_back(Lock& lock, bool partial_blackout) {
  platform_.displays->remove_reconfiguration();
  on_main_thread(lock, [this] { stop_tap(); });
  if (!restore_saved_tables()) {
    if (partial_blackout)
      NATIVE_LOG(
          "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as "
          "fallback");
    platform_.displays->restore_color_sync();
  }
  saved_tables_.clear();
}

// on_ stays true until clear_state, so a monitor tick can still write zeros while on_main_thread
// has the lock released. The tables are therefore written back after that wait, and the lock is
// then kept until the state is cleared.
bool PrivacyModeNative::turn_off(Lock& lock) {
  if (!on_) return true;
  platform_.displays->remove_reconfiguration();
  on_main_thread(lock, [this] { stop_tap(); });
  // A deferred shutdown may have run while the lock was let go.
  if (!on_) return true;
  const bool restored = restore_saved_tables();
  platform_.displays->restore_color_sync();
  clear_state();
  return restored;
}

// The new generation_ makes ticks still queued return without touching monitor_running_, which by
// then may belong to the next session's monitor.
void PrivacyModeNative::clear_state() {
  saved_tables_.clear();
  on_ = false;
  shutdown_pending_ = false;
  monitor_running_ = false;
  monitor_start_ = 0;
  ++generation_;
}

// Looks up each saved UUID among the displays online now, so the table goes to the id the display
// has at present. A display that is gone does not count as a failure; a failed write does, but the
// loop goes on to the rest.
bool PrivacyModeNative::restore_saved_tables() {
  bool all_restored = true;
  for (const auto& [uuid, samples] : saved_tables_) {
    std::optional<DisplayId> found;
    for (DisplayId display : platform_.displays->online_displays()) {
      if (platform_.displays->uuid_text(display) == uuid) {
        found = display;
        break;
      }
    }
    if (!found) {
      NATIVE_LOG("Display with UUID {} no longer online, skipping gamma restore", uuid);
      continue;
    }
    // The three tables have equal length: 768 floats give n = 256, with green starting at 256 and
    // blue at 512.
    const uint32_t n = static_cast<uint32_t>(samples.size() / 3);
    if (n == 0) continue;
    const int32_t error = platform_.displays->set_transfer(*found, n, samples.data(), samples.data() + n,
                                                           samples.data() + 2 * n);
    if (error != kDisplaySuccess) {
      NATIVE_LOG("Failed to restore gamma for display (ID: {}, UUID: {}, error: {})", *found, uuid, error);
      all_restored = false;
    }
  }
  return all_restored;
}

bool PrivacyModeNative::apply_blackout(DisplayId display) {
  const uint32_t capacity = platform_.displays->gamma_capacity(display);
  if (capacity == 0) {
    NATIVE_LOG("ApplyBlackoutToDisplay: Display {} has zero gamma table capacity, blackout not supported",
               display);
    return false;
  }
  const std::vector<float> zeros(capacity, 0.0f);
  const int32_t error =
      platform_.displays->set_transfer(display, capacity, zeros.data(), zeros.data(), zeros.data());
  if (error != kDisplaySuccess) {
    NATIVE_LOG("ApplyBlackoutToDisplay: Failed to set gamma for display {} (error {})", display, error);
    return false;
  }
  return true;
}

// Skips the notice that a change is beginning and acts on later ones. The flags are tested in
// order, so 24 (add plus mode change) takes the add branch alone. If an added display cannot be
// handled, the whole mode is given up.
void PrivacyModeNative::display_reconfigured(DisplayId display, uint32_t flags) {
  if (flags & kBeginConfigurationFlag) return;
  std::lock_guard lock(mutex_);
  if (!on_) return;
  if (flags & kAddFlag) {
    NATIVE_LOG("Display {} added during privacy mode, applying blackout", display);
    const std::string uuid = platform_.displays->uuid_text(display);
    if (uuid.empty()) {
      NATIVE_LOG("Failed to get UUID for newly added display {}, exiting privacy mode", display);
      request_shutdown("Failed to get UUID for newly added display");
      return;
    }
    // A display that was removed and comes back keeps the table saved earlier, as reading it again
    // could store a blackout as its original.
    if (!saved_tables_.contains(uuid)) {
      const uint32_t capacity = platform_.displays->gamma_capacity(display);
      if (capacity == 0) {
        NATIVE_LOG(
            "DisplayReconfigurationCallback: Display {} (UUID: {}) has zero gamma table capacity, exiting "
            "privacy mode",
            display, uuid);
        request_shutdown("Newly added display has zero gamma table capacity");
        return;
      }
      std::vector<float> samples;
      if (read_tables(display, capacity, samples) != kDisplaySuccess) {
        NATIVE_LOG(
            "DisplayReconfigurationCallback: Failed to get gamma table for display {} (UUID: {}), exiting "
            "privacy "
            "mode",
            display, uuid);
        request_shutdown("Failed to get gamma table for newly added display");
        return;
      }
      saved_tables_[uuid] = std::move(samples);
    }
    if (apply_blackout(display)) {
      start_monitor("after new display added");
    } else {
      NATIVE_LOG(
          "DisplayReconfigurationCallback: Failed to blackout display {} (UUID: {}), exiting privacy mode",
          display, uuid);
      request_shutdown("Failed to blackout newly added display");
    }
  } else if (flags & kRemoveFlag) {
    NATIVE_LOG("Display {} removed during privacy mode", display);
    start_monitor("after display removal");
  } else if (flags & kSetModeFlag) {
    NATIVE_LOG("Display {} mode changed during privacy mode, reapplying blackout", display);
    start_monitor("after display mode change");
  }
}

// Called with mutex_ held, so the shutdown is queued: execute_deferred_shutdown locks mutex_
// itself and would block if run from here. The pending flag keeps repeated failures from queuing
// it twice.
void PrivacyModeNative::request_shutdown(const char* reason) {
  if (shutdown_pending_) return;
  shutdown_pending_ = true;
  NATIVE_LOG("Privacy mode shutdown requested: {}", reason);
  platform_.main_queue->async([this] { execute_deferred_shutdown(); });
}

void PrivacyModeNative::execute_deferred_shutdown() {
  Lock lock(mutex_);
  // A turn_off may have finished since the request; clear_state has then reset both flags and the
  // teardown is skipped.
  if (shutdown_pending_ && on_) {
    NATIVE_LOG("Executing deferred privacy mode shutdown");
    platform_.displays->remove_reconfiguration();
    on_main_thread(lock, [this] { stop_tap(); });
    (void)restore_saved_tables();
    platform_.displays->restore_color_sync();
    clear_state();
  }
  shutdown_pending_ = false;
}

// Expects mutex_ to be held. A call during a running monitor moves its end instead of adding a
// second chain of ticks: started at 10000 and called again at 13000, it runs until a tick at or
// after 18000.
void PrivacyModeNative::start_monitor(const char* reason) {
  monitor_start_ = platform_.now_ms();
  NATIVE_LOG("Starting blackout monitor: {}", reason);
  if (monitor_running_) return;
  monitor_running_ = true;
  platform_.main_queue->after(kMonitorInterval,
                              [this, generation = generation_] { monitor_tick(generation); });
}

void PrivacyModeNative::monitor_tick(uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  if (!on_) {
    monitor_running_ = false;
    return;
  }
  const uint64_t now = platform_.now_ms();
  const auto displays = platform_.displays->online_displays();
  for (DisplayId display : displays) {
    const uint32_t capacity = platform_.displays->gamma_capacity(display);
    if (capacity == 0) continue;
    std::vector<float> samples;
    if (read_tables(display, capacity, samples) != kDisplaySuccess) continue;
    if (std::any_of(samples.begin(), samples.end(), [](float s) { return s > kVisibleSample; })) {
      NATIVE_LOG("Gamma was restored by system, reapplying blackout");
      // One visible sample is enough to write zeros to all displays again, so the rest need no
      // reading. A failed write is ignored here; a later tick can try again while the period
      // lasts.
      for (DisplayId each : displays) (void)apply_blackout(each);
      break;
    }
  }
  if (now < monitor_start_ + kMonitorPeriodMs) {
    platform_.main_queue->after(kMonitorInterval, [this, generation] { monitor_tick(generation); });
  } else {
    NATIVE_LOG("Blackout monitoring period ended");
    monitor_running_ = false;
  }
}

namespace {

// Instances are added but not removed, because queued work and callbacks hold plain pointers to
// them. Through unique_ptr their addresses stay fixed when the vector grows, so references already
// handed out remain valid.
struct NativeSlot {
  std::mutex mutex;
  std::vector<std::unique_ptr<PrivacyModeNative>> instances;  // the last is current
};

NativeSlot& native_slot() {
  static NativeSlot slot;
  return slot;
}

// CFAbsoluteTimeGetCurrent counts from 2001-01-01 00:00:00 UTC.
constexpr int64_t kReferenceDateUnixSeconds = 978307200;

}  // namespace

NativePlatform host_native_platform() {
  return NativePlatform{host_display_system(), host_event_tap(), enigo::macos::main_queue(), [] {
                          const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
                          const auto ms =
                              std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
                          // Moves the Unix epoch to the 2001 one: 978307260000 ms becomes 60000.
                          return static_cast<uint64_t>(ms - kReferenceDateUnixSeconds * 1000);
                        }};
}

// The lock covers both the test and the insertion, so two first callers share one instance. If a
// platform was installed earlier, the host one is not built.
PrivacyModeNative& native_privacy_mode() {
  auto& slot = native_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.instances.empty())
    slot.instances.push_back(std::make_unique<PrivacyModeNative>(host_native_platform()));
  return *slot.instances.back();
}

void install_native_privacy_mode(NativePlatform platform) {
  auto& slot = native_slot();
  std::lock_guard lock(slot.mutex);
  slot.instances.push_back(std::make_unique<PrivacyModeNative>(std::move(platform)));
}

}  // namespace libvelmoran::privacy_mode

extern "C" bool MacSetPrivacyMode(bool on) {
  return libvelmoran::privacy_mode::native_privacy_mode().set_privacy_mode(on);
}
