/*
 * Each accepted connection runs as one coroutine that goes through optional TLS, one HTTP request
 * and the WebSocket upgrade, then the script and finally an echo loop or the configured handler.
 * The constructor fills in the configuration and TLS context before it starts the loop that feeds
 * sockets to these coroutines. Connections leave their traces in shared state: atomic counters,
 * and two lists under a mutex, which the accessors read while the server runs. Operations report
 * errors as values, so a failed read, write or handshake ends just its own connection.
 */
#include "standin_websocket/websocket_server.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <standin_tls/server_loop.h>
#include <standin_tls/server_tls.h>
#include <vumo_common/websocket_transport.h>

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using asio::ip::tcp;

namespace {

// The query is cut off before an exact match: "/ws/id?x=1" is served, "/ws/id/" is not. Without a
// '?', find gives npos and substr keeps the whole target.
bool is_served_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  return target == "/ws/id" || target == "/ws/relay" || target == "/";
}

// Returns whether the script may go on: false after a failed write or a close.
template <class Socket>
asio::awaitable<bool> send_one(Socket& socket, const WsMessage& message) {
  using Kind = WsMessage::Kind;
  boost::system::error_code ec;
  switch (message.kind) {
    case Kind::Binary:
    case Kind::Text: {
      // The flag holds for later writes on the socket too, so it is set for each message.
      socket.text(message.kind == Kind::Text);
      auto [wec, n] =
          co_await socket.async_write(asio::buffer(message.bytes), asio::as_tuple(asio::use_awaitable));
      ec = wec;
      break;
    }
    case Kind::Ping: {
      auto [pec] = co_await socket.async_ping(ws::ping_data(message.bytes.c_str()),
                                              asio::as_tuple(asio::use_awaitable));
      ec = pec;
      break;
    }
    case Kind::Pong: {
      auto [pec] = co_await socket.async_pong(ws::ping_data(message.bytes.c_str()),
                                              asio::as_tuple(asio::use_awaitable));
      ec = pec;
      break;
    }
    case Kind::Close: {
      // The peer's answer ends the connection either way.
      co_await socket.async_close(ws::close_code::normal, asio::as_tuple(asio::use_awaitable));
      co_return false;
    }
  }
  co_return !ec;
}

// The timer's expiry is the largest time point, so the wait can end only by being cancelled or
// destroyed.
asio::awaitable<void> wait_forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

struct WebSocketServer::Impl {
  WebSocketServerConfig config;
  std::shared_ptr<asio::ssl::context> tls;
  std::atomic<std::size_t> handshakes{0};
  std::atomic<std::size_t> upgrades{0};
  std::atomic<std::size_t> closed{0};
  mutable std::mutex mutex;
  std::vector<UpgradeRequest> requests;
  std::vector<std::string> received;
  // Declared last so that it is destroyed first, before the state its coroutines use.
  std::optional<detail::ServerLoop> loop;

  void record(const http::request<http::empty_body>& request) {
    UpgradeRequest seen{std::string(request.method_string()), std::string(request.target()), {}};
    // Repeated fields stay separate entries. The copy is built before the lock is taken, which
    // keeps the locked part to one push.
    for (const auto& field : request) seen.fields.emplace_back(field.name_string(), field.value());
    std::lock_guard lock(mutex);
    requests.push_back(std::move(seen));
  }

