/*
 * Drives the WebSocket stream end to end against in-process servers and proxies: the upgrade,
 * sealed payloads, time limits, TLS fallback and the choice of transport. The fixture holds the
 * io_context, the test certificates and the captured log; its open, next and send helpers each run
 * one operation to completion. Tests script a server, open its URL, then compare what came back
 * with the server's own counts of connections and upgrades. The TLS memory, the system roots and
 * the configuration outlive a single call, so they are reset or set before the step that depends
 * on them.
 */
#include <vumo_common/websocket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <standin_rendezvous/rendezvous_server.h>
#include <standin_tls/proxies.h>
#include <standin_websocket/websocket_server.h>
#include <temp_home.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/deadline.h>
#include <vumo_common/log.h>
#include <vumo_common/secure_tcp.h>
#include <vumo_common/verifier.h>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using standin::UpgradeAnswer;
using standin::WebSocketServer;
using standin::WebSocketServerConfig;
using standin::WsMessage;
using standin::WsTls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::run_op;
using namespace std::chrono_literals;

// One repeated byte is enough: different fills give keys that cannot open each other's messages.
SessionKey key_of(std::uint8_t fill) {
  SessionKey key;
  key.fill(fill);
  return key;
}

// Built here with libsodium directly rather than with the code under test.
std::string sealed(std::string_view text, std::uint64_t counter, const SessionKey& key) {
  // The counter fills the first 8 of 24 nonce bytes, lowest byte first, and the rest stay zero:
  // counter 1 gives 01 00 00..., counter 258 gives 02 01 00...
  std::uint8_t nonce[24] = {};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  // secretbox puts a 16-byte authenticator before the ciphertext, so "one" becomes 19 bytes and an
  // empty text 16.
  std::string out(text.size() + 16, '\0');
  crypto_secretbox_easy(reinterpret_cast<std::uint8_t*>(out.data()),
                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nonce, key.data());
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Counts this process's sockets through Linux's /proc, where a socket descriptor is a link reading
// "socket:[inode]". Comparing two counts shows whether descriptors were left open.
std::size_t open_sockets() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload skips a descriptor that has gone since it was listed, where the
    // other one would throw.
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

// Gives each test a cleared TLS memory and its own CA as the system roots. The helpers block the
// test's thread until their operation ends, so io_ runs only inside them and nothing on it
// progresses between calls.
class WebSocketTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // sodium_init returns 1 when the library is already set up, as from the second test on, so
    // only a negative value is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    reset_tls_cache();
    set_system_roots({pki_.ca().ca_file, ""});
  }
  void TearDown() override {
    // The roots name a file of pki_, which is destroyed with the fixture, so they must not stay
    // set for the next test.
    set_system_roots({});
    reset_tls_cache();
    TempHome::TearDown();
  }

  // Opens a stream under one time limit. The default is generous, and tests in which the limit
  // itself matters pass a short one.
  tl::expected<FrameStream, GeneralError> open(const std::string& url, std::uint64_t timeout_ms = 5000) {
    return run_op(io_, open_websocket_stream(url, timeout_ms));
  }
  PayloadTransport::NextResult next(FrameStream& stream) { return run_op(io_, stream_next(stream)); }
  // Folds the three outcomes of a receive into one string: "error: " and the message for a
  // failure, "end" for a finished stream, otherwise the payload. A test payload must therefore not
  // look like either of the first two.
  std::string next_text(FrameStream& stream) {
    auto item = next(stream);
    if (!item) return "error: " + item.error().message();
    if (!*item) return "end";
    return std::string((*item)->text());
  }
  tl::expected<void, IoError> send(FrameStream& stream, std::string_view text) {
    return run_op(io_, stream_send_payload(stream, bytes_of(text)));
  }
  // Warnings and errors of the WebSocket module, in order.
  std::vector<std::string> websocket_log() const {
    std::vector<std::string> out;
    // Level values grow with verbosity, so <= Warn keeps warnings and whatever is more severe.
    // Lines pile up until log_.clear(), which looping tests call before each case.
    for (const auto& line : log_.lines())
      if (line.target == "vumo_common::websocket" && line.level <= log::Level::Warn)
        out.push_back(line.message);
    return out;
  }

  // As a member it outlives the streams, which are locals of the tests.
  asio::io_context io_;
  // Servers and proxies are given a pointer to it, so it has to outlive them too.
  standin::TestPki pki_;
  log::CaptureSink log_;
};

