/*
 * Runs an echo server, an HTTP CONNECT proxy and a SOCKS5 proxy, each as coroutines on its own
 * ServerLoop thread. In both proxies serve() hands the connection to converse(), which reads the
 * request, records it, and then either plays a configured odd reply or connects to a loopback
 * target and calls relay() to copy bytes both ways. Recorded requests sit under a mutex and
 * counters are atomic, since callers read them from other threads. Each constructor finishes its
 * configuration before starting the loop, and each destructor stops the loop before Impl is
 * released.
 */
#include "standin_tls/proxies.h"

#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "standin_tls/server_loop.h"
#include "standin_tls/server_tls.h"

namespace standin {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes operations return their error code as a value instead of throwing, so a peer that
// disconnects is an ordinary way for a coroutine to end.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Only loopback targets are reached; everything else is refused.
std::optional<tcp::endpoint> loopback_target(const std::string& host, std::uint16_t port) {
  // The echo target listens on IPv4 only; ::1 stands for the same machine.
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]")
    return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec && ip.is_loopback()) return tcp::endpoint(ip, port);
  return std::nullopt;
}

// Copies one direction until reading or writing fails; end of stream counts as a read error. Bytes
// are forwarded before ec is looked at, so data that arrives together with an error is not lost.
template <class A, class B>
asio::awaitable<void> pump(A& from, B& to) {
  char buffer[16384];
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (n > 0) {
      auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buffer, n), kTuple);
      if (wec) co_return;
    }
    if (ec) co_return;
  }
}

// Runs both directions at once. The || operator finishes when either pump returns and cancels the
// other, so one side closing ends the whole tunnel. Both sockets are held by reference and must
// stay alive until this has been awaited.
template <class Client>
asio::awaitable<void> relay(Client& client, tcp::socket& target) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code ignored;
  target.set_option(tcp::no_delay(true), ignored);
  co_await (pump(client, target) || pump(target, client));
}

// libsodium's encoded length includes the terminating NUL, which the last resize drops. For "a:b"
// the buffer is 5 bytes and the result is the 4 characters "YTpi".
std::string base64(const std::string& text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Builds a 200 head of exactly `total` bytes by sizing one padding field. The fixed parts take 17
// + 2 + 7 + 2 = 28 bytes, so 4096 gives 4068 letters of padding. `total` must be at least 28,
// because the subtraction is unsigned and would wrap. The extra line adds 11 bytes on top, making
// 4107.
std::string padded_head(std::size_t total, bool one_line_more) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string tail = "\r\n";
  const std::string prefix = "X-Pad: ";
  const std::size_t pad = total - head.size() - tail.size() - prefix.size() - 2;
  head += prefix + std::string(pad, 'a') + "\r\n";
  if (one_line_more) head += "X-More: 1\r\n";
  return head + tail;
}

// Written on the loop's thread and read by the accessors from other threads, hence atomic.
struct Counters {
  std::atomic<std::size_t> handshakes{0};
  std::atomic<std::size_t> closed{0};
};

}  // namespace

// --- echo ---

struct EchoServer::Impl {
  Counters counters;
  std::optional<detail::ServerLoop> loop;

  asio::awaitable<void> serve(tcp::socket socket) {
    char buffer[16384];
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
      if (n > 0) {
        auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(buffer, n), kTuple);
        // Leaves the loop rather than the coroutine, so that a failed write is still counted as a
        // closed connection below.
        if (wec) break;
      }
      if (ec) break;
    }
    ++counters.closed;
  }
};

EchoServer::EchoServer() : impl_(std::make_shared<Impl>()) {
  impl_->loop.emplace([impl = impl_.get()](tcp::socket s) { return impl->serve(std::move(s)); });
}
EchoServer::~EchoServer() {
  impl_->loop.reset();
}
std::uint16_t EchoServer::port() const {
  return impl_->loop->port();
}
std::size_t EchoServer::connections() const {
  return impl_->loop->accepted();
}
std::size_t EchoServer::closed() const {
  return impl_->counters.closed;
}

// --- HTTP CONNECT proxy ---

struct HttpProxy::Impl {
  HttpProxyConfig config;
  std::shared_ptr<asio::ssl::context> tls;
  Counters counters;
  // Guards heads, which converse() appends to on the loop's thread while heads() copies it from
  // the caller's.
  mutable std::mutex mutex;
  std::vector<std::string> heads;
  std::optional<detail::ServerLoop> loop;

