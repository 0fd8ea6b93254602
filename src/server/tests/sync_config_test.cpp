// Configuration pushes over the service channel: what a push replaces, what it
// keeps because it cannot replace it, and when nothing is written at all.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/permanent_password.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>

#include "support/server_fixture.h"

namespace libvelmoran::server {
namespace {

namespace fs = std::filesystem;
namespace d = ipc::data;
namespace config = vumo_common::config;
using ipc::Data;
using json = nlohmann::ordered_json;
using testing::ask_config;
using testing::RawClient;

class SyncConfig : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    ASSERT_TRUE(start()) << error();
  }
  // Sends the frame and tells whether the push was acknowledged.
  static bool acknowledged(RawClient& client, const std::string& frame) {
    return client.send_frame(frame) && client.receive() == Data(d::SyncConfig{});
  }
  static std::string push_of(const ipc::ConfigPair& pair) {
    return testing::encoded(Data(d::SyncConfig{pair}));
  }
  const fs::path identity_file() const { return config::config_file_path(""); }
  const fs::path settings_file() const { return config::config_file_path("2"); }
};

TEST_F(SyncConfig, TheStoredPairPushedBackWritesNothingAndOneChangedOptionIsStored) {
  (void)config::config_get_key_pair();
  config::detail::wait_for_key_pair_saves();
  ASSERT_TRUE(config::config_set_permanent_password("keep me"));
  RawClient client(socket_path());
  auto stored = ask_config(client);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, config::config_get_identity());
  ASSERT_EQ(stored->first.key_pair.first.size(), 64u);

  fs::remove(identity_file());
  fs::remove(settings_file());
  EXPECT_TRUE(acknowledged(client, push_of(*stored)));
  EXPECT_FALSE(fs::exists(identity_file()));
  EXPECT_FALSE(fs::exists(settings_file()));

  ipc::ConfigPair changed = *stored;
  changed.second.options["allow-remote-config-modification"] = "Y";
  EXPECT_TRUE(acknowledged(client, push_of(changed)));
  EXPECT_FALSE(fs::exists(identity_file()));
  EXPECT_NE(libvelmoran::testing::read_text(settings_file()).find("allow-remote-config-modification"),
            std::string::npos);
  // A second connection sees what the first one stored.
  RawClient other(socket_path());
  EXPECT_EQ(ask_config(other), changed);
}

// A new service has no key pair yet and answers with an empty one; the app
// pushes that back, with its own changes, and the push is taken.
TEST_F(SyncConfig, AFreshServiceTakesTheFirstPush) {
  RawClient client(socket_path());
  auto fresh = ask_config(client);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->first.key_pair.first.empty());
  EXPECT_NE(push_of(*fresh).find(R"("key_pair":[[],[]])"), std::string::npos);
  EXPECT_TRUE(acknowledged(client, push_of(*fresh)));

  ipc::ConfigPair first = *fresh;
  first.first.salt = "app salt";
  first.second.options["marker"] = "from the app";
  EXPECT_TRUE(acknowledged(client, push_of(first)));
  EXPECT_EQ(config::config_get_identity(), first.first);
  EXPECT_EQ(config::config_get_option("marker"), "from the app");
  EXPECT_EQ(config::config_get_id(), fresh->first.id);
}

