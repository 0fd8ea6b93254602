/*
 * Checks over real sockets whom the IPC server answers, whom it drops, and who loses a place when
 * connections run out. Each test starts the server on a thread of this process, tightens
 * ServerLimits where it needs a short deadline or few slots, and drives it through RawClient
 * peers. Outcomes show in the frames that come back, in whether a connection was closed, and in
 * the log lines a CaptureSink collects. Where connections must belong to different processes,
 * forked children hold or open them.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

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
using testing::RawClient;
using testing::ServerFixture;

using IpcServer = ServerFixture;

using testing::ask_config;

TEST_F(IpcServer, ServiceChannelTakesNothingButSyncConfig) {
  vumo_common::log::CaptureSink log;
  ASSERT_TRUE(start()) << error();
  RawClient client(socket_path());
  ASSERT_TRUE(client.send(Data(d::Config{{"id", std::nullopt}})));
  EXPECT_FALSE(client.receive());
  // An empty receive can also mean that nothing came within the limit; closed() shows that the
  // server ended the connection.
  EXPECT_TRUE(client.closed());
  // The peer is this very process, so peer_uid=Some(0) holds only when the tests run as root.
  EXPECT_TRUE(
      log.contains("Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                   "data_kind=Discriminant(10), peer_uid=Some(0)"));
}

TEST_F(IpcServer, OtherChannelsServeTheWholeHandler) {
  ASSERT_TRUE(start("_uinput_test")) << error();
  RawClient client(socket_path());
  // The rows share one connection and server state, so their order matters: HasNoActiveConns
  // answers true at first, and false once the two unanswered rows after it have been sent.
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
    // Nothing is read here, so an unexpected reply would surface as the answer to the next
    // question and fail its comparison.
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
  // The server runs in this process, so the flag set here is the one its handler would change; it
  // must still be true after the empty id is sent.
  config::config_set_key_confirmed(true);
  // An empty id gets no answer and is not stored: the single receive below must already carry the
  // old id.
  ASSERT_TRUE(client.send(Data(d::Config{{"id", ""}})));
  ASSERT_TRUE(client.send(Data(d::Config{{"id", std::nullopt}})));
  EXPECT_EQ(client.receive(), Data(d::Config{{"id", id}}));
  EXPECT_TRUE(config::config_get_key_confirmed());
}

// Peers that misbehave are dropped one by one while the others are served.
TEST_F(IpcServer, BadPeersAreDroppedAndOthersServed) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.frame_deadline = std::chrono::milliseconds(100);
  ASSERT_TRUE(start("_service", limits)) << error();

  // Connected before the stalled peer and asked only after that one was timed out, so it has been
  // silent for longer than the 100 ms frame deadline.
  RawClient idle(socket_path());
  RawClient stalled(socket_path());
  // A header takes at most 4 bytes, so 5 bytes always reach into the payload and leave the frame
  // unfinished.
  ASSERT_TRUE(stalled.send_bytes(testing::frame_of(testing::encoded(Data(d::SyncConfig{}))).substr(0, 5)));
  RawClient garbage(socket_path());
  ASSERT_TRUE(garbage.send_frame("\xff\xfe not a message"));
  RawClient huge(socket_path());
  // 2 MiB shifted left by two needs a 3-byte header, so 61 payload bytes follow it; the peer must
  // be dropped without the rest ever coming.
  ASSERT_TRUE(huge.send_bytes(testing::frame_of(std::string(2 * 1024 * 1024, 'x')).substr(0, 64)));
  RawClient cut(socket_path());
  // The 18-byte payload has a 1-byte header, so the stream ends after three payload bytes, in the
  // middle of a frame.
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
  EXPECT_TRUE(
      log.contains("postfix=_service, peer_pid=Some(" + std::to_string(::getpid()) + "), peer_uid=Some(0)"));
}

// Counts by prefix because the tail of a line names the peer and varies; a count, unlike
// contains(), also shows that repeats were held back.
size_t lines_starting(const vumo_common::log::CaptureSink& log, std::string_view text) {
  const auto lines = log.lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                           [&](const auto& line) { return line.message.starts_with(text); }));
}

constexpr std::string_view kGaveWay = "Closing the oldest ipc connection to make room for a new one: ";

TEST_F(IpcServer, AProcessPastItsShareGivesUpItsOldestConnections) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.max_connections_per_process = 4;
  ASSERT_TRUE(start("_service", limits)) << error();
  // RawClient can be neither copied nor moved, so the vector holds pointers, which also keep every
  // connection open until the test ends.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(socket_path()));
  // Each newcomer takes the place of the oldest; the newest four are served.
  for (size_t i = 0; i + 4 < flood.size(); ++i) EXPECT_TRUE(flood[i]->wait_closed()) << i;
  // With 40 connections and a share of 4, indexes 0 to 35 were closed above and 36 to 39 must
  // still answer.
  for (size_t i = flood.size() - 4; i < flood.size(); ++i) EXPECT_TRUE(ask_config(*flood[i])) << i;
  // 36 connections gave way, yet the log gate lets a single line through.
  EXPECT_EQ(lines_starting(log, kGaveWay), 1u);

  // Another process is served all the while.
  const std::string question = testing::frame_of(testing::encoded(Data(d::SyncConfig{})));
  // The child has a pid of its own and so a share of its own, though this process still holds its
  // full four. It reports through its exit status, since a failed expectation in the child would
  // not reach the parent's results.
  const pid_t child = ::fork();
  if (child == 0) {
    RawClient other(socket_path());
    const bool ok = other.send_bytes(question) && other.receive_frame().has_value();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Other processes holding every slot idle do not lock a new peer out: the
// connection idle for longest gives way.
TEST_F(IpcServer, FullSlotsGiveWayToANewPeer) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.max_connections = 4;
  // Two holders with two connections each fill all four slots without passing their own share, so
  // it is the total that the newcomer runs into.
  limits.max_connections_per_process = 2;
  ASSERT_TRUE(start("_service", limits)) << error();
  // The pid is matched against the log and waited for; release is the write end of a pipe whose
  // closing lets the child exit.
  struct Holder {
    pid_t pid = -1;
    int release = -1;
  };
  std::vector<Holder> holders;
  for (int h = 0; h < 2; ++h) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      RawClient first(socket_path()), second(socket_path());
      // Both connections must be answered before the byte is written. The parent waits for it
      // before forking the next holder, which makes the first holder's connections the oldest.
      const char ok = ask_config(first) && ask_config(second) ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      // Blocks until every copy of the write end is closed, keeping both connections open
      // meanwhile; nothing is ever written to this pipe.
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Starts as a failure, so a child that dies before writing is not taken for a ready one.
    char ok = '0';
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ok, '1');
    holders.push_back({pid, release[1]});
  }
  RawClient newcomer(socket_path());
  EXPECT_TRUE(ask_config(newcomer));
  EXPECT_TRUE(log.contains(std::string(kGaveWay) + "postfix=_service, peer_pid=Some(" +
                           std::to_string(holders[0].pid) + ")"));
  // A later holder keeps a copy of an earlier one's pipe: close them all first.
  for (const auto& holder : holders) ::close(holder.release);
  for (const auto& holder : holders) ::waitpid(holder.pid, nullptr, 0);
}

// How a connection holds its slot.
enum class Hold { Idle, HalfHeader, HalfFrame, Trickling, NeverReading };

// Supplies the suffix of each parameterized test's name. The array is indexed by the enumerator's
// value, so it must keep the order of Hold.
std::string hold_name(const ::testing::TestParamInfo<Hold>& info) {
  constexpr const char* names[] = {"Idle", "HalfHeader", "HalfFrame", "Trickling", "NeverReading"};
  return names[static_cast<int>(info.param)];
}

// The leading :: is needed: within this namespace, plain testing means
// libvelmoran::server::testing, not GoogleTest.
class FullSlots : public ServerFixture, public ::testing::WithParamInterface<Hold> {};

// However every slot is held (idle, half a header, half a frame, trickling
// in, or waiting on answers that are never read), a new peer is served: the
// oldest connection gives way.
TEST_P(FullSlots, GiveWayToANewPeerWhateverTheyAreDoing) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.max_connections = 4;
  ASSERT_TRUE(start("_service", limits)) << error();
  const std::string question = testing::frame_of(testing::encoded(Data(d::SyncConfig{})));
  // Brings one connection into the state under test; false means that a send or the first question
  // failed.
  const auto hold = [&](RawClient& client) {
    switch (GetParam()) {
      case Hold::Idle:
        return true;
      case Hold::HalfHeader:  // a payload long enough for a two-byte header
        // 300 shifted left by two is 1200, too large for one byte. The single byte sent says that
        // a second header byte follows, so the payload length is still unknown.
        return client.send_bytes(testing::frame_of(std::string(300, ' ')).substr(0, 1));
      case Hold::HalfFrame:
        return client.send_bytes(question.substr(0, 5));
      case Hold::Trickling:
        // This peer has already been served once, then starts a second frame and adds to it
        // without finishing.
        return ask_config(client) && client.send_bytes(question.substr(0, 3)) &&
               client.send_bytes(question.substr(3, 1));
      case Hold::NeverReading: {
        std::string questions;
        // None of the 2000 answers is read by the holder, so they pile up on its connection.
        for (int i = 0; i < 2000; ++i) questions += question;
        return client.send_bytes(questions);
      }
    }
    return false;
  };
  std::vector<std::unique_ptr<RawClient>> holders;
  for (size_t i = 0; i < limits.max_connections; ++i) {
    holders.push_back(std::make_unique<RawClient>(socket_path()));
    ASSERT_TRUE(hold(*holders.back()));
  }
  RawClient newcomer(socket_path());
  EXPECT_TRUE(ask_config(newcomer));
  // The first holder is the oldest. For NeverReading, wait_closed first reads away the answers
  // still queued before it meets the end of the stream.
  EXPECT_TRUE(holders.front()->wait_closed());
  // The match stops at "state=" because what follows may differ with the way the slot is held.
  EXPECT_TRUE(log.contains(std::string(kGaveWay) + "postfix=_service, peer_pid=Some(" +
                           std::to_string(::getpid()) + "), state="));
}

INSTANTIATE_TEST_SUITE_P(IpcServer, FullSlots,
                         ::testing::Values(Hold::Idle, Hold::HalfHeader, Hold::HalfFrame, Hold::Trickling,
                                           Hold::NeverReading),
                         hold_name);

// A frame is timed from its first byte: bytes that keep trickling in do not
// buy it more time.
TEST_F(IpcServer, AFrameMustBeWholeInTimeHoweverItTricklesIn) {
  ServerLimits limits;
  limits.frame_deadline = std::chrono::milliseconds(200);
  ASSERT_TRUE(start("_service", limits)) << error();
  const std::string frame = testing::frame_of(std::string(64 * 1024, ' '));
  RawClient trickler(socket_path());
  size_t sent = 0;
  // The wait both paces the bytes, about 5 ms apart, and notices the close. At that pace the 64
  // KiB frame would take over four minutes, against a deadline of 200 ms.
  while (sent < frame.size() && !trickler.wait_closed(std::chrono::milliseconds(5))) {
    // The server may close between the wait and the send; the failed send then ends the loop and
    // the check below confirms the close.
    if (!trickler.send_bytes(frame.substr(sent, 1))) break;
    ++sent;
  }
  EXPECT_TRUE(trickler.wait_closed());
  // A whole frame of blanks could be dropped for its content, so the close must have come before
  // the last byte.
  EXPECT_LT(sent, frame.size());
}

// Floods of each kind of bad peer: one line per kind, none hiding another.
TEST_F(IpcServer, EachKindOfDropHasItsOwnLogGate) {
  vumo_common::log::CaptureSink log;
  ServerLimits limits;
  limits.frame_deadline = std::chrono::milliseconds(50);
  ASSERT_TRUE(start("_service", limits)) << error();
  const std::string config_question = testing::encoded(Data(d::Config{{"id", std::nullopt}}));
  const std::string close = testing::encoded(Data(d::Close{}));
  // Three rounds of five peers make fifteen drops, so a count of one below shows that repeats were
  // held back.
  for (int i = 0; i < 3; ++i) {
    RawClient unreadable(socket_path()), oversized(socket_path()), not_sync(socket_path()),
        closing(socket_path()), stalled(socket_path());
    ASSERT_TRUE(unreadable.send_frame("\xff not a message"));
    ASSERT_TRUE(oversized.send_bytes(testing::frame_of(std::string(2 * 1024 * 1024, 'x')).substr(0, 64)));
    ASSERT_TRUE(closing.send_frame(close));
    ASSERT_TRUE(not_sync.send_frame(config_question));
    ASSERT_TRUE(stalled.send_bytes(testing::frame_of(config_question).substr(0, 5)));
    for (RawClient* peer : {&unreadable, &oversized, &not_sync, &closing, &stalled})
      EXPECT_TRUE(peer->wait_closed()) << i;
  }
  // The colon right after "peer" keeps the second prefix from also counting the lines of the other
  // two causes.
  for (std::string_view cause : {"Dropping ipc peer that sent an unreadable message: ", "Dropping ipc peer: ",
                                 "Dropping ipc peer that stalled in the middle of a frame: "}) {
    EXPECT_EQ(lines_starting(log, cause), 1u) << cause;
  }
  // A refused Close hides no refused Config: each kind has a gate of its own.
  const std::string refused = "Rejected non-sync data on protected _service IPC channel: ";
  // Six refusals, three of Close and three of Config, leave one line for each kind.
  EXPECT_EQ(lines_starting(log, refused), 2u);
  EXPECT_EQ(lines_starting(log, refused + "postfix=_service, data_kind=Discriminant(7), "), 1u);
  EXPECT_EQ(lines_starting(log, refused + "postfix=_service, data_kind=Discriminant(10), "), 1u);
}

}  // namespace
}  // namespace libvelmoran::server
