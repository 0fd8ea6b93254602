// The requests answered once the network exists, each as an exchange on a
// channel that serves the whole handler, and what a change of settings sets
// off afterwards.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <standin_api/api_server.h>
#include <boost/asio/ip/tcp.hpp>

#include <libvelmoran/common/rendezvous_test.h>
#include <libvelmoran/common/utilities.h>
#include <libvelmoran/server/audio_service.h>
#include <libvelmoran/server/network_settings.h>
#include <libvelmoran/vumos_http/sync.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/config/trusted_devices.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/server_options.h>
#include <vumo_common/tls.h>

#include "support/server_fixture.h"

namespace libvelmoran::server {
namespace {

namespace d = ipc::data;
namespace config = vumo_common::config;
using ipc::Data;
using testing::RawClient;

// Runs a server and talks to it over one client connection kept for the whole test, so that the
// order of answers carries meaning. The two process-wide starters are replaced: probes are only
// counted, and rendezvous tests run on threads the fixture keeps and joins. Both replacements are
// in place before the server starts, so no request can reach the default ones.
class Requests : public testing::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    set_network_probe_starter([this] { ++probe_starts_; });
    // The real rendezvous test still runs, but on a thread the fixture owns, so a test can wait
    // for its end before checking what it stored.
    common::set_rendezvous_test_starter([this] {
      std::lock_guard lock(rendezvous_mutex_);
      rendezvous_tests_.emplace_back(common::run_rendezvous_server_test);
    });
    ASSERT_TRUE(start("_uinput_test")) << error();
    client_ = std::make_unique<RawClient>(socket_path());
  }
  void TearDown() override {
    // The client goes first, so no further request is sent; the running threads are joined next,
    // and only then is the starter, which refers to this fixture, replaced by an empty one.
    client_.reset();
    join_rendezvous_tests();
    common::set_rendezvous_test_starter({});
    ServerFixture::TearDown();
  }
  // Waits for the end of every rendezvous server test the requests started.
  void join_rendezvous_tests() {
    std::vector<std::thread> started;
    {
      // Taking the whole vector under the lock and joining outside it keeps a starter call from
      // waiting for a join. It also makes a second call harmless: TearDown finds an empty vector
      // after a test has already joined.
      std::lock_guard lock(rendezvous_mutex_);
      started.swap(rendezvous_tests_);
    }
    for (auto& thread : started) thread.join();
  }

  // Sends the request and gives its answer; none when nothing came. A request
  // that gets no answer is followed by one that does, so "nothing" is certain.
  std::optional<Data> exchange(const Data& request) {
    EXPECT_TRUE(client_->send(request));
    EXPECT_TRUE(client_->send(Data(d::ClickTime{})));
    // Relies on answers coming in the order of the requests. If the first one is already ClickTime
    // 0, the request had none. Otherwise the marker must come next, and reading it leaves nothing
    // over for the following exchange. A request whose own answer is ClickTime 0 could not be told
    // from silence.
    auto first = client_->receive();
    if (first == Data(d::ClickTime{0})) return std::nullopt;
    EXPECT_EQ(client_->receive(), Data(d::ClickTime{0}));
    return first;
  }
  std::optional<std::string> read(const std::string& name) {
    auto answer = exchange(Data(d::Config{{name, std::nullopt}}));
    // An answer with a null value gives nullopt and passes, while a missing answer or one for
    // another name gives nullopt and fails the expectation. Callers that compare with nullopt
    // therefore mean an answered but unset name.
    auto* item = answer ? std::get_if<d::Config>(&*answer) : nullptr;
    EXPECT_TRUE(item && item->c.first == name) << name;
    return item ? item->c.second : std::nullopt;
  }
  void write(const std::string& name, const std::string& value) {
    EXPECT_EQ(exchange(Data(d::Config{{name, value}})), std::nullopt) << name;
  }
  size_t lines(const vumo_common::log::CaptureSink& log, std::string_view message) const {
    const auto all = log.lines();
    // Compares the whole message and counts the hits, so that one restart can be told from two,
    // which a plain search of the log would not show.
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& line) { return line.message == message; }));
  }

  std::unique_ptr<RawClient> client_;
  // Atomic because the callback runs wherever the server handles the request, while the test reads
  // it from its own thread.
  std::atomic<int> probe_starts_{0};
  std::mutex rendezvous_mutex_;
  std::vector<std::thread> rendezvous_tests_;
};

