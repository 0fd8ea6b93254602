// Privacy mode and the held keys as the request handler reaches them: an
// options update naming an implementation, and the steps of a Close request.
#include <gtest/gtest.h>

#include <enigo/macos/held_keys.h>
#include <enigo/macos/macos_impl.h>
#include <enigo/macos/testing/fakes.h>
#include <libvelmoran/privacy_mode/native.h>
#include <libvelmoran/privacy_mode/privacy_mode.h>
#include <libvelmoran/privacy_mode/testing/fakes.h>
#include <libvelmoran/server/handler.h>

#include "support/server_fixture.h"

namespace libvelmoran::server {
namespace {

namespace d = ipc::data;
namespace pm = libvelmoran::privacy_mode;
using ipc::Data;
using testing::RawClient;

class PrivacyRouting : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    displays->add(1, "UUID-A");
    pm::install_native_privacy_mode(pm::NativePlatform{displays, std::make_shared<pm::FakeEventTap>(), queue,
                                                       [q = queue.get()] { return q->now_ms(); }});
    pm::register_privacy_mode_impl("privacy_mode_impl_test", [](const std::string& key) {
      return std::make_unique<pm::MacPrivacyMode>(key, [](bool) { return true; });
    });
    pm::switch_privacy_mode_impl(pm::kMacImplKey);
    // On for connection 4, turned on from this thread, the main one (after an
    // earlier test's owner is forgotten).
    ASSERT_TRUE(pm::with_active_privacy_mode([](pm::PrivacyModeBackend& mode) {
      mode.clear_privacy();
      ASSERT_TRUE(mode.turn_on_privacy(4));
    }));
    ASSERT_TRUE(privacy_on());
  }
  bool privacy_on() const { return pm::native_privacy_mode().state().on; }

  std::shared_ptr<pm::FakeDisplaySystem> displays = std::make_shared<pm::FakeDisplaySystem>();
  std::shared_ptr<enigo::macos::FakeMainQueue> queue = std::make_shared<enigo::macos::FakeMainQueue>();
};

Data options_naming(const std::string& key) {
  return Data(d::Options{std::map<std::string, std::string>{{pm::kImplKeyOption, key}}});
}

TEST_F(PrivacyRouting, AnAuthorisedPeerSwitchesTheImplementationThroughAnOptionsUpdate) {
  ASSERT_TRUE(start("_uinput_test")) << error();
  RawClient client(socket_path());
  ASSERT_TRUE(client.send(options_naming("privacy_mode_impl_test")));
  // The old implementation turns privacy mode off as it goes; the tap is
  // removed on the main thread, which this test thread plays.
  ASSERT_TRUE(queue->wait_for_pending(1, std::chrono::seconds(5)));
  queue->run_due();
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Data(d::Options{}));
  EXPECT_EQ(pm::active_privacy_mode_key(), "privacy_mode_impl_test");
  EXPECT_FALSE(privacy_on());
  EXPECT_EQ(displays->tables(1), pm::FakeDisplaySystem::ramp(256));

  // A key without an implementation changes nothing.
  ASSERT_TRUE(client.send(options_naming("privacy_mode_impl_none")));
  ASSERT_TRUE(client.receive());
  EXPECT_EQ(pm::active_privacy_mode_key(), "privacy_mode_impl_test");
}

TEST_F(PrivacyRouting, TheServiceChannelSwitchesNothing) {
  ASSERT_TRUE(start("_service")) << error();
  RawClient client(socket_path());
  ASSERT_TRUE(client.send(options_naming("privacy_mode_impl_test")));
  EXPECT_TRUE(client.wait_closed());
  EXPECT_EQ(pm::active_privacy_mode_key(), pm::kMacImplKey);
  EXPECT_TRUE(privacy_on());
}

TEST_F(PrivacyRouting, CloseReleasesHeldKeysAndInAServerTurnsPrivacyModeOff) {
  auto poster = std::make_shared<enigo::macos::FakeEventPoster>();
  enigo::macos::install_enigo_platform(
      enigo::macos::EnigoPlatform{poster, std::make_shared<enigo::macos::FakeKeyboardLayouts>()});
  enigo::macos::record_key_state(enigo::macos::HeldKey{uint64_t{29}}, true);  // Shift

  release_before_close(false);
  ASSERT_EQ(poster->posted().size(), 1u);
  EXPECT_EQ(poster->posted()[0].keycode, 56);
  EXPECT_EQ(poster->posted()[0].user_data, enigo::macos::kInjectedUserData);
  EXPECT_TRUE(privacy_on());  // only a per-user server owns privacy mode

  // Connection 0 turns it off whoever owns it.
  release_before_close(true);
  EXPECT_FALSE(privacy_on());
  EXPECT_EQ(displays->tables(1), pm::FakeDisplaySystem::ramp(256));
}

}  // namespace
}  // namespace libvelmoran::server