// The key exchange and an encrypted round trip, on every route a WebSocket
// can take: direct, through each proxy kind, plain and over TLS.
TEST_F(WebSocketTest, EncryptedExchangeOnEveryRoute) {
  // One instance serves all the routes, so the session of the current route is the last in its
  // list.
  standin::RendezvousServer rendezvous(io_);
  struct Route {
    const char* name;
    WsTls tls;
    std::optional<standin::HttpProxyConfig> http_proxy;
    // Looked at only when http_proxy is empty.
    bool socks = false;
  };
  const Route routes[] = {
      {"ws direct", WsTls::None, std::nullopt},
      {"wss direct", WsTls::TestCa, std::nullopt},
      {"ws through HTTP CONNECT", WsTls::None, standin::HttpProxyConfig{}},
      {"wss through an HTTPS proxy", WsTls::TestCa,
       standin::HttpProxyConfig{standin::ConnectReply::Ok, standin::TlsServerMode::TestCa}},
      {"ws through SOCKS5", WsTls::None, std::nullopt, true},
      {"wss through SOCKS5", WsTls::TestCa, std::nullopt, true},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    WebSocketServer server(&pki_, {route.tls, UpgradeAnswer::Accept, {}, false, rendezvous.stream_handler()});
    std::optional<standin::HttpProxy> http;
    std::optional<standin::Socks5Proxy> socks;
    // Clears the proxy of the previous round, which no longer exists; otherwise a direct route
    // would still be sent to it.
    config::config_set_socks(std::nullopt);
    if (route.http_proxy) {
      http.emplace(&pki_, *route.http_proxy);
      config::config_set_socks(config::Socks5Server{http->url(), "", ""});
    } else if (route.socks) {
      socks.emplace();
      config::config_set_socks(
          config::Socks5Server{"socks5://127.0.0.1:" + std::to_string(socks->port()), "", ""});
    }
    auto stream = open(server.url("/ws/relay"));
    ASSERT_TRUE(stream) << stream.error().text();
    EXPECT_EQ(stream->local_address().ip, "127.0.0.1");
    // The key exchange has to finish before the first payload, which then travels encrypted. The
    // rendezvous side lists payloads as it decrypted them, so equal text there shows that both
    // ends hold the same keys.
    auto secured = run_op(io_, secure_tcp(*stream, rendezvous.public_key()));
    ASSERT_TRUE(secured) << secured.error().message();
    ASSERT_TRUE(send(*stream, "over " + std::string(route.name)));
    EXPECT_EQ(next_text(*stream), "over " + std::string(route.name));
    EXPECT_EQ(rendezvous.sessions().back().payloads,
              std::vector<std::string>{"over " + std::string(route.name)});
    if (http) {
      // Proves the traffic took the proxy; a direct connection would pass the checks above as
      // well.
      EXPECT_EQ(http->connections(), 1u);
    }
    if (socks) {
      EXPECT_EQ(socks->connections(), 1u);
    }
    EXPECT_EQ(server.requests().back().target, "/ws/relay");
  }
  // An empty log over all six routes means none of them needed a fallback step.
  EXPECT_TRUE(websocket_log().empty());
}

