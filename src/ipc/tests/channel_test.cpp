// The IPC channel over real local sockets: what each kind of peer behaviour
// gives the receiver, sends that must wait for a slow reader, time limits, and a
// listening socket.
#include <libvelmoran/ipc/channel.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <libvelmoran/ipc/message.h>

// The largest single allocation since the last reset: the receiver must not make
// room for what a frame header merely announces.
namespace {
std::atomic<std::size_t> largest_allocation{0};
}
void* operator new(std::size_t n) {
  std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (n > seen && !largest_allocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace libvelmoran::ipc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  std::future<T> result = asio::co_spawn(io, std::move(operation), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (result.wait_for(0s) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("no result before the deadline");
    if (io.stopped()) io.restart();
    io.run_one_for(50ms);
  }
  return result.get();
}

// A frame built by hand: the header's low two bits give its length minus one.
std::string frame(std::string_view payload) {
  const std::size_t n = payload.size();
  const std::size_t size = n <= 0x3F ? 1 : n <= 0x3FFF ? 2 : n <= 0x3FFFFF ? 3 : 4;
  const auto value = static_cast<std::uint32_t>((n << 2) | (size - 1));
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out + std::string(payload);
}

// Each outcome of a receive as a short text: the message's name, "-" for no
// message, or "!" and the error's text.
std::string outcome(const Received& r) {
  if (!r) return "!" + r.error().message();
  if (!*r) return "-";
  return std::string(data_name(**r));
}

struct Pair {
  explicit Pair(asio::io_context& io, std::size_t max_frame = vumo_common::kMaxFramePayload)
      : peer(io), connection([&] {
          LocalSocket ours(io);
          asio::local::connect_pair(ours, peer);
          return IpcConnection(std::move(ours), max_frame);
        }()) {}
  void peer_writes(std::string_view bytes) { asio::write(peer, asio::buffer(bytes.data(), bytes.size())); }
  // For more than the socket holds: written while the receiver reads.
  void peer_sends(std::string bytes, bool then_close) {
    auto kept = std::make_shared<std::string>(std::move(bytes));
    asio::async_write(peer, asio::buffer(*kept),
                      [this, kept, then_close](boost::system::error_code, std::size_t) {
                        if (then_close) peer.close();
                      });
  }
  LocalSocket peer;
  IpcConnection connection;
};

const std::string kClose = frame(R"({"t":"Close"})");

TEST(IpcChannel, ReceiveOutcomes) {
  struct Case {
    const char* name;
    std::string bytes;  // written by the peer in one go
    bool close;         // the peer then closes its end
    std::vector<std::string> outcomes;
  };
  const std::string nested_content = R"({"t":"Options","c":)" + std::string(200000, '[');
  const std::string nested_foreign =
      R"({"x":)" + std::string(1000000, '[') + std::string(1000000, ']') + R"(,"t":"Test"})";
  const std::string nested_kept =
      R"({"c":)" + std::string(1000000, '[') + std::string(1000000, ']') + R"(,"t":"Test"})";
  const std::string binary("\x00\x01\xff{\"t\"\x80", 7);
  const Case cases[] = {
      {"two frames in one read",
       kClose + frame(R"({"t":"Theme","c":"dark"})"),
       true,
       {"Close", "Theme", "!reset by the peer", "!reset by the peer"}},
      {"empty payload", frame("") + kClose, false, {"-", "Close"}},
      {"JSON that is no message",
       frame("null") + frame("{}") + frame(R"({"t":"close"})") + kClose,
       false,
       {"-", "-", "-", "Close"}},
      {"not UTF-8", frame("{\"t\":\"Theme\",\"c\":\"\xc3\x28\"}") + kClose, false, {"-", "Close"}},
      {"arbitrary bytes", frame(binary) + kClose, false, {"-", "Close"}},
      {"nesting past the limit", frame(nested_content) + kClose, false, {"-", "Close"}},
      {"deep nesting under a foreign member", frame(nested_foreign), false, {"Test"}},
      {"deep nesting in a content kept before its tag", frame(nested_kept) + kClose, false, {"-", "Close"}},
      {"a frame bigger than the read buffer",
       frame(R"({"t":"Theme","c":")" + std::string(100000, 'x') + "\"}"),
       false,
       {"Theme"}},
      {"close after half a payload", kClose.substr(0, 6), true, {"!bytes remaining on stream"}},
      {"close inside a header", std::string("\xff\xff", 2), true, {"!bytes remaining on stream"}},
      {"close right after a header", kClose.substr(0, 1), true, {"!reset by the peer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Pair pair(io);
    pair.peer_sends(c.bytes, c.close);
    std::vector<std::string> got;
    for (std::size_t k = 0; k < c.outcomes.size(); ++k)
      got.push_back(outcome(run(io, ipc_decode_data(pair.connection))));
    EXPECT_EQ(got, c.outcomes);
  }
}

TEST(IpcChannel, HugeLengthPrefixMakesNoRoomForWhatItAnnounces) {
  // The largest length a header can announce, a little of the payload, then the end.
  const std::string header("\xff\xff\xff\xff", 4);
  {
    asio::io_context io;
    Pair pair(io);
    pair.peer_writes(header + std::string(20000, 'x'));
    pair.peer.close();
    largest_allocation = 0;
    EXPECT_EQ(outcome(run(io, ipc_decode_data(pair.connection))), "!bytes remaining on stream");
    EXPECT_LT(largest_allocation.load(), std::size_t{1} << 20);
  }
  {
    // With a limit the header alone ends the connection.
    asio::io_context io;
    Pair pair(io, 1 << 20);
    pair.peer_writes(header);
    largest_allocation = 0;
    EXPECT_EQ(outcome(run(io, ipc_decode_data(pair.connection))), "!Too big packet");
    EXPECT_LT(largest_allocation.load(), std::size_t{1} << 20);
  }
}

TEST(IpcChannel, SendWritesOneCompactFrame) {
  asio::io_context io;
  Pair pair(io);
  ASSERT_TRUE(run(io, ipc_send(pair.connection, data::Close{})));
  ASSERT_TRUE(run(io, ipc_send(pair.connection, data::SyncConfig{})));
  const std::string expected = kClose + frame(R"({"t":"SyncConfig","c":null})");
  std::string got(expected.size(), '\0');
  asio::read(pair.peer, asio::buffer(got));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.substr(0, 1), "\x34");
}

TEST(IpcChannel, LargeSendWaitsForTheReaderAndArrivesWhole) {
  asio::io_context io;
  LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  IpcConnection sender(std::move(a)), receiver(std::move(b));
  data::RawMessage big;
  big.c.resize(3 << 20);
  for (std::size_t k = 0; k < big.c.size(); ++k) big.c[k] = static_cast<std::uint8_t>(k * 7);
  // Both sends go out before anything is read: each must finish only once the
  // socket has taken its whole frame.
  const Data small = data::Theme{"light"};
  auto sent = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<bool> {
        auto first = co_await ipc_send(sender, big);
        auto second = co_await ipc_send(sender, small);
        co_return first&& second;
      },
      asio::use_future);
  auto first = run(io, ipc_decode_data(receiver));
  auto second = run(io, ipc_decode_data(receiver));
  ASSERT_TRUE(sent.get());
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(**first == Data(big));
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(**second == small);
}

TEST(IpcChannel, SendToAClosedPeerFails) {
  asio::io_context io;
  Pair pair(io);
  pair.peer.close();
  EXPECT_FALSE(run(io, ipc_send(pair.connection, data::Theme{std::string(100000, 'x')})));
}

TEST(IpcChannel, TimeLimit) {
  asio::io_context io;
  Pair pair(io);
  EXPECT_EQ(outcome(run(io, ipc_next_timeout(pair.connection, 20))), "!deadline has elapsed");

  // Half a frame before the limit passes, the rest after: nothing is lost.
  const std::string theme = frame(R"({"t":"Theme","c":"dark"})");
  pair.peer_writes(theme.substr(0, 10));
  EXPECT_EQ(outcome(run(io, ipc_next_timeout(pair.connection, 20))), "!deadline has elapsed");
  pair.peer_writes(theme.substr(10) + kClose);
  EXPECT_EQ(outcome(run(io, ipc_next_timeout(pair.connection, 5000))), "Theme");
  // Already buffered: a limit of 0 still gives it.
  EXPECT_EQ(outcome(run(io, ipc_next_timeout(pair.connection, 0))), "Close");
  EXPECT_EQ(outcome(run(io, ipc_next_timeout(pair.connection, 0))), "!deadline has elapsed");
}

// The frame and the passing of the limit reach the receiver in the same turn, and
// the connection ends as soon as its frame is in: the watchdog's wait, done by
// then, must leave the connection alone (a use after free under AddressSanitizer).
TEST(IpcChannel, ConnectionEndsInTheTurnItsLimitPasses) {
  asio::io_context io;
  auto pair = std::make_unique<Pair>(io);
  auto received = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        const std::string r = outcome(co_await ipc_next_timeout(pair->connection, 0));
        pair.reset();
        co_return r;
      },
      asio::use_future);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        pair->peer_writes(kClose);
        co_return;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(received.get(), "Close");
}

TEST(IpcChannel, RequestAndAnswerThroughAListeningSocket) {
  const auto dir = std::filesystem::temp_directory_path() / ("ipc-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "ipc").string();
  std::filesystem::remove(path);
  asio::io_context io;
  LocalAcceptor acceptor(io, asio::local::stream_protocol::endpoint(path));

  auto served = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        auto connection = co_await ipc_accept(acceptor);
        if (!connection) co_return connection.error().message();
        auto request = co_await ipc_decode_data(*connection);
        if (!request || !*request || !std::holds_alternative<data::HasNoActiveConns>(**request))
          co_return "bad request";
        auto answered = co_await ipc_send(*connection, data::HasNoActiveConns{true});
        co_return answered ? "" : answered.error().message();
      },
      asio::use_future);

  LocalSocket client_socket(io);
  client_socket.connect(asio::local::stream_protocol::endpoint(path));
  IpcConnection client(std::move(client_socket));
  ASSERT_TRUE(run(io, ipc_send(client, data::HasNoActiveConns{})));
  auto answer = run(io, ipc_next_timeout(client, 1000));
  EXPECT_EQ(served.get(), "");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(**answer == Data(data::HasNoActiveConns{true}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace libvelmoran::ipc
