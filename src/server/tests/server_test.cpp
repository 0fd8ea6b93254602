#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>

#include "support/server_fixture.h"

namespace libvelmoran::server {
namespace {

namespace fs = std::filesystem;
namespace d = ipc::data;
namespace config = vumo_common::config;
using ipc::Data;
using testing::RawClient;
using testing::ServerFixture;

using IpcServer = ServerFixture;

std::optional<ipc::ConfigPair> ask_config(RawClient& client) {
  if (!client.send(Data(d::SyncConfig{}))) return std::nullopt;
  auto answer = client.receive();
  if (!answer) return std::nullopt;
  auto* sync = std::get_if<d::SyncConfig>(&*answer);
  if (!sync) return std::nullopt;
  return sync->c;
}

TEST_F(IpcServer, SyncConfigRoundTripsChangeTheConfigurationFiles) {
  ASSERT_TRUE(start()) << error();
  RawClient client(socket_path());
  auto stored = ask_config(client);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, config::config_get_identity());

  ipc::ConfigPair changed = *stored;
  changed.first.salt = "fresh-salt";
  changed.second.options["allow-remote-config-modification"] = "Y";
  changed.second.rendezvous_server = "rs.example.test:21116";
  ASSERT_TRUE(client.send(Data(d::SyncConfig{changed})));
  auto ack = client.receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(*ack, Data(d::SyncConfig{}));

  const fs::path identity = config::config_file_path("");
  const fs::path settings = config::config_file_path("2");
  EXPECT_NE(libvelmoran::testing::read_text(identity).find("fresh-salt"), std::string::npos);
  EXPECT_NE(libvelmoran::testing::read_text(settings).find("rs.example.test:21116"), std::string::npos);
  EXPECT_NE(libvelmoran::testing::read_text(settings).find("allow-remote-config-modification"), std::string::npos);

  // The same records again change nothing, so nothing is written.
  fs::remove(identity);
  fs::remove(settings);
  ASSERT_TRUE(client.send(Data(d::SyncConfig{changed})));
  ASSERT_TRUE(client.receive());
  EXPECT_FALSE(fs::exists(identity));
  EXPECT_FALSE(fs::exists(settings));

  // A second connection sees what the first one stored.
  RawClient other(socket_path());
  auto seen = ask_config(other);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, changed);
}

TEST_F(IpcServer, ServiceChannelTakesNothingButSyncConfig) {
  vumo_common::log::CaptureSink log;
  ASSERT_TRUE(start()) << error();
  RawClient client(socket_path());
  ASSERT_TRUE(client.send(Data(d::Config{{"id", std::nullopt}})));
  EXPECT_FALSE(client.receive());
  EXPECT_TRUE(client.closed());
  EXPECT_TRUE(log.contains("Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                           "data_kind=Discriminant(10), peer_uid=Some(0)"));
}

TEST_F(IpcServer, OtherChannelsServeTheWholeHandler) {
  ASSERT_TRUE(start("_uinput_test")) << error();
  RawClient client(socket_path());
  const struct {
    Data request;
    std::optional<Data> answer;
  } cases[] = {
      {Data(d::HasNoActiveConns{}), Data(d::HasNoActiveConns{true})},
      {Data(d::HasNoActiveConns{false}), std::nullopt},
      {Data(d::ControllingSessionCount{1}), std::nullopt},
      {Data(d::HasNoActiveConns{}), Data(d::HasNoActiveConns{false})},
      {Data(d::ClickTime{5}), Data(d::ClickTime{0})},
      {Data(d::Config{{"no-such-name", std::nullopt}}), Data(d::Config{{"no-such-name", std::nullopt}})},
      {Data(d::Config{{"no-such-name", "x"}}), std::nullopt},
      {Data(d::Config{{"hide_cm", std::nullopt}}), Data(d::Config{{"hide_cm", std::nullopt}})},
      {Data(d::SwitchSidesUuid{{"not a uuid", "peer", ipc::SwitchSidesAction::Check, std::nullopt}}),
       Data(d::SwitchSidesUuid{{"not a uuid", "peer", ipc::SwitchSidesAction::Check, false}})},
      {Data(d::VideoConnCount{}), Data(d::VideoConnCount{0})},
      {Data(d::ControlPermissionsRemoteModify{}), Data(d::ControlPermissionsRemoteModify{})},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.request));
    if (!c.answer) continue;
    // Unanswered requests are followed by a question whose answer must come first.
    auto answer = client.receive();
    ASSERT_TRUE(answer) << ipc::data_name(c.request);
    EXPECT_EQ(*answer, *c.answer) << ipc::data_name(c.request);
  }
  // An unreadable frame is skipped here, and the next request still answered.
  ASSERT_TRUE(client.send_frame("{not json"));
  ASSERT_TRUE(client.send(Data(d::SwitchSidesRequest{"peer-1"})));
  auto code = client.receive();
  ASSERT_TRUE(code);
  auto* text = std::get_if<d::SwitchSidesRequest>(&*code);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->c.size(), 36u);
}

