/*
 * Serves HTTP/1.1 on loopback, answering each request head with the status currently set. The
 * constructor fills the shared state and then starts a ServerLoop, whose thread runs one serve()
 * coroutine per connection; serve() takes the silent, plain or TLS path, and the last two meet in
 * serve_http(). Callers change the status and read counts and request lines from their own
 * threads, so that state is atomic or under a mutex. The loop has to start last and stop first,
 * because its handlers reach Impl through a bare pointer.
 */
#include "standin_tls/https_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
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

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

struct HttpsServer::Impl {
  TlsServerMode mode;
  std::shared_ptr<asio::ssl::context> tls;
  std::atomic<int> status;
  std::atomic<std::size_t> handshakes{0};
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::optional<detail::ServerLoop> loop;

  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream) {
    // Declared outside the loop because a read may pull in bytes beyond the blank line; what
    // consume(n) leaves behind is the start of the next pipelined request.
    asio::streambuf in;
    for (;;) {
      auto [ec, n] =
          co_await asio::async_read_until(stream, in, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + n);
      in.consume(n);
      const std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mutex);
        requests.push_back(line);
      }
      // Loaded once so that the status line and the body agree even if set_status() runs
      // meanwhile. With 404 the body is "status 404\n", 11 bytes, and Content-Length says 11.
      const int code = status.load();
      const std::string body = "status " + std::to_string(code) + "\n";
      std::string reply = "HTTP/1.1 " + std::to_string(code) + " " + reason_of(code) +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      // A HEAD reply keeps the Content-Length but must not carry the body, or the client would
      // take those bytes for the start of the next reply.
      if (!line.starts_with("HEAD ")) reply += body;
      auto [wec, wn] =
          co_await asio::async_write(stream, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (mode == TlsServerMode::Silent) {
      // Hold the connection open, saying nothing, until the peer leaves.
      char sink[512];
      for (;;) {
        auto [ec, n] =
            co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    }
    if (mode == TlsServerMode::Plain) {
      co_await serve_http(socket);
      co_return;
    }
    // The constructor builds tls for the modes that get this far, so the pointer is not null here.
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ++handshakes;
    co_await serve_http(stream);
  }
};

HttpsServer::HttpsServer(const TestPki& pki, TlsServerMode mode, int status, std::uint16_t port)
    : impl_(std::make_shared<Impl>()) {
  impl_->mode = mode;
  impl_->status = status;
  if (mode != TlsServerMode::Silent && mode != TlsServerMode::Plain)
    impl_->tls =
        server_tls_context(pki, mode == TlsServerMode::SelfSigned, mode == TlsServerMode::LegacyOnly);
  impl_->loop.emplace([impl = impl_.get()](tcp::socket socket) { return impl->serve(std::move(socket)); },
                      port);
}

HttpsServer::~HttpsServer() {
  // Joins the loop's thread before the Impl that its handlers point to is released.
  impl_->loop.reset();
}

std::uint16_t HttpsServer::port() const {
  return impl_->loop->port();
}

std::string HttpsServer::url(std::string_view path) const {
  return std::string(impl_->mode == TlsServerMode::Plain ? "http://" : "https://") +
         "127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void HttpsServer::set_status(int status) {
  impl_->status = status;
}

std::size_t HttpsServer::connections() const {
  return impl_->loop->accepted();
}

std::size_t HttpsServer::handshakes() const {
  return impl_->handshakes;
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace standin
