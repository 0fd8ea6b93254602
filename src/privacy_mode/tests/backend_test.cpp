/*
 * Tests who may turn privacy mode on and off, first on MacPrivacyMode alone with a recording
 * native switch, then through the process-wide functions that pick the active implementation. The
 * steps inside a test build on each other, since the owner left by one call decides the next
 * answer. The last test installs fakes under the real native layer, so its results show up in
 * gamma tables and native state. It also changes HOME and process-wide state, which outlive its
 * local objects.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include <enigo/macos/testing/fakes.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/privacy_mode/native.h>
#include <libvelmoran/privacy_mode/privacy_mode.h>
#include <libvelmoran/privacy_mode/testing/fakes.h>
#include <test_store.h>

namespace libvelmoran::privacy_mode {
namespace {

using State = ipc::PrivacyModeState;

// Records each native switch request and answers with a result the test can change midway. The
// lambda holds this, so the object must outlive the MacPrivacyMode using it, whose destructor
// calls it too.
struct NativeCalls {
  std::vector<bool> calls;
  bool answer = true;
  MacPrivacyMode::SetMode set_mode() {
    return [this](bool on) {
      calls.push_back(on);
      return answer;
    };
  }
};

TEST(MacPrivacyMode, TheOwnerRulesAndTheirErrors) {
  NativeCalls native;
  MacPrivacyMode mode(kMacImplKey, native.set_mode());
  EXPECT_EQ(mode.impl_key(), kMacImplKey);
  EXPECT_FALSE(mode.query_flag());
  EXPECT_EQ(mode.turn_on_privacy(0), true);  // nobody owns it and 0 is nobody: nothing is done
  EXPECT_TRUE(native.calls.empty());
  // Three answers are possible: false when nobody owns it, true for the owner, and an error for
  // any other connection.
  EXPECT_EQ(mode.check_on_conn_id(5), false);

  EXPECT_EQ(mode.turn_on_privacy(5), true);
  EXPECT_EQ(native.calls, std::vector<bool>{true});
  EXPECT_EQ(mode.owner_conn_id(), 5);
  EXPECT_EQ(mode.turn_on_privacy(5), true);  // the owner again: no second native call
  EXPECT_EQ(native.calls.size(), 1u);
  EXPECT_EQ(mode.check_on_conn_id(5), true);

  EXPECT_EQ(mode.turn_on_privacy(6).error(), "Privacy occupied by another one.");
  EXPECT_EQ(mode.check_on_conn_id(6).error(), "Privacy occupied by another one.");
  EXPECT_EQ(mode.turn_off_privacy(6, State::OffByPeer).error(),
            "Failed to turn off privacy mode that belongs to someone else.");
  EXPECT_EQ(mode.check_off_conn_id(6).error(),
            "Failed to turn off privacy mode that belongs to someone else.");
  // Id 0 passes the check although connection 5 is the owner.
  EXPECT_TRUE(mode.check_off_conn_id(0));

  native.answer = false;
  EXPECT_EQ(mode.turn_off_privacy(0, State::OffByPeer).error(), "Failed to turn off privacy mode");
  EXPECT_EQ(mode.owner_conn_id(), 5);  // still on, still the owner's
  native.answer = true;
  EXPECT_TRUE(mode.turn_off_privacy(0, State::OffByPeer));  // the process itself may always turn it off
  EXPECT_EQ(mode.owner_conn_id(), 0);

  // A native refusal while turning on must not leave connection 7 as owner, or later connections
  // would be shut out.
  native.answer = false;
  EXPECT_EQ(mode.turn_on_privacy(7).error(), "Failed to turn on privacy mode");
  EXPECT_EQ(mode.owner_conn_id(), 0);
}

TEST(MacPrivacyMode, ClearingAndDestroyingTurnItOff) {
  NativeCalls native;
  {
    MacPrivacyMode mode(kMacImplKey, native.set_mode());
    ASSERT_TRUE(mode.turn_on_privacy(3));
    mode.clear_privacy();
    EXPECT_EQ(mode.owner_conn_id(), 0);
  }
  // True comes from turning on, the first false from clear_privacy and the second from the
  // destructor, which switches off even with no owner left. The outer parentheses keep the macro
  // from splitting the list at its commas.
  EXPECT_EQ(native.calls, (std::vector<bool>{true, false, false}));
}

// The process-wide registry and holder, over the real native layer on fakes.
TEST(ActivePrivacyMode, SwitchingImplementationsAndTurningOffTheActiveOne) {
  libvelmoran::testing::TempRoot root;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", root.path().c_str(), 1);
  vumo_common::testing::use_test_store();

  auto displays = std::make_shared<FakeDisplaySystem>();
  auto queue = std::make_shared<enigo::macos::FakeMainQueue>();
  displays->add(1, "UUID-A");
  // The clock holds a raw pointer to the queue, so it must not be called once the queue is gone.
  install_native_privacy_mode(NativePlatform{displays, std::make_shared<FakeEventTap>(), queue,
                                             [q = queue.get()] { return q->now_ms(); }});

  // The macOS implementation is active from the first use.
  EXPECT_EQ(active_privacy_mode_key(), kMacImplKey);
  // The inner ASSERT_TRUE leaves only the lambda when it fails; the native state check below
  // catches a mode that did not turn on.
  ASSERT_TRUE(
      with_active_privacy_mode([](PrivacyModeBackend& mode) { ASSERT_TRUE(mode.turn_on_privacy(4)); }));
  EXPECT_TRUE(native_privacy_mode().state().on);

  // The first value says that an implementation is active, the second holds its answer. Connection
  // 9 gets an error because 4 is the owner.
  auto [active, result] = turn_off_active_privacy_mode(9, State::OffByPeer);
  EXPECT_TRUE(active);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), "Failed to turn off privacy mode that belongs to someone else.");

  // Switching to the same key keeps the implementation (and privacy mode on).
  switch_privacy_mode_impl(kMacImplKey);
  EXPECT_TRUE(native_privacy_mode().state().on);
  switch_privacy_mode_impl("no_such_impl");
  EXPECT_EQ(active_privacy_mode_key(), kMacImplKey);

  // Another implementation replaces it; the old one turns privacy mode off as it goes.
  register_privacy_mode_impl("privacy_mode_impl_test", [](const std::string& key) {
    return std::make_unique<MacPrivacyMode>(key, [](bool) { return true; });
  });
  switch_privacy_mode_impl("privacy_mode_impl_test");
  EXPECT_EQ(active_privacy_mode_key(), "privacy_mode_impl_test");
  EXPECT_FALSE(native_privacy_mode().state().on);
  // The display was added with the default capacity of 256, so an equal ramp shows its saved
  // tables were written back.
  EXPECT_EQ(displays->tables(1), FakeDisplaySystem::ramp(256));

  auto [still_active, off] = turn_off_active_privacy_mode(0, State::OffByPeer);
  EXPECT_TRUE(still_active);
  // Checks first that there is an answer, then that it is not an error.
  EXPECT_TRUE(off && *off);

  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace libvelmoran::privacy_mode