// Each member of both records, left out or sent in a wrong form, keeps its
// stored value (where the reader alone would give it its default), while the
// rest of the push is stored.
TEST_F(SyncConfig, WhatAPushCannotReplaceKeepsItsStoredValue) {
  (void)config::config_get_key_pair();
  config::detail::wait_for_key_pair_saves();
  ASSERT_TRUE(config::config_set_permanent_password("keep me"));
  config::modify_identity([](config::Config& c) {
    c.salt = "stored salt";
    c.key_confirmed = true;
    c.keys_confirmed = {{"k", true}};
    return true;
  });
  config::modify_service([](config::Config2& c) {
    c.rendezvous_server = "rs.stored.example:21116";
    c.nat_type = 2;
    c.serial = 7;
    c.unlock_pin = "4321";
    c.trusted_devices = "stored devices";
    c.socks = config::Socks5Server{"socks5://127.0.0.1:1080", "user", "secret"};
    c.options = {{"stored", "Y"}};
    return true;
  });
  const config::Config identity = config::config_get_identity();
  const config::Config2 settings = config::config_get_service();
  const auto password = config::config_get_permanent_password_storage_and_salt();
  ASSERT_FALSE(password.first.empty());
  const json written = json::parse(push_of(ipc::ConfigPair(identity, settings)));
  ASSERT_EQ(written["c"][0].size(), 7u) << "every member written";

  const json absent = json::value_t::discarded;
  const struct {
    int record;
    const char* member;
    json value;  // discarded: the member is left out
  } cases[] = {
      {0, "id", absent},
      {0, "id", 5},
      {0, "id", ""},
      {0, "enc_id", absent},
      {0, "enc_id", 5},
      {0, "password", absent},
      {0, "password", 5},
      {0, "salt", absent},
      {0, "salt", true},
      {0, "key_pair", absent},
      {0, "key_pair", "x"},
      {0, "key_pair", json::parse("[[],[]]")},
      {0, "key_pair", json::parse("[[1,2],[3]]")},
      {0, "key_confirmed", absent},
      {0, "key_confirmed", 1},
      {0, "keys_confirmed", absent},
      {0, "keys_confirmed", json::parse(R"({"k":0})")},
      {1, "rendezvous_server", absent},
      {1, "rendezvous_server", 5},
      {1, "nat_type", absent},
      {1, "nat_type", "7"},
      {1, "serial", absent},
      {1, "serial", 1.5},
      {1, "unlock_pin", absent},
      {1, "unlock_pin", false},
      {1, "trusted_devices", absent},
      {1, "trusted_devices", 5},
      {1, "socks", absent},
      {1, "options", absent},
      {1, "options", json::parse(R"({"a":1})")},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::string(c.member) + "=" + (c.value.is_discarded() ? "absent" : c.value.dump());
    json push = written;
    json& record = push["c"][c.record];
    if (c.value.is_discarded()) {
      record.erase(c.member);
    } else {
      record[c.member] = c.value;
    }
    // Something else changes, so the push is not one that changes nothing.
    config::Config2 expected_settings = settings;
    if (c.record == 1 && std::string(c.member) == "options") {
      push["c"][1]["rendezvous_server"] = "rs." + name;
      expected_settings.rendezvous_server = "rs." + name;
    } else {
      push["c"][1]["options"]["marker"] = name;
      expected_settings.options["marker"] = name;
    }
    RawClient client(socket_path());
    ASSERT_TRUE(acknowledged(client, push.dump())) << name;
    auto now = ask_config(client);
    ASSERT_TRUE(now) << name;
    EXPECT_EQ(now->first, identity) << name;
    EXPECT_EQ(now->second, expected_settings) << name;
    config::config_set_service(settings);
  }
  EXPECT_EQ(config::config_get_permanent_password_storage_and_salt(), password);

  // A record given as a short array keeps what it leaves out, and a proxy
  // given as null is cleared, not kept.
  RawClient client(socket_path());
  EXPECT_TRUE(acknowledged(client, R"({"t":"SyncConfig","c":[[")" + identity.id + R"(",")" + identity.enc_id +
                                       R"("],{"socks":null}]})"));
  EXPECT_EQ(config::config_get_identity(), identity);
  config::Config2 without_proxy = settings;
  without_proxy.socks.reset();
  EXPECT_EQ(config::config_get_service(), without_proxy);
}

// A push that cannot be read is dropped, with its line, and the connection ends.
TEST_F(SyncConfig, AnUnreadablePushIsDroppedWithItsLine) {
  vumo_common::log::CaptureSink log;
  const config::Config2 settings = config::config_get_service();
  for (const char* frame : {R"({"t":"SyncConfig","c":[{}]})", R"({"t":"SyncConfig","c":[{},{"socks":"x"}]})",
                            R"({"t":"SyncConfig","c":[{"id":"1","id":"2"},{}]})"}) {
    RawClient client(socket_path());
    ASSERT_TRUE(client.send_frame(frame));
    EXPECT_TRUE(client.wait_closed()) << frame;
  }
  EXPECT_TRUE(log.contains("Dropping ipc peer that sent an unreadable message: postfix=_service"));
  EXPECT_EQ(config::config_get_service(), settings);
}

}  // namespace
}  // namespace libvelmoran::server