TEST_F(WebSocketTest, TheUpgradeAsksForNothingMore) {
  WebSocketServer server(&pki_);
  auto stream = open(server.url("/ws/id?q=1"));
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/ws/id?q=1");
  // The map sorts the fields, so the comparison does not depend on the order in which they were
  // sent.
  std::map<std::string, std::string> fields(request.fields.begin(), request.fields.end());
  std::set<std::string> names;
  for (const auto& [name, value] : fields) names.insert(name);
  // The whole set is compared, not just the required names: one extra header, such as Origin or
  // User-Agent, fails the test.
  EXPECT_EQ(names, (std::set<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                          "Upgrade"}));
  EXPECT_EQ(fields["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(fields["Upgrade"], "websocket");
  EXPECT_EQ(fields["Sec-WebSocket-Version"], "13");
  // The key is 16 random bytes in base64: six groups of four characters, 24 in all.
  EXPECT_EQ(fields["Sec-WebSocket-Key"].size(), 24u);
  // The stream's send time-out is the one it was opened with.
  EXPECT_EQ(stream->send_timeout_ms(), 5000u);
}

// Each payload is one binary message without a length prefix, sealed under
// its own counter in each direction.
TEST_F(WebSocketTest, PayloadsAreWholeMessagesSealedInTurn) {
  // Different keys for the two directions, so a mix-up shows as a decryption error.
  const SessionKey send_key = key_of(1);
  const SessionKey recv_key = key_of(2);
  // The server sends these four on its own after the upgrade and echoes what it receives later.
  WebSocketServer server(&pki_, {WsTls::None,
                                 UpgradeAnswer::Accept,
                                 {{WsMessage::Kind::Binary, sealed("from the server", 1, recv_key)},
                                  {WsMessage::Kind::Binary, "x"},
                                  {WsMessage::Kind::Binary, sealed("tampered", 2, recv_key) + "!"},
                                  {WsMessage::Kind::Binary, sealed("third", 3, recv_key)}}});
  auto stream = open(server.url());
  ASSERT_TRUE(stream) << stream.error().text();
  stream->set_cipher(SessionCipher(send_key, recv_key));
  // The receive counter runs 1, 2, 3 over the sealed messages. The one-byte "x" between them must
  // not use a value: if it did, "tampered" would be tried at 3 and "third" at 4, and the last one
  // could not be opened.
  EXPECT_EQ(next_text(*stream), "from the server");
  EXPECT_EQ(next_text(*stream), "error: decryption error");  // too short to be sealed
  EXPECT_EQ(next_text(*stream), "error: decryption error");
  EXPECT_EQ(next_text(*stream), "third");  // the failed one used its counter value

  ASSERT_TRUE(send(*stream, "one"));
  // An empty payload is a message too: 16 bytes on the wire, and it takes counter 2.
  ASSERT_TRUE(send(*stream, ""));
  // The echoes come back sealed under the other key.
  EXPECT_EQ(next_text(*stream), "error: decryption error");
  EXPECT_EQ(next_text(*stream), "error: decryption error");
  // Having read both echoes, the test knows that the server has both messages. Sending counts from
  // 1 again, independently of the three values used for receiving.
  EXPECT_THAT(server.received(), ElementsAre(sealed("one", 1, send_key), sealed("", 2, send_key)));
}

TEST_F(WebSocketTest, TextIsAPayloadOnlyBeforeTheCipher) {
  WebSocketServerConfig config{WsTls::None, UpgradeAnswer::Accept, {{WsMessage::Kind::Text, "plain words"}}};
  WebSocketServer server(&pki_, config);
  auto before = open(server.url());
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(next_text(*before), "plain words");

  // A new connection gets the scripted text afresh, this time to be read with a cipher in place.
  auto after = open(server.url());
  ASSERT_TRUE(after) << after.error().text();
  after->set_cipher(SessionCipher(key_of(3)));
  auto item = next(*after);
  ASSERT_FALSE(item);
  // The kind and the message set this apart from a failed decryption: the frame is refused for
  // being text.
  EXPECT_EQ(item.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(item.error().message(), "WebSocket text frame received after encryption was enabled");
}

TEST_F(WebSocketTest, ControlMessagesAreInvisibleAndCloseEndsTheStream) {
  WebSocketServer server(&pki_, {WsTls::TestCa,
                                 UpgradeAnswer::Accept,
                                 {{WsMessage::Kind::Binary, "a"},
                                  {WsMessage::Kind::Ping, "are you there"},
                                  {WsMessage::Kind::Pong, ""},
                                  {WsMessage::Kind::Binary, "b"},
                                  {WsMessage::Kind::Close, ""}}});
  auto stream = open(server.url());
  ASSERT_TRUE(stream) << stream.error().text();
  EXPECT_EQ(next_text(*stream), "a");
  // The ping and the pong lie between "a" and "b", so a single call has to pass over both.
  EXPECT_EQ(next_text(*stream), "b");
  EXPECT_EQ(next_text(*stream), "end");
  // Reading again after the close gives the end once more, not an error.
  EXPECT_EQ(next_text(*stream), "end");
  EXPECT_TRUE(websocket_log().empty());
}

// A caller's time limit on a receive leaves the stream usable: the message
// that arrives later is the next call's.
TEST_F(WebSocketTest, AnAbandonedReceiveKeepsTheStream) {
  WebSocketServer server(&pki_);
  auto stream = open(server.url());
  ASSERT_TRUE(stream) << stream.error().text();
  // The server has nothing to send on its own, so this receive can only end by its deadline.
  auto waited = run_op(io_, with_deadline(stream_next(*stream), 50ms));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "deadline has elapsed");
  // The server echoes this, which gives the next receive something to find.
  ASSERT_TRUE(send(*stream, "still here"));
  EXPECT_EQ(next_text(*stream), "still here");
}

// A send cut short by its time limit may never reach the peer, so every later
// payload would go out under a nonce the peer does not expect: the stream
// refuses to send from then on, and spends no counter value doing so.
TEST_F(WebSocketTest, ASendThatTimesOutBreaksTheStreamForSending) {
  WebSocketServer server(&pki_, {WsTls::None, UpgradeAnswer::Accept, {}, true});
  auto stream = open(server.url());
  ASSERT_TRUE(stream) << stream.error().text();
  stream->set_cipher(SessionCipher(key_of(4)));
  // Set after opening, so the short limit applies to sends and not to the handshake.
  stream->set_send_timeout_ms(200);
  const std::string big(1 << 20, 'z');
  tl::expected<void, IoError> sent;
  // A default-made expected<void> holds success, so the loop starts. It offers up to 256 messages
  // of 1 MiB, far more than socket buffers are expected to hold; once they are full, a send waits
  // and runs into its 200 ms limit.
  for (int i = 0; i < 256 && sent; ++i) sent = send(*stream, big);
  ASSERT_FALSE(sent) << "the peer took every byte";
  EXPECT_EQ(sent.error().message(), "deadline has elapsed");
  // Taken after the failed send, so whatever that one used is already included and only the
  // refused send is measured.
  const auto used = stream->cipher()->send_counter();
  auto later = send(*stream, "later");
  ASSERT_FALSE(later);
  EXPECT_THAT(later.error().message(), StartsWith("WebSocket stream unusable for sending"));
  EXPECT_EQ(stream->cipher()->send_counter(), used);
}

// One row of the fallback table: the server's TLS set-up, whether the lenient step is allowed, and
// what must follow from them. attempts counts connections to the server, those with a failed
// handshake included.
struct FallbackCase {
  const char* name;
  WsTls tls;
  bool insecure_fallback;
  std::vector<std::string> warnings;  // their beginnings, in order
  std::optional<TlsType> remembered;  // none: the connection fails
  bool lenient = false;
  std::size_t attempts;
};

TEST_F(WebSocketTest, FallbackStepsAreTakenForReal) {
  const std::string corels_lenient =
      "WebSocket connection with corels-tls failed, try accept invalid certs: ";
  const std::string to_native = "WebSocket connection with corels-tls failed, try native-tls: ";
  const std::string native_lenient =
      "WebSocket connection with native-tls failed, try accept invalid certs: ";
  // Each profile is tried strictly first, then leniently if allowed, and corels before native. The
  // last row walks the whole way: corels strict, corels lenient, native strict, native lenient,
  // which makes 4 connections with a warning at each of the 3 changes. Where lenient is not
  // allowed, the self-signed row has just the 2 strict tries, and its second warning reports the
  // final failure.
  const FallbackCase cases[] = {
      {"trusted", WsTls::TestCa, false, {}, TlsType::Corels, false, 1},
      {"self-signed, lenient allowed", WsTls::SelfSigned, true, {corels_lenient}, TlsType::Corels, true, 2},
      {"self-signed, lenient not allowed",
       WsTls::SelfSigned,
       false,
       {to_native, "WebSocket connection failed with tls_type NativeTls: "},
       std::nullopt,
       false,
       2},
      {"legacy suites", WsTls::LegacyOnly, false, {to_native}, TlsType::NativeTls, false, 2},
      {"legacy and self-signed",
       WsTls::LegacySelfSigned,
       true,
       {corels_lenient, to_native, native_lenient},
       TlsType::NativeTls,
       true,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Anything remembered would change which steps are tried, so each row starts from an empty
    // memory.
    reset_tls_cache();
    log_.clear();
    config::config_set_option("allow-insecure-tls-fallback", c.insecure_fallback ? "Y" : "");
    WebSocketServer server(&pki_, {c.tls});
    auto stream = open(server.url());
    auto lines = websocket_log();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(lines.size(), c.warnings.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.warnings[i]));
    EXPECT_EQ(server.connections(), c.attempts);
    // A connection that failed for good leaves nothing remembered.
    EXPECT_EQ(tls_cached_kind(server.url()), c.remembered);
    if (!c.remembered) {
      ASSERT_FALSE(stream);
      EXPECT_THAT(stream.error().text(), StartsWith("WebSocket error: TLS handshake failed: "));
      // The failure comes during the TLS handshake, before any HTTP request could be sent.
      EXPECT_EQ(server.upgrades(), 0u);
      continue;
    }
    ASSERT_TRUE(stream) << stream.error().text();
    // With the option off the answer is false. With it on, it is what the connection settled on,
    // true in both rows that allow it.
    EXPECT_EQ(tls_insecure_fallback_allowed(server.url()),
              c.insecure_fallback ? AcceptInvalid(c.lenient) : false);
    ASSERT_TRUE(send(*stream, "through"));
    EXPECT_EQ(next_text(*stream), "through");
    EXPECT_EQ(server.upgrades(), 1u);
  }
}

// What the memory holds is tried alone: a remembered kind is never switched.
TEST_F(WebSocketTest, ARememberedKindIsTheOnlyOneTried) {
  WebSocketServer legacy(&pki_, {WsTls::LegacyOnly});
  ASSERT_TRUE(open(legacy.url()));
  // The first open takes two connections, one refused corels handshake and one by native-tls. The
  // second open adds just one, giving 3.
  EXPECT_EQ(legacy.connections(), 2u);
  ASSERT_TRUE(open(legacy.url()));
  EXPECT_EQ(legacy.connections(), 3u);  // straight to the system profile

  WebSocketServer other_legacy(&pki_, {WsTls::LegacyOnly});
  // Plants a kind that this server cannot speak. Without the entry the open would succeed on its
  // second connection, as it did above.
  tls_cache_kind(other_legacy.url(), TlsType::Corels, false);
  log_.clear();
  auto refused = open(other_legacy.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(other_legacy.connections(), 1u);
  EXPECT_THAT(websocket_log(), ElementsAre(StartsWith("WebSocket connection failed with tls_type Corels: ")));
}

TEST_F(WebSocketTest, MisbehavingServersGiveTheirErrors) {
  // Found by binding and closing a listener, so that the last check has a port that refuses.
  std::uint16_t closed_port;
  {
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  struct Case {
    const char* name;
    WsTls tls;
    UpgradeAnswer answer;
    std::string path;
    std::string error;  // its beginning
    std::size_t attempts;
    std::vector<std::string> log;  // beginnings
  };
  // A 301 gets a message of its own with a hint, in place of the "WebSocket error: " prefix of the
  // 404 rows.
  const std::string moved =
      "WebSocket connection failed (HTTP error: 301 Moved Permanently). "
      "The server may not support WebSocket.";
  // Over TLS even an HTTP refusal makes the second profile try, hence 2 connections for "wss 301";
  // a plain connection has no other profile. The silent rows end by the limit on the whole open:
  // one connection, no second profile and no warning.
  const Case cases[] = {
      {"ws 301",
       WsTls::None,
       UpgradeAnswer::Moved301,
       "/ws/id",
       moved,
       1,
       {"WebSocket connection failed with tls_type Plain: "}},
      {"ws 404",
       WsTls::None,
       UpgradeAnswer::NotFound404,
       "/ws/id",
       "WebSocket error: HTTP error: 404 Not Found",
       1,
       {"WebSocket connection failed with tls_type Plain: "}},
      {"an unknown path",
       WsTls::None,
       UpgradeAnswer::Accept,
       "/elsewhere",
       "WebSocket error: HTTP error: 404",
       1,
       {"WebSocket connection failed with tls_type Plain: "}},
      {"wss 301",
       WsTls::TestCa,
       UpgradeAnswer::Moved301,
       "/ws/id",
       moved,
       2,
       {"WebSocket connection with corels-tls failed, try native-tls: ",
        "WebSocket connection failed with tls_type NativeTls: "}},
      {"ws silent", WsTls::None, UpgradeAnswer::Silent, "/ws/id", "deadline has elapsed", 1, {}},
      {"wss silent", WsTls::TestCa, UpgradeAnswer::Silent, "/ws/id", "deadline has elapsed", 1, {}},
  };
  // Taken before the loop. Servers and streams live inside one round, so the count must be back to
  // this value afterwards; a socket kept by a failed or timed-out open would show as a surplus.
  const auto baseline = open_sockets();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    WebSocketServer server(&pki_, {c.tls, c.answer});
    // A short limit only where it is the point: a loaded machine may take
    // longer than that for an answer.
    const bool silent = c.answer == UpgradeAnswer::Silent;
    auto stream = open(server.url(c.path), silent ? 300 : 5000);
    ASSERT_FALSE(stream);
    EXPECT_THAT(stream.error().text(), StartsWith(c.error));
    EXPECT_EQ(server.connections(), c.attempts);
    auto lines = websocket_log();
    ASSERT_EQ(lines.size(), c.log.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.log[i]));
  }
  EXPECT_EQ(open_sockets(), baseline);

  log_.clear();
  auto refused = open("ws://127.0.0.1:" + std::to_string(closed_port) + "/ws/id");
  ASSERT_FALSE(refused);
  // The connection fails before TLS or HTTP play a part, and the system's reason is passed on in
  // the text.
  EXPECT_EQ(refused.error().text(), "WebSocket error: Connection refused");
  EXPECT_THAT(websocket_log(), ElementsAre(StartsWith("WebSocket connection failed with tls_type Plain: ")));
}

// A failure of the proxy itself is the proxy's, and no other TLS profile is tried.
TEST_F(WebSocketTest, AProxyFailureIsNotRetried) {
  WebSocketServer server(&pki_, {WsTls::TestCa});
  standin::HttpProxy proxy(nullptr, {standin::ConnectReply::Auth407});
  config::config_set_socks(config::Socks5Server{proxy.url(), "", ""});
  auto stream = open(server.url());
  ASSERT_FALSE(stream);
  // The proxy's status is reported as it is, without the "WebSocket error: " prefix.
  EXPECT_EQ(stream.error().text(), "The HTTP code is not equal 200: 407");
  EXPECT_EQ(proxy.connections(), 1u);
  EXPECT_TRUE(websocket_log().empty());
  // The tunnel was refused, so the server behind the proxy saw nothing.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(WebSocketTest, TheAddressChoosesTheTransport) {
  // The prefix alone decides: even with no peer after it, the address counts as WebRTC.
  for (const char* target : {"webrtc://peer", "webrtc://"}) {
    auto refused = run_op(io_, connect_server_stream(target, 1000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "WebRTC transport is not available in this build");
  }
  // Not WebRTC addresses: tried as ordinary ones (and failing as such).
  for (const char* target : {"webrtc:/", "webrtc"}) {
    auto other = run_op(io_, connect_server_stream(target, 1000));
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().text(), "WebRTC transport is not available in this build");
  }

  standin::EchoServer echo;
  const std::string tcp_target = "127.0.0.1:" + std::to_string(echo.port());
  WebSocketServer server(&pki_);
  // The rendezvous server two ports below the WebSocket one: its WebSocket
  // endpoint is the server.
  const std::string rendezvous = "127.0.0.1:" + std::to_string(server.port() - 2);
  config::config_set_option("custom-rendezvous-server", rendezvous);

  // Only the exact "Y" turns WebSocket on; a small "y" does not. "Y" has to come last, because the
  // server's upgrade count carries over from round to round and the others expect 0.
  for (const char* allow : {"", "N", "y", "Y"}) {
    SCOPED_TRACE(allow);
    config::config_set_option("allow-websocket", allow);
    const bool websocket = std::string_view(allow) == "Y";
    // Each target suits one transport: the echo server speaks plain TCP, and the rendezvous
    // address leads to the WebSocket server only through the port mapping.
    auto stream = run_op(io_, connect_server_stream(websocket ? rendezvous : tcp_target, 5000));
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(send(*stream, "which way"));
    EXPECT_EQ(next_text(*stream), "which way");
    EXPECT_EQ(server.upgrades(), websocket ? 1u : 0u);
  }
  // A WebSocket URL is opened as one whatever the option says.
  config::config_set_option("allow-websocket", "");
  auto direct = run_op(io_, connect_server_stream(server.url(), 5000));
  ASSERT_TRUE(direct) << direct.error().text();
  // The answer shows the server is past its own side of the handshake.
  ASSERT_TRUE(send(*direct, "direct"));
  EXPECT_EQ(next_text(*direct), "direct");
  // One upgrade from the "Y" round and one from the URL.
  EXPECT_EQ(server.upgrades(), 2u);
}

}  // namespace
}  // namespace vumo_common