  // Handles one CONNECT request per connection. The head is recorded before anything is decided,
  // so refused requests show up in heads() too. Then come the credentials check, the replies that
  // need no target, and last the ones that open a tunnel.
  template <class Stream>
  asio::awaitable<void> converse(Stream& client) {
    asio::streambuf in;
    auto [ec, n] = co_await asio::async_read_until(client, in, "\r\n\r\n", kTuple);
    if (ec) co_return;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
    // Bytes the client sent right behind its head stay in the buffer and are forwarded once the
    // tunnel is open.
    in.consume(n);
    {
      std::lock_guard lock(mutex);
      heads.push_back(head);
    }
    // Takes the bytes by value so that they live in this coroutine's frame until the write
    // completes. The result is false when the client can no longer be written to.
    auto send = [&](std::string bytes) -> asio::awaitable<bool> {
      auto [wec, wn] = co_await asio::async_write(client, asio::buffer(bytes), kTuple);
      co_return !wec;
    };
    // Checked ahead of the configured reply, so a bad login gets 407 in every mode. The match is
    // on the literal text, including letter case and the line end: the pair "a", "b" needs
    // "Proxy-Authorization: Basic YTpi\r\n" somewhere in the head.
    if (config.credentials) {
      const std::string expected = "Proxy-Authorization: Basic " +
                                   base64(config.credentials->first + ":" + config.credentials->second) +
                                   "\r\n";
      if (head.find(expected) == std::string::npos) {
        co_await send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
        co_return;
      }
    }
    // The cases here end the connection without looking at the requested target; the remaining
    // modes fall to default and go on to the tunnel.
    switch (config.reply) {
      case ConnectReply::Auth407:
        co_await send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n");
        co_return;
      case ConnectReply::BareLf:
        co_await send("HTTP/1.1 200 OK\nProxy-Agent: standin\n\n");
        co_return;
      case ConnectReply::HeadOver4096:
        co_await send(padded_head(4096, true));
        co_return;
      case ConnectReply::Headers17: {
        std::string reply = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 17; ++i) reply += "X-Field-" + std::to_string(i) + ": v\r\n";
        co_await send(reply + "\r\n");
        co_return;
      }
      case ConnectReply::Silent: {
        char sink[256];
        // Reading and discarding is what lets the coroutine notice that the client has left.
        for (;;) {
          auto [rec, rn] = co_await client.async_read_some(asio::buffer(sink), kTuple);
          if (rec) co_return;
        }
      }
      case ConnectReply::Garbage:
        co_await send("SSH-2.0-nonsense\r\n\r\n");
        co_return;
      case ConnectReply::CloseMidHead:
        co_await send("HTTP/1.1 20");
        co_return;
      case ConnectReply::Endless: {
        const std::string chunk(1024, 'A');
        if (!co_await send("HTTP/1.1 200 ")) co_return;
        // Sends up to 64 KiB after the 13-byte start, with no line end anywhere, and stops early
        // once a write fails because the client has gone.
        for (int i = 0; i < 64; ++i)
          if (!co_await send(chunk)) co_return;
        co_return;
      }
      default:
        break;
    }
    // The tunnelling replies: reach the target first.
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    const std::string authority = line.substr(first + 1, second - first - 1);
    // The last colon separates the port, since an IPv6 host has colons of its own. "CONNECT
    // [::1]:443 HTTP/1.1" gives the authority "[::1]:443", then the host "[::1]", stripped to
    // "::1" below, and port 443.
    const auto colon = authority.rfind(':');
    std::string host = authority.substr(0, colon);
    if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const auto target =
        loopback_target(host, static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1))));
    tcp::socket upstream(co_await asio::this_coro::executor);
    if (target) {
      // The connection is made before any success head is sent, so a 200 means the target was
      // reached. A failed connect gives 502, a target that is not loopback 403.
      auto [cec] = co_await upstream.async_connect(*target, kTuple);
      if (cec) {
        co_await send("HTTP/1.1 502 Bad Gateway\r\n\r\n");
        co_return;
      }
    } else {
      co_await send("HTTP/1.1 403 Forbidden\r\n\r\n");
      co_return;
    }
    std::string reply;
    // By now the target is connected; the mode only changes the bytes of the success head.
    switch (config.reply) {
      case ConnectReply::Http10WithAgent:
        reply = "HTTP/1.0 200 OK\r\nProxy-Agent: standin\r\n\r\n";
        break;
      case ConnectReply::HeadExactly4096:
        reply = padded_head(4096, false);
        break;
      case ConnectReply::TunnelBytesInSameWrite:
        // The greeting comes from the proxy, not the target. Joining it to the head in one buffer
        // lets a client receive tunnel data in the same read as the head.
        reply = std::string("HTTP/1.1 200 Connection established\r\n\r\n") + kTunnelGreeting;
        break;
      default:
        reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    }
    if (!co_await send(reply)) co_return;
    // relay() reads from the client stream only, so bytes already buffered here would be lost if
    // they were not passed on first. Sending them before the relay starts also keeps their order.
    if (in.size() > 0) {
      std::string early(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
      co_await asio::async_write(upstream, asio::buffer(early), kTuple);
    }
    co_await relay(client, upstream);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (!ec) {
        ++counters.handshakes;
        co_await converse(stream);
      }
    } else {
      co_await converse(socket);
    }
    // Reached after a failed handshake too, so closed() can exceed handshakes(). A TLS stream has
    // already been destroyed here, as its scope ended above.
    ++counters.closed;
  }
};

