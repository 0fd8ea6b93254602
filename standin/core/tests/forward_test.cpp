// Port forwards: a real loopback listener per forward, joined to the simulated computer's echo
// service, kept in the peer's record across sessions.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simulated.h"

namespace standin_test {
namespace {

// Connects real sockets to the listeners that forward and RDP sessions open, and checks what
// passes through them. connect starts a session, forward adds a listener to it, Socket plays the
// local client, and refusedWithin waits for a listener to disappear. Bytes written to the local
// port reach the simulated computer's echo service and come back the same way. Listeners end with
// their session, but the forwards stay in the peer's record, so its next session opens them again.
constexpr const char* kPeer = "500600700";
constexpr int64_t kStream = 95;

using ForwardCall = void(int64_t, wire_uint_8_list*, int32_t, wire_uint_8_list*, int32_t);
using RemoveCall = void(int64_t, wire_uint_8_list*, int32_t);

class Socket {
 public:
  // Connects to 127.0.0.1:port; invalid when refused.
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      // Marks the socket as refused and keeps the destructor from closing the same number twice.
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& s) {
    ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // What arrives until `n` bytes came, the other side ended, or the deadline passed.
  std::string receive(size_t n) {
    std::string out;
    // One deadline covers the whole call. Each poll gets only the time that is left, so bytes that
    // trickle in cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < n) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      // Zero means the other side ended and a negative value an error. Both return what came so
      // far, so a connection that ends without data gives "". A read takes up to 4096 bytes, so
      // the result can be longer than n.
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  // Either a connected descriptor that this object closes, or -1.
  int fd_;
};

// Binding with port 0 makes the system pick an unused port, and getsockname reads which one. The
// socket is closed again so that the core can bind the port.
uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Waits until nothing listens on the port any more.
bool refusedWithin(uint16_t port, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    Socket s(port);
    if (!s.connected()) return true;
    // The wait lasts until the connection ends or receive gives up after 5 seconds, which spaces
    // out the attempts. The deadline is checked between attempts only, so the call can outlast it.
    s.receive(1);  // an accepted connection that the closing listener drops
  }
  return false;
}

class Forwards : public ::testing::Test {
 protected:
  void SetUp() override {
    Inbox::install();
    // The computer answers on port 22 and on no other, which makes port 23 the dead end in the
    // test below.
    useFixture(dir, {{"computers", {{{"id", kPeer}, {"files", "files"}, {"echo_ports", {22}}}}}});
  }
  static void connect(uint8_t seed) {
    ASSERT_EQ(addSession(seed, kPeer, "", "forward"), R"(["",true])");
    startSession(kStream, seed, kPeer);
    ASSERT_EQ(eventName(Inbox::takeUntil(kStream, isEvent("permission")).back()), "permission");
  }
  static void forward(uint8_t seed, uint16_t local, const std::string& host, int32_t remote) {
    // The reply says only that the forward was accepted. A failure to listen comes later, as a
    // msgbox event on the session's stream.
    symbol<ForwardCall>("wire_session_add_port_forward")(1, sessionId(seed), local, text(host), remote);
    EXPECT_EQ(Inbox::messagesFor(1), std::vector<std::string>{"[0,null]"});
  }