TEST_F(IpcServer, PermanentPasswordWritesAnswerWhetherTheyWereStored) {
  ASSERT_TRUE(start("_uinput_test")) << error();
  RawClient client(socket_path());
  ASSERT_TRUE(client.send(Data(d::Config{{"permanent-password", "correct horse"}})));
  EXPECT_EQ(client.receive(), Data(d::Config{{"permanent-password", "Y"}}));
  ASSERT_TRUE(client.send(Data(d::Config{{"permanent-password-set", std::nullopt}})));
  EXPECT_EQ(client.receive(), Data(d::Config{{"permanent-password-set", "Y"}}));
  const std::string id = config::config_get_id();
  config::config_set_key_confirmed(true);
  ASSERT_TRUE(client.send(Data(d::Config{{"id", ""}})));
  ASSERT_TRUE(client.send(Data(d::Config{{"id", std::nullopt}})));
  EXPECT_EQ(client.receive(), Data(d::Config{{"id", id}}));
  EXPECT_TRUE(config::config_get_key_confirmed());
}

// Peers that misbehave are dropped one by one while the others are served.
TEST_F(IpcServer, BadPeersAreDroppedAndOthersServed) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.stalled_frame = std::chrono::milliseconds(100);
  ASSERT_TRUE(start("_service", limits)) << error();

  RawClient idle(socket_path());
  RawClient stalled(socket_path());
  ASSERT_TRUE(stalled.send_bytes(testing::frame_of(testing::encoded(Data(d::SyncConfig{}))).substr(0, 5)));
  RawClient garbage(socket_path());
  ASSERT_TRUE(garbage.send_frame("\xff\xfe not a message"));
  RawClient huge(socket_path());
  ASSERT_TRUE(huge.send_bytes(testing::frame_of(std::string(2 * 1024 * 1024, 'x')).substr(0, 64)));
  RawClient cut(socket_path());
  ASSERT_TRUE(cut.send_bytes(testing::frame_of("{\"t\":\"SyncConfig\"}").substr(0, 4)));
  cut.shutdown_write();

  EXPECT_TRUE(garbage.wait_closed());
  EXPECT_TRUE(huge.wait_closed());
  EXPECT_TRUE(stalled.wait_closed());
  EXPECT_TRUE(cut.wait_closed());

  RawClient good(socket_path());
  EXPECT_TRUE(ask_config(good));
  EXPECT_TRUE(ask_config(idle)) << "an idle peer is not a stalled one";
  EXPECT_TRUE(log.contains("Dropping ipc peer"));
  EXPECT_TRUE(log.contains("postfix=_service, peer_pid=Some(" + std::to_string(::getpid()) + "), peer_uid=Some(0)"));
}

TEST_F(IpcServer, FloodOfConnectionsFromOneProcessIsCapped) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.max_connections_per_process = 4;
  ASSERT_TRUE(start("_service", limits)) << error();
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(socket_path()));
  // The first few are served; the rest are closed at once.
  size_t closed = 0;
  for (auto& c : flood) closed += c->wait_closed(std::chrono::milliseconds(200)) ? 1 : 0;
  EXPECT_EQ(closed, flood.size() - 4);
  size_t over_limit_lines = 0;
  for (const auto& line : log.lines()) over_limit_lines += line.message.find("over the limit") != std::string::npos;
  EXPECT_EQ(over_limit_lines, 1u);

  // Another process is served all the while.
  const std::string question = testing::frame_of(testing::encoded(Data(d::SyncConfig{})));
  const pid_t child = ::fork();
  if (child == 0) {
    RawClient other(socket_path());
    const bool ok = other.send_bytes(question) && other.receive_frame().has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Once the flood is gone, this process is served again.
  flood.clear();
  std::optional<ipc::ConfigPair> answer;
  for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
    RawClient retry(socket_path());
    answer = ask_config(retry);
  }
  EXPECT_TRUE(answer);
}

}  // namespace
}  // namespace libvelmoran::server