// The exact texts on the wire, request by request; "-" is no answer (the
// question that follows is answered first).
TEST_F(Requests, GoldenExchanges) {
  // The rows share one server and depend on their order: unlock-pin reads as empty, is written as
  // 0815 without an answer, and then reads as 0815. In the same way, the SocksWs row with a proxy
  // needs the Socks row before it. A row that is moved or inserted can change what later ones must
  // answer.
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"t":"OnlineStatus","c":null})", R"({"t":"OnlineStatus","c":[0,false]})"},
      {R"({"t":"Socks","c":null})", R"({"t":"Socks","c":null})"},
      {R"({"t":"SocksWs","c":null})", R"({"t":"SocksWs","c":[null,""]})"},
      {R"({"t":"Config","c":["unlock-pin",null]})", R"({"t":"Config","c":["unlock-pin",""]})"},
      {R"({"t":"Config","c":["unlock-pin","0815"]})", "-"},
      {R"({"t":"Config","c":["unlock-pin",null]})", R"({"t":"Config","c":["unlock-pin","0815"]})"},
      {R"({"t":"Config","c":["voice-call-input",null]})", R"({"t":"Config","c":["voice-call-input",null]})"},
      {R"({"t":"Config","c":["fingerprint",null]})", R"({"t":"Config","c":["fingerprint",null]})"},
      {R"({"t":"Config","c":["trusted-devices",null]})", R"({"t":"Config","c":["trusted-devices","[]"]})"},
      {R"({"t":"Socks","c":{"proxy":"socks5://10.0.0.9:1080","username":"u","password":"p"}})", "-"},
      {R"({"t":"SocksWs","c":null})",
       R"({"t":"SocksWs","c":[{"proxy":"socks5://10.0.0.9:1080","username":"u","password":"p"},""]})"},
      {R"({"t":"SocksWs","c":[null,"Y"]})", "-"},
      {R"({"t":"RemoveTrustedDevices","c":[[1,2,3]]})", "-"},
      {R"({"t":"TestRendezvousServer"})", "-"},
  };
  const std::string question = testing::encoded(Data(d::ClickTime{}));
  const std::string its_answer = R"({"t":"ClickTime","c":0})";
  for (const auto& c : cases) {
    // Sent and compared as raw text, so the order of fields and the spelling of null count too,
    // which a comparison of decoded values would miss.
    ASSERT_TRUE(client_->send_frame(c.request)) << c.request;
    ASSERT_TRUE(client_->send_frame(question));
    const auto first = client_->receive_frame();
    ASSERT_TRUE(first) << c.request;
    if (std::string_view(c.answer) == "-") {
      EXPECT_EQ(*first, its_answer) << c.request;
      // The frame just read was the marker itself, so no second one is waiting; reading on would
      // take a frame that belongs to the next row.
      continue;
    }
    EXPECT_EQ(*first, c.answer) << c.request;
    EXPECT_EQ(client_->receive_frame(), its_answer) << c.request;
  }
}

TEST_F(Requests, OnlineStatusIsTheSlowestMeasurementAndTheKeyConfirmation) {
  EXPECT_EQ(exchange(Data(d::OnlineStatus{})), Data(d::OnlineStatus{std::make_pair(int64_t{0}, false)}));
  vumo_common::update_server_latency("a.example", 1500);
  vumo_common::update_server_latency("b.example", 700);
  config::config_set_key_confirmed(true);
  // The values sent along, 5 and false, are ignored. Of the latencies 1500 and 700 the larger is
  // reported; with none measured, the first exchange gave 0.
  EXPECT_EQ(exchange(Data(d::OnlineStatus{std::make_pair(int64_t{5}, false)})),
            Data(d::OnlineStatus{std::make_pair(int64_t{1500}, true)}));
  // The measurements are kept outside the fixture, so they are cleared here rather than left for a
  // later test.
  vumo_common::clear_server_latencies();
}