HttpProxy::HttpProxy(const TestPki* pki, HttpProxyConfig config) : impl_(std::make_shared<Impl>()) {
  impl_->config = config;
  if (config.tls) {
    // Thrown before the loop starts, so no thread is left running. Without TLS, pki is never
    // dereferenced.
    if (!pki) throw std::invalid_argument("an HTTPS proxy needs certificates");
    impl_->tls = server_tls_context(*pki, *config.tls == TlsServerMode::SelfSigned,
                                    *config.tls == TlsServerMode::LegacyOnly);
  }
  impl_->loop.emplace([impl = impl_.get()](tcp::socket s) { return impl->serve(std::move(s)); });
}
HttpProxy::~HttpProxy() {
  impl_->loop.reset();
}
std::uint16_t HttpProxy::port() const {
  return impl_->loop->port();
}
std::string HttpProxy::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}
std::vector<std::string> HttpProxy::heads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heads;
}
std::size_t HttpProxy::connections() const {
  return impl_->loop->accepted();
}
std::size_t HttpProxy::handshakes() const {
  return impl_->counters.handshakes;
}
std::size_t HttpProxy::closed() const {
  return impl_->counters.closed;
}

// --- SOCKS5 proxy ---

struct Socks5Proxy::Impl {
  Socks5ProxyConfig config;
  Counters counters;
  mutable std::mutex mutex;
  std::vector<Socks5Request> requests;
  std::optional<detail::ServerLoop> loop;

