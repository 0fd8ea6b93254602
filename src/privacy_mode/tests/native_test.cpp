#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include <enigo/macos/testing/fakes.h>
#include <libvelmoran/privacy_mode/native.h>
#include <libvelmoran/privacy_mode/testing/fakes.h>
#include <vumo_common/log.h>

namespace libvelmoran::privacy_mode {
namespace {

using Call = FakeDisplaySystem::Call;
using std::chrono::milliseconds;
namespace log = vumo_common::log;

constexpr uint32_t kCapacity = 256;
constexpr int32_t kCannotComplete = 1004;

class Native : public ::testing::Test {
 protected:
  bool black(DisplayId display) const {
    const auto t = displays->tables(display);
    auto zero = [](const std::vector<float>& v) {
      return !v.empty() && std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
    };
    return zero(t.red) && zero(t.green) && zero(t.blue);
  }
  bool as_before(DisplayId display) const {
    return displays->tables(display) == FakeDisplaySystem::ramp(kCapacity);
  }
  size_t lines_with(const log::CaptureSink& sink, std::string_view text) const {
    size_t n = 0;
    for (const auto& line : sink.lines()) n += line.message.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<FakeDisplaySystem> displays = std::make_shared<FakeDisplaySystem>();
  std::shared_ptr<FakeEventTap> tap = std::make_shared<FakeEventTap>();
  std::shared_ptr<enigo::macos::FakeMainQueue> queue = std::make_shared<enigo::macos::FakeMainQueue>();
  PrivacyModeNative native{NativePlatform{displays, tap, queue, [q = queue.get()] { return q->now_ms(); }}};
};

TEST_F(Native, TurningOnBlacksOutEveryDisplayAndTurningOffRestoresIt) {
  displays->add(1, "UUID-A");
  displays->add(2, "UUID-B");
  ASSERT_TRUE(native.set_privacy_mode(true));
  EXPECT_TRUE(black(1));
  EXPECT_TRUE(black(2));
  EXPECT_TRUE(tap->exists());
  EXPECT_TRUE(displays->callback_registered());
  auto state = native.state();
  EXPECT_TRUE(state.on);
  ASSERT_EQ(state.saved_tables.size(), 2u);
  EXPECT_EQ(state.saved_tables.at("UUID-A").size(), 3 * kCapacity);

  EXPECT_TRUE(native.set_privacy_mode(true));  // already on: nothing changes
  EXPECT_EQ(tap->created, 1);

  ASSERT_TRUE(native.set_privacy_mode(false));
  EXPECT_TRUE(as_before(1));
  EXPECT_TRUE(as_before(2));
  EXPECT_FALSE(tap->exists());
  EXPECT_FALSE(displays->callback_registered());
  EXPECT_EQ(displays->color_sync_restores(), 1);
  state = native.state();
  EXPECT_FALSE(state.on);
  EXPECT_TRUE(state.saved_tables.empty());
  EXPECT_TRUE(native.set_privacy_mode(false));  // already off
}

TEST_F(Native, DisplaysThatCannotBeBlackedOutAreLeftAloneOrUndoEverything) {
  // No display: only the input blocker.
  EXPECT_TRUE(native.set_privacy_mode(true));
  EXPECT_TRUE(tap->exists());
  EXPECT_TRUE(native.set_privacy_mode(false));

  // No gamma capacity, or tables that cannot be read: on, and that display stays visible.
  displays->add(1, "UUID-A", 0);
  displays->add(2, "UUID-B");
  displays->fail(Call::GetTransfer, 2, kCannotComplete);
  EXPECT_TRUE(native.set_privacy_mode(true));
  EXPECT_TRUE(native.state().saved_tables.empty());
  EXPECT_FALSE(black(2));
  EXPECT_TRUE(native.set_privacy_mode(false));
}

TEST_F(Native, ASecondDisplayFailingRestoresTheFirstAndAnswersFalse) {
  log::CaptureSink log;
  displays->add(1, "UUID-A");
  displays->add(2, "UUID-B");
  displays->fail(Call::SetTransfer, 2, kCannotComplete, 1);  // the blackout fails, the write-back works
  EXPECT_FALSE(native.set_privacy_mode(true));
  EXPECT_TRUE(as_before(1));
  EXPECT_TRUE(as_before(2));
  EXPECT_FALSE(tap->exists());
  EXPECT_EQ(tap->removed, 1);
  EXPECT_FALSE(displays->callback_registered());
  EXPECT_FALSE(native.state().on);
  EXPECT_TRUE(native.state().saved_tables.empty());
  EXPECT_EQ(displays->color_sync_restores(), 0);
  EXPECT_TRUE(
      log.contains("MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: UUID-B, error: 1004)"));
  EXPECT_TRUE(log.contains("MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"));

  // When writing back fails too, the ColorSync settings are the fallback.
  displays->fail(Call::SetTransfer, 2, kCannotComplete);
  EXPECT_FALSE(native.set_privacy_mode(true));
  EXPECT_TRUE(
      log.contains("Some displays failed to restore gamma during cleanup, using "
                   "CGDisplayRestoreColorSyncSettings as fallback"));
  EXPECT_EQ(displays->color_sync_restores(), 1);
  EXPECT_TRUE(as_before(1));
}

TEST_F(Native, AMissingUuidOrTapUndoesTheTurnOn) {
  log::CaptureSink log;
  displays->add(1, "UUID-A");
  displays->add(2, "UUID-B");
  displays->fail(Call::Uuid, 2, 1, 1);
  EXPECT_FALSE(native.set_privacy_mode(true));
  EXPECT_TRUE(log.contains(
      "MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"));
  EXPECT_TRUE(as_before(1));
  EXPECT_FALSE(tap->exists());

  tap->creation_fails = true;
  EXPECT_FALSE(native.set_privacy_mode(true));
  EXPECT_TRUE(log.contains("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."));
  EXPECT_TRUE(as_before(1));
  EXPECT_FALSE(displays->callback_registered());
}

TEST_F(Native, AnUnpluggedDisplayIsSkippedWhenTurningOff) {
  log::CaptureSink log;
  displays->add(1, "UUID-A");
  displays->add(2, "UUID-B");
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->unplug(2);
  EXPECT_TRUE(native.set_privacy_mode(false));
  EXPECT_TRUE(log.contains("Display with UUID UUID-B no longer online, skipping gamma restore"));
  EXPECT_TRUE(as_before(1));

  // A write-back that fails answers false, yet privacy mode is off.
  displays->add(2, "UUID-B");
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->fail(Call::SetTransfer, 1, kCannotComplete, 1);
  EXPECT_FALSE(native.set_privacy_mode(false));
  EXPECT_FALSE(native.state().on);
  EXPECT_FALSE(tap->exists());
}

TEST(TapFilter, DecisionsTable) {
  const struct {
    TapEvent event;
    TapDecision decision;
  } cases[] = {
      {{kKeyDown, kInjectedUserData, kHidSystemState}, TapDecision::Pass},  // the session's own keys
      {{kKeyUp, kInjectedUserData, 0}, TapDecision::Pass},
      {{kKeyDown, 0, kHidSystemState}, TapDecision::Swallow},  // the keyboard at the machine
      {{5, 0, kHidSystemState}, TapDecision::Swallow},         // the mouse moving
      {{22, 99, kHidSystemState}, TapDecision::Swallow},       // the wheel, other user data
      {{kKeyDown, 0, 0}, TapDecision::Pass},                   // other software's events
      {{kKeyDown, 0, 2}, TapDecision::Pass},
      {{kTapDisabledByUserInput, 0, kHidSystemState}, TapDecision::ReenableAfterUserInput},
      {{kTapDisabledByTimeout, kInjectedUserData, 0}, TapDecision::ReenableAfterTimeout},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tap_decision(c.event), c.decision) << c.event.type << " " << c.event.user_data;
  static_assert(tap_decision({kKeyDown, 0, kHidSystemState}) == TapDecision::Swallow);
  // Mouse buttons, moves and drags (1-7), keys (10, 11), wheel (22), other mouse (25-27); no modifier
  // changes.
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 22u, 25u, 26u, 27u})
    EXPECT_TRUE((kBlockedEventMask >> type) & 1) << type;
  EXPECT_EQ(kBlockedEventMask & ~0x0E400CFEull, 0u);
  EXPECT_FALSE((kBlockedEventMask >> kFlagsChanged) & 1);
}

TEST_F(Native, TheTapSwallowsHardwareInputWhileOnAndReenablesItself) {
  log::CaptureSink log;
  ASSERT_TRUE(native.set_privacy_mode(true));
  EXPECT_FALSE(tap->deliver({kKeyDown, 0, kHidSystemState}));
  EXPECT_TRUE(tap->deliver({kKeyDown, kInjectedUserData, kHidSystemState}));
  EXPECT_TRUE(tap->deliver({kFlagsChanged, 0, kHidSystemState}));  // not in the mask
  tap->disable_by_system(kTapDisabledByTimeout);
  EXPECT_TRUE(tap->enabled());
  EXPECT_TRUE(log.contains("EventTap was disabled by timeout, re-enabling"));
  tap->disable_by_system(kTapDisabledByUserInput);
  EXPECT_TRUE(tap->enabled());
  EXPECT_TRUE(log.contains("EventTap was disabled by user input, re-enabling"));
  ASSERT_TRUE(native.set_privacy_mode(false));
  EXPECT_TRUE(tap->deliver({kKeyDown, 0, kHidSystemState}));
}

TEST_F(Native, TheMonitorReappliesTheBlackoutAfterDriftForFiveSecondsAfterItsLastStart) {
  log::CaptureSink log;
  displays->add(1, "UUID-A");
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->fire(1, kSetModeFlag);
  EXPECT_TRUE(native.state().monitor_running);
  EXPECT_EQ(queue->pending(), 1u);

  displays->set_tables(1, FakeDisplaySystem::ramp(kCapacity));  // the system put its profile back
  EXPECT_EQ(queue->advance(milliseconds(200)), 1u);
  EXPECT_TRUE(black(1));
  EXPECT_EQ(lines_with(log, "Gamma was restored by system, reapplying blackout"), 1u);

  // A removal at 3 s restarts the window: ticks go on until 8 s.
  queue->advance(milliseconds(2800));
  displays->fire(2, kRemoveFlag);
  EXPECT_EQ(queue->pending(), 1u);  // no second chain of ticks
  queue->advance(milliseconds(4999));
  EXPECT_TRUE(native.state().monitor_running);
  EXPECT_EQ(queue->advance(milliseconds(1)), 1u);
  EXPECT_FALSE(native.state().monitor_running);
  EXPECT_TRUE(log.contains("Blackout monitoring period ended"));
  EXPECT_EQ(queue->pending(), 0u);
  EXPECT_EQ(lines_with(log, "Starting blackout monitor: "), 2u);
}

TEST_F(Native, ANewDisplayIsBlackedOutOrEndsPrivacyModeOnce) {
  log::CaptureSink log;
  displays->add(1, "UUID-A");
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->add(2, "UUID-B");
  displays->fire(2, kAddFlag);
  EXPECT_TRUE(black(2));
  EXPECT_TRUE(log.contains("Starting blackout monitor: after new display added"));
  EXPECT_EQ(native.state().saved_tables.size(), 2u);

  // Two displays that cannot be blacked out: one deferred shutdown.
  displays->add(3, "UUID-C", 0);
  displays->add(4, "");
  displays->fire(3, kAddFlag);
  displays->fire(4, kAddFlag);
  EXPECT_TRUE(
      log.contains("Privacy mode shutdown requested: Newly added display has zero gamma table capacity"));
  EXPECT_EQ(lines_with(log, "Privacy mode shutdown requested"), 1u);
  EXPECT_TRUE(native.state().on);  // until the main queue runs
  queue->run_due();
  EXPECT_TRUE(log.contains("Executing deferred privacy mode shutdown"));
  EXPECT_FALSE(native.state().on);
  EXPECT_FALSE(native.state().shutdown_pending);
  EXPECT_FALSE(tap->exists());
  EXPECT_TRUE(as_before(1));
  EXPECT_TRUE(as_before(2));
  queue->advance(milliseconds(10000));  // the monitor's next tick ends quietly
  EXPECT_EQ(queue->pending(), 0u);
}

// Fails the test (and ends the process, which cannot go on) when the scope is
// not left in time: a deadlock would otherwise hang it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::cerr << "deadlock: the switch and the main queue are waiting for each other\n";
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(Native, AMainQueueStepQueuedBeforeASwitchRunsWhileTheSwitchWaits) {
  log::CaptureSink log;
  Watchdog watchdog(std::chrono::seconds(20));
  displays->add(1, "UUID-A");
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->fire(1, kRemoveFlag);  // a monitor tick is due at 200 ms
  displays->set_tables(1, FakeDisplaySystem::ramp(kCapacity));
  queue->pass_time(milliseconds(300));  // the main thread was busy meanwhile

  // Turned off from another thread: removing the tap must wait for the main thread.
  bool answer = false;
  std::thread other([&] { answer = native.set_privacy_mode(false); });
  ASSERT_TRUE(queue->wait_for_pending(2, milliseconds(10000)));
  // The tick comes first and takes the privacy lock; the switch let it go while waiting.
  EXPECT_EQ(queue->run_due(), 2u);
  other.join();
  EXPECT_TRUE(answer);
  EXPECT_TRUE(log.contains("Gamma was restored by system, reapplying blackout"));
  EXPECT_FALSE(native.state().on);
  EXPECT_TRUE(as_before(1));

  queue->advance(milliseconds(1000));  // the next tick belongs to the session that ended
  EXPECT_EQ(queue->pending(), 0u);

  // The same with a deferred shutdown queued ahead of the switch.
  ASSERT_TRUE(native.set_privacy_mode(true));
  displays->add(2, "");
  displays->fire(2, kAddFlag);
  std::thread again([&] { answer = native.set_privacy_mode(false); });
  ASSERT_TRUE(queue->wait_for_pending(2, milliseconds(10000)));
  queue->run_due();
  again.join();
  EXPECT_TRUE(answer);
  EXPECT_FALSE(native.state().on);
  EXPECT_TRUE(as_before(1));
}

}  // namespace
}  // namespace libvelmoran::privacy_mode