  template <class Socket>
  asio::awaitable<void> echo(Socket& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Copied out before consume, which gives up the bytes in the buffer.
      std::string message(static_cast<const char*>(buffer.data().data()), buffer.size());
      buffer.consume(buffer.size());
      {
        std::lock_guard lock(mutex);
        // Recorded before the echo goes out, so a client that has its echo will find the message
        // in received().
        received.push_back(message);
      }
      // Answers in the kind of the message just read, text for text and binary for binary.
      socket.text(socket.got_text());
      auto [wec, wn] =
          co_await socket.async_write(asio::buffer(message), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  template <class Next>
  asio::awaitable<void> serve_upgrade(Next next) {
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    auto [ec, n] = co_await http::async_read(next, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    record(request);
    // Moved301 redirects whatever the path; otherwise an unserved path gets 404 even when the
    // answer is Accept.
    if (config.answer != UpgradeAnswer::Accept || !is_served_path(request.target())) {
      const bool moved = config.answer == UpgradeAnswer::Moved301;
      http::response<http::empty_body> response(
          moved ? http::status::moved_permanently : http::status::not_found, request.version());
      if (moved) response.set(http::field::location, "https://elsewhere.invalid/");
      response.keep_alive(false);
      response.content_length(0);
      co_await http::async_write(next, response, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    ws::stream<Next> socket(std::move(next));
    // The request has already been read from the stream, so it is passed in; without it the accept
    // would wait for another one.
    auto [aec] = co_await socket.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    ++upgrades;
    for (const auto& message : config.script)
      if (!co_await send_one(socket, message)) co_return;
    if (config.never_read) co_await wait_forever();
    if (config.serve) {
      // Taking an error code keeps a failed lookup from throwing. The endpoint must be read before
      // the socket is moved into the frame stream.
      boost::system::error_code lec;
      const auto endpoint = beast::get_lowest_layer(socket).local_endpoint(lec);
      // Named, not a temporary inside the co_await: GCC 12 copies such
      // temporaries bytewise into the coroutine frame.
      vumo_common::LocalAddress local{endpoint.address().to_string(), endpoint.port()};
      auto stream = vumo_common::websocket_frame_stream(std::move(socket), std::move(local), 0);
      co_await config.serve(std::move(stream));
      co_return;
    }
    co_await echo(socket);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    // Counts the connection as ended on every way out of the coroutine, early returns and
    // exceptions included.
    struct Closed {
      Impl* impl;
      ~Closed() { ++impl->closed; }
    } on_end{this};
    // Comes before the TLS test, so even a TLS client gets no handshake answer. Input is read and
    // dropped until the peer closes or the read fails.
    if (config.answer == UpgradeAnswer::Silent) {
      char sink[512];
      for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    }
    if (!tls) {
      co_await serve_upgrade(std::move(socket));
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ++handshakes;
    co_await serve_upgrade(std::move(stream));
  }
};

WebSocketServer::WebSocketServer(const TestPki* pki, WebSocketServerConfig config)
    : impl_(std::make_shared<Impl>()) {
  impl_->config = std::move(config);
  const WsTls tls = impl_->config.tls;
  if (tls != WsTls::None) {
    if (!pki) throw std::invalid_argument("a TLS WebSocket server needs certificates");
    // Two independent choices, certificate and suites: TestCa gives false, false; SelfSigned true,
    // false; LegacyOnly false, true; LegacySelfSigned true, true.
    impl_->tls = server_tls_context(*pki, tls == WsTls::SelfSigned || tls == WsTls::LegacySelfSigned,
                                    tls == WsTls::LegacyOnly || tls == WsTls::LegacySelfSigned);
  }
  // Comes last because serve reads config and tls without a lock. The lambda holds a plain
  // pointer, so Impl must outlive the loop.
  impl_->loop.emplace([impl = impl_.get()](tcp::socket s) { return impl->serve(std::move(s)); });
}

WebSocketServer::~WebSocketServer() {
  // Ends the loop while the rest of Impl is still whole.
  impl_->loop.reset();
}

std::uint16_t WebSocketServer::port() const {
  return impl_->loop->port();
}

std::string WebSocketServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
         std::string(path);
}

std::size_t WebSocketServer::connections() const {
  return impl_->loop->accepted();
}

std::size_t WebSocketServer::handshakes() const {
  return impl_->handshakes;
}

std::size_t WebSocketServer::upgrades() const {
  return impl_->upgrades;
}

std::size_t WebSocketServer::closed() const {
  // Rises as the coroutine finishes, so a client that has just seen its connection end may still
  // read the old count.
  return impl_->closed;
}

std::vector<UpgradeRequest> WebSocketServer::requests() const {
  // The lock is held until the returned copy is made, so the caller gets a snapshot that later
  // connections don't change.
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> WebSocketServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace standin