  // Succeeds only when all n bytes have arrived; a stream that ends early gives false, and
  // converse() then drops the connection.
  asio::awaitable<bool> read(tcp::socket& s, void* into, std::size_t n) {
    auto [ec, got] = co_await asio::async_read(s, asio::buffer(into, n), kTuple);
    co_return !ec;
  }
  // The string is taken by value to keep the bytes alive in the frame until the write is done.
  asio::awaitable<bool> write(tcp::socket& s, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes), kTuple);
    co_return !ec;
  }

  // Follows the SOCKS5 order: greeting, method choice, optional login, CONNECT request, reply,
  // relay. Each message must be consumed in full before the next, because the protocol has no
  // delimiters and leftover bytes would be read as the next message.
  asio::awaitable<void> converse(tcp::socket& client) {
    std::uint8_t hello[2];
    if (!co_await read(client, hello, 2)) co_return;
    // The second byte is the number of methods, 0 to 255. With 0 nothing more is read, and the
    // client is refused below because no method was offered.
    std::vector<std::uint8_t> methods(hello[1]);
    if (!methods.empty() && !co_await read(client, methods.data(), methods.size())) co_return;
    const auto mode = config.misbehaviour;
    if (mode == Socks5Misbehaviour::Silent) {
      char sink[64];
      for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), kTuple);
        if (ec) co_return;
      }
    }
    if (mode == Socks5Misbehaviour::BadVersion) {
      // The explicit length is needed because the bytes include a NUL, at which a plain string
      // literal would be cut.
      co_await write(client, std::string("\x04\x00", 2));
      co_return;
    }
    if (mode == Socks5Misbehaviour::UnknownMethod) {
      co_await write(client, std::string("\x05\x09", 2));
      co_return;
    }
    // 0x02 is username and password, 0x00 no authentication. With credentials configured, a client
    // that offers only 0x00 is answered 05 FF.
    const std::uint8_t wanted = config.credentials ? 0x02 : 0x00;
    const bool offered = std::find(methods.begin(), methods.end(), wanted) != methods.end();
    if (mode == Socks5Misbehaviour::NoAcceptableMethods || !offered) {
      co_await write(client, std::string("\x05\xFF", 2));
      co_return;
    }
    if (!co_await write(client, std::string("\x05") + static_cast<char>(wanted))) co_return;
    Socks5Request request;
    if (config.credentials) {
      // The login message is a version byte, the name length, the name, the password length and
      // the password. It is answered with status 0 for a match and 1 otherwise.
      std::uint8_t head[2];
      if (!co_await read(client, head, 2)) co_return;
      request.username.resize(head[1]);
      if (!co_await read(client, request.username.data(), head[1])) co_return;
      std::uint8_t plen = 0;
      if (!co_await read(client, &plen, 1)) co_return;
      request.password.resize(plen);
      if (!co_await read(client, request.password.data(), plen)) co_return;
      const bool ok =
          request.username == config.credentials->first && request.password == config.credentials->second;
      if (!co_await write(client, std::string("\x01") + (ok ? '\x00' : '\x01'))) co_return;
      if (!ok) {
        // A failed login is recorded as well, with the name and password tried but an empty host
        // and port 0.
        record(request);
        co_return;
      }
    }
    // The fourth byte gives the address type, which decides how many bytes come before the port.
    std::uint8_t connect[4];
    if (!co_await read(client, connect, 4)) co_return;
    request.address_type = connect[3];
    if (connect[3] == 1) {
      std::uint8_t ip[4];
      if (!co_await read(client, ip, 4)) co_return;
      request.host = asio::ip::address_v4({ip[0], ip[1], ip[2], ip[3]}).to_string();
    } else if (connect[3] == 4) {
      asio::ip::address_v6::bytes_type ip;
      if (!co_await read(client, ip.data(), 16)) co_return;
      request.host = asio::ip::address_v6(ip).to_string();
    } else if (connect[3] == 3) {
      std::uint8_t length = 0;
      if (!co_await read(client, &length, 1)) co_return;
      request.host.resize(length);
      if (!co_await read(client, request.host.data(), length)) co_return;
    } else {
      // The length of an unknown address type cannot be told, so the port cannot be found; the
      // connection ends with no reply and no record.
      co_return;
    }
    std::uint8_t port[2];
    if (!co_await read(client, port, 2)) co_return;
    // The port arrives high byte first: 0x1F 0x90 is 31 * 256 + 144 = 8080.
    request.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
    // Recorded before any reply goes out, so a client that has its answer can already find the
    // request in requests().
    record(request);

    const std::string bound("\x01\x7f\x00\x00\x01\x00\x00", 7);
    if (mode == Socks5Misbehaviour::BadReservedByte) {
      co_await write(client, std::string("\x05\x00\x01", 3) + bound);
      co_return;
    }
    if (mode == Socks5Misbehaviour::UnknownAddressType) {
      // substr(1) drops the address type from the tail so that 7 takes its place; the reply is
      // still 10 bytes long.
      co_await write(client, std::string("\x05\x00\x00\x07", 4) + bound.substr(1));
      co_return;
    }
    // A configured code is sent without trying the target, even if it could be reached.
    if (config.reply_code != 0) {
      co_await write(client, std::string("\x05") + static_cast<char>(config.reply_code) + '\x00' + bound);
      co_return;
    }
    const auto target = loopback_target(request.host, request.port);
    tcp::socket upstream(co_await asio::this_coro::executor);
    bool reached = false;
    if (target) {
      auto [ec] = co_await upstream.async_connect(*target, kTuple);
      reached = !ec;
    }
    if (!reached) {
      // Code 5, connection refused, is sent when the loopback connect failed, and code 2, not
      // allowed, when the target was not loopback.
      co_await write(client, std::string(target ? "\x05\x05\x00" : "\x05\x02\x00", 3) + bound);
      co_return;
    }
    if (!co_await write(client, std::string("\x05\x00\x00", 3) + bound)) co_return;
    co_await relay(client, upstream);
  }

  void record(const Socks5Request& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    co_await converse(socket);
    // Each early return in converse() leads here, so refused and broken conversations are counted
    // as well.
    ++counters.closed;
  }
};

Socks5Proxy::Socks5Proxy(Socks5ProxyConfig config) : impl_(std::make_shared<Impl>()) {
  impl_->config = std::move(config);
  impl_->loop.emplace([impl = impl_.get()](tcp::socket s) { return impl->serve(std::move(s)); });
}
Socks5Proxy::~Socks5Proxy() {
  impl_->loop.reset();
}
std::uint16_t Socks5Proxy::port() const {
  return impl_->loop->port();
}
std::vector<Socks5Request> Socks5Proxy::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}
std::size_t Socks5Proxy::connections() const {
  return impl_->loop->accepted();
}
std::size_t Socks5Proxy::closed() const {
  return impl_->counters.closed;
}

}  // namespace standin