  TempDir dir;
};

TEST_F(Forwards, ATunnelCarriesBytesToTheComputersServiceAndOutlivesTheSession) {
  connect(1);
  const uint16_t echo = freePort();
  const uint16_t closed = freePort();
  forward(1, echo, "localhost", 22);
  forward(1, closed, "127.0.0.1", 23);

  {
    Socket s(echo);
    ASSERT_TRUE(s.connected());
    s.send("ping over the tunnel\n");
    EXPECT_EQ(s.receive(21), "ping over the tunnel\n");
    // The first connection is still open, so one listener carries two tunnels at a time.
    Socket second(echo);
    second.send("two at once");
    EXPECT_EQ(second.receive(11), "two at once");
  }
  {
    Socket s(closed);
    ASSERT_TRUE(s.connected()) << "the local end listens";
    EXPECT_EQ(s.receive(1), "") << "nothing answers on the computer's port 23";
  }

  // The session ends, its listeners with it; the next session listens again from the record.
  closeSession(2, 1);
  EXPECT_TRUE(refusedWithin(echo, std::chrono::seconds(5)));
  connect(2);
  {
    Socket s(echo);
    ASSERT_TRUE(s.connected());
    s.send("again");
    EXPECT_EQ(s.receive(5), "again");
  }
  // The forward is named by its local port, and the listener has to go while the session is still
  // open.
  symbol<RemoveCall>("wire_session_remove_port_forward")(3, sessionId(2), echo);
  EXPECT_TRUE(refusedWithin(echo, std::chrono::seconds(5)));
  Inbox::take();
}

TEST_F(Forwards, BadForwardsAreRefused) {
  connect(1);
  const struct {
    int32_t local;
    const char* host;
    int32_t remote;
  } cases[] = {
      {0, "localhost", 22}, {70000, "localhost", 22}, {freePort(), "", 22}, {freePort(), "localhost", -1}};
  for (const auto& c : cases) {
    // Called directly, since forward expects success and its uint16_t parameter would turn 70000
    // into 4464 (70000 - 65536).
    symbol<ForwardCall>("wire_session_add_port_forward")(1, sessionId(1), c.local, text(c.host), c.remote);
    EXPECT_THAT(Inbox::messagesFor(1), ::testing::ElementsAre(::testing::HasSubstr("INVALID_ARGUMENT")))
        << c.local << " " << c.host << " " << c.remote;
  }

  // A local port that is taken: the session is told.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Holds the port with a live listener while the session tries to open its own there.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t size = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  forward(1, ntohs(a.sin_port), "localhost", 22);
  const json e = eventOf(Inbox::takeUntil(kStream, isEvent("msgbox")).back());
  EXPECT_THAT(e["text"].get<std::string>(), ::testing::HasSubstr("Failed to listen on port"));
  ::close(fd);
}

TEST_F(Forwards, AnRdpSessionJoinsALoopbackPortToTheComputersRdpServiceAndNewRdpNamesIt) {
  // Replaces the computers from SetUp: the first now answers on 3389, the standard RDP port, and
  // the second has no echo port.
  useFixture(dir, {{"computers",
                    {{{"id", kPeer}, {"files", "files"}, {"echo_ports", {3389}}},
                     {{"id", "500600701"}, {"files", "files"}}}}});
  // The call's reply carries no port, so the port is read from the newest entry of the peer's
  // input log. An empty log gives 0, which is no usable port.
  const auto rdpPort = [](uint8_t seed, const std::string& peer) -> uint16_t {
    symbol<void(int64_t, wire_uint_8_list*)>("wire_session_new_rdp")(7, sessionId(seed));
    EXPECT_EQ(Inbox::messagesFor(7), std::vector<std::string>{"[0,null]"});
    const json log = json::parse(inputLog(peer));
    EXPECT_FALSE(log.empty());
    return log.empty() ? 0 : log.back().value("port", uint16_t{0});
  };
  ASSERT_EQ(addSession(1, kPeer, "", "rdp"), R"(["",true])");
  startSession(kStream, 1, kPeer);
  Inbox::takeUntil(kStream, isEvent("permission"));
  const uint16_t port = rdpPort(1, kPeer);
  ASSERT_NE(port, 0);
  {
    Socket s(port);
    ASSERT_TRUE(s.connected());
    s.send("rdp hello");
    EXPECT_EQ(s.receive(9), "rdp hello");
  }
  closeSession(2, 1);
  EXPECT_TRUE(refusedWithin(port, std::chrono::seconds(5)));

  // A computer without the service: the port takes connections and ends them.
  ASSERT_EQ(addSession(3, "500600701", "", "rdp"), R"(["",true])");
  // A stream of its own keeps these events apart from the first session's.
  startSession(kStream + 1, 3, "500600701");
  Inbox::takeUntil(kStream + 1, isEvent("permission"));
  Socket s(rdpPort(3, "500600701"));
  ASSERT_TRUE(s.connected());
  EXPECT_EQ(s.receive(1), "");
  Inbox::take();
}

}  // namespace
}  // namespace standin_test