TEST_F(Requests, ConfigNamesReadAndWrite) {
  vumo_common::log::CaptureSink log;
  config::config_set_option("rendezvous-servers", "one.example,two.example:21000");
  config::modify_service([](config::Config2& s) {
    s.serial = 4;
    return true;
  });
  EXPECT_EQ(read("rendezvous_servers"), "one.example,two.example:21000");
  // The singular name puts the first server in front of the full list. one.example has no port and
  // is given 21116 there, while the list behind it stays as configured.
  EXPECT_EQ(read("rendezvous_server"), "one.example:21116,one.example,two.example:21000");

  EXPECT_EQ(read("unlock-pin"), "");
  write("unlock-pin", "4711");
  EXPECT_EQ(read("unlock-pin"), "4711");
  EXPECT_TRUE(log.contains("unlock-pin updated"));

  // Unset names do not all read alike: unlock-pin gives an empty string, voice-call-input gives
  // null.
  EXPECT_EQ(read("voice-call-input"), std::nullopt);
  write("voice-call-input", "USB Microphone");
  EXPECT_EQ(read("voice-call-input"), "USB Microphone");
  EXPECT_TRUE(log.contains("voice-call-input updated"));
  EXPECT_EQ(lines(log, "restart the audio service, freezing now..."), 1u);

  // The key's fingerprint only once the key is confirmed.
  EXPECT_EQ(read("fingerprint"), std::nullopt);
  config::config_set_key_confirmed(true);
  const auto fingerprint = read("fingerprint");
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(*fingerprint, common::format_fingerprint(config::config_get_key_pair().second));
  // 64 characters and 15 separators make 79, which fits 16 groups of four with one separator
  // between neighbours.
  EXPECT_EQ(fingerprint->size(), 64u + 15u);

  config::config_set_trusted_devices({{{1, 2, 3}, 32503680000000, "123", "office", "Mac OS"},
                                      {{4, 5}, 32503680000000, "456", "home", "Mac OS"}});
  EXPECT_EQ(read("trusted-devices"), config::config_get_trusted_devices());
  // Removal goes by the device's bytes, not by its id: 1, 2, 3 belong to the device with id 123,
  // so the one with id 456 must remain.
  EXPECT_EQ(exchange(Data(d::RemoveTrustedDevices{{ipc::ByteBuf{{1, 2, 3}}}})), std::nullopt);
  const auto left = config::trusted_devices_from_json(*read("trusted-devices"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, "456");
}

TEST_F(Requests, SocksAndSocksWsReadAndWriteTheProxy) {
  vumo_common::log::CaptureSink log;
  EXPECT_EQ(exchange(Data(d::Socks{})), Data(d::Socks{}));
  EXPECT_EQ(exchange(Data(d::SocksWs{})), Data(d::SocksWs{std::make_pair(std::nullopt, std::string())}));

  const config::Socks5Server proxy{"socks5://10.0.0.1:1080", "me", "secret"};
  EXPECT_EQ(exchange(Data(d::Socks{proxy})), std::nullopt);
  EXPECT_EQ(config::config_get_socks(), proxy);
  EXPECT_EQ(exchange(Data(d::Socks{})), Data(d::Socks{proxy}));
  EXPECT_TRUE(log.contains("socks updated"));
  EXPECT_EQ(lines(log, "server restart"), 1u);
  EXPECT_EQ(probe_starts_.load(), 1) << "direct to indirect";

  // A pair sent to us is not taken.
  EXPECT_EQ(exchange(Data(d::SocksWs{std::make_pair(std::nullopt, std::string("Y"))})), std::nullopt);
  // Set directly, past the server, so the N in the next answer shows that the second half of the
  // pair is this option. The proxy in that answer also shows that the null sent just before did
  // not clear it.
  config::config_set_option("allow-websocket", "N");
  EXPECT_EQ(exchange(Data(d::SocksWs{})), Data(d::SocksWs{std::make_pair(proxy, std::string("N"))}));

  // An empty address clears the proxy, credentials or not.
  EXPECT_EQ(exchange(Data(d::Socks{config::Socks5Server{"", "me", "secret"}})), std::nullopt);
  EXPECT_EQ(config::config_get_socks(), std::nullopt);
  EXPECT_EQ(probe_starts_.load(), 2) << "indirect to direct";
  // Both counts run over the whole test: one restart and one probe start for setting the proxy,
  // one more of each for clearing it.
  EXPECT_EQ(lines(log, "server restart"), 2u);
}

// Each settings change restarts what it touches, once; an unchanged one nothing.
TEST_F(Requests, ASettingsChangeRestartsWhatItTouches) {
  // Each row adds to the options of the rows before it, and its counts cover only its own
  // difference. The servers row names an option that the snapshot does not hold; it is noticed
  // because the resulting server list changes. The websocket row alone also changes the connection
  // mode, hence its single probe start; the value stays Y afterwards, so later rows expect none.
  const struct {
    const char* name;
    config::OptionMap added;  // to the options of the cases before
    size_t mediator, audio;
    bool tls_cleared;
    int probes;
  } cases[] = {
      {"unchanged", {}, 0, 0, false, 0},
      {"api server", {{"api-server", "https://api.example"}}, 1, 0, false, 0},
      {"tls fallback", {{"allow-insecure-tls-fallback", "Y"}}, 1, 0, true, 0},
      {"audio input", {{"audio-input", "Line In"}}, 0, 1, false, 0},
      {"servers", {{"custom-rendezvous-server", "mine.example"}}, 1, 0, false, 0},
      {"websocket", {{"allow-websocket", "Y"}}, 1, 0, false, 1},
      {"udp", {{"disable-udp", "Y"}}, 1, 0, false, 0},
      {"stop service", {{"stop-service", "Y"}}, 1, 0, false, 0},
      {"unrelated", {{"enable-file-transfer", "N"}}, 0, 0, false, 0},
  };
  config::OptionMap options;
  for (const auto& c : cases) {
    vumo_common::log::CaptureSink log;
    // Filled again for each row, since the TLS fallback row empties it. An entry that survives the
    // request shows that the other changes leave the cache alone.
    vumo_common::tls_cache_kind("https://api.example", vumo_common::TlsType::Corels, false);
    // The counter is never reset between rows, so each one is judged by the increase, whereas the
    // log capture starts anew every time.
    const int probes_before = probe_starts_.load();
    // The whole accumulated map is sent, not just the new entry. In the audio input row it still
    // holds api-server and the TLS fallback, but their values equal the stored ones, so no
    // mediator restart is expected.
    options.insert(c.added.begin(), c.added.end());
    EXPECT_EQ(exchange(Data(d::Options{options})), Data(d::Options{})) << c.name;
    EXPECT_EQ(lines(log, "server restart"), c.mediator) << c.name;
    EXPECT_EQ(lines(log, "restart the audio service, freezing now..."), c.audio) << c.name;
    EXPECT_EQ(vumo_common::tls_cached_kind("https://api.example").has_value(), !c.tls_cleared) << c.name;
    EXPECT_EQ(probe_starts_.load() - probes_before, c.probes) << c.name;
  }
}

TEST_F(Requests, SyncConfigIsFollowedUpToo) {
  (void)config::config_get_key_pair();
  // The key pair must exist and be saved before the configuration is copied, or a late save could
  // change the identity behind the copy that is sent back.
  config::detail::wait_for_key_pair_saves();
  vumo_common::log::CaptureSink log;
  // A full copy with two options changed, so these alone differ from what is stored: api-server
  // accounts for the mediator restart, voice-call-input for the audio restart.
  ipc::ConfigPair pair(config::config_get_identity(), config::config_get_service());
  pair.second.options["api-server"] = "https://api.example";
  pair.second.options["voice-call-input"] = "Headset";
  EXPECT_EQ(exchange(Data(d::SyncConfig{pair})), Data(d::SyncConfig{}));
  EXPECT_EQ(lines(log, "server restart"), 1u);
  EXPECT_EQ(audio_service::get_voice_call_input(), "Headset");
  EXPECT_EQ(lines(log, "restart the audio service, freezing now..."), 1u);

  // The device already in use: nothing to restart.
  audio_service::set_voice_call_input("Speakerphone", true);
  // Forcing the device just above logs a restart of its own, which must not be counted. The stored
  // option is still Headset, so the request does change it to Speakerphone and the device is set
  // again; no restart follows because that device is already in use.
  log.clear();
  pair.second.options["voice-call-input"] = "Speakerphone";
  EXPECT_EQ(exchange(Data(d::SyncConfig{pair})), Data(d::SyncConfig{}));
  EXPECT_EQ(lines(log, "restart the audio service, freezing now..."), 0u);
  EXPECT_EQ(lines(log, "server restart"), 0u);
}

TEST_F(Requests, AVoiceCallInputIsTakenWithoutForceOnlyWhenNoneIsSet) {
  vumo_common::log::CaptureSink log;
  audio_service::set_voice_call_input("First", false);
  audio_service::set_voice_call_input("Second", false);
  EXPECT_EQ(audio_service::get_voice_call_input(), "First");
  audio_service::set_voice_call_input("First", true);
  // Only the first call counts: Second is refused without force, and forcing First again changes
  // nothing.
  EXPECT_EQ(lines(log, "restart the audio service, freezing now..."), 1u);
  EXPECT_TRUE(audio_service::audio_restart_requested());
}

// The test runs on a thread of its own; its effect is the server it stores
// once it ends.
TEST_F(Requests, TestRendezvousServerStoresTheFastestServer) {
  // Listening is enough: the system completes a connection before any accept.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back below to build the server names.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::acceptor b(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string first = "127.0.0.1:" + std::to_string(a.local_endpoint().port());
  const std::string second = "127.0.0.1:" + std::to_string(b.local_endpoint().port());
  config::config_set_option("rendezvous-servers", first + "," + second);
  config::modify_service([](config::Config2& s) {
    s.serial = 4;
    // A value neither listener can have, so a test that stored nothing would be noticed.
    s.rendezvous_server = "before.example";
    return true;
  });
  EXPECT_EQ(exchange(Data(d::TestRendezvousServer{})), std::nullopt);
  // The exchange only shows that the request was handled; the result is stored when the thread
  // ends, so it has to be joined before reading. Either listener may win.
  join_rendezvous_tests();
  const std::string stored = config::config_get_service().rendezvous_server;
  EXPECT_TRUE(stored == first || stored == second) << stored;
}

// The switch-sides code is registered with the API server, signed with the
// device key, while the answer goes out at once.
TEST_F(Requests, ASwitchSidesCodeIsRegisteredWithTheApiServer) {
  const auto pair = config::config_get_key_pair();
  standin::ApiServer api(
      nullptr, standin::ApiServerConfig{standin::TlsServerMode::Plain, standin::GrantAnswer::Accepted, 0, 200,
                                        std::string(pair.second.begin(), pair.second.end())});
  config::config_set_option("api-server", api.url());
  // Makes the address set just before take effect in place of cached options. The same call at the
  // end keeps this server's address from reaching a later test.
  vumo_common::detail::reset_cached_options();
  auto answer = exchange(Data(d::SwitchSidesRequest{"peer-7"}));
  auto* code = answer ? std::get_if<d::SwitchSidesRequest>(&*answer) : nullptr;
  ASSERT_TRUE(code);
  // The answer does not wait for the registration, so the grant may arrive later. The deadline
  // bounds the wait, and the assertion after it then fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (api.grants().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(api.grants().size(), 1u);
  EXPECT_TRUE(api.grants()[0].signature_valid);
  // The verifier is derived again from the code in the answer, which ties the registration to the
  // very code the client was given.
  EXPECT_EQ(api.grants()[0].verifier, vumos_http::switch_code_verifier(code->c));
  vumo_common::detail::reset_cached_options();
}

}  // namespace
}  // namespace libvelmoran::server
