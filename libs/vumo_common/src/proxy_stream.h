// The byte stream a proxy connection hands over: the TCP connection (HTTP
// CONNECT, SOCKS5) or the TLS connection to an HTTPS proxy, with the bytes the
// proxy sent behind its answer kept to be read first. It is an asynchronous
// read/write stream, so framing and WebSocket run over it as over a socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace vumo_common {

class ProxyStream {
 public:
  using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  // What TLS over the tunnel reaches down to.
  using lowest_layer_type = boost::asio::ip::tcp::socket;

  explicit ProxyStream(boost::asio::ip::tcp::socket socket, std::string leftover = {})
      : stream_(std::move(socket)), leftover_(std::move(leftover)) {}
  explicit ProxyStream(std::unique_ptr<TlsStream> tls, std::string leftover = {})
      : stream_(std::move(tls)), leftover_(std::move(leftover)) {}
  ProxyStream(ProxyStream&&) noexcept = default;
  ProxyStream& operator=(ProxyStream&&) noexcept = default;

  executor_type get_executor() { return socket().get_executor(); }
  bool is_tls() const { return std::holds_alternative<std::unique_ptr<TlsStream>>(stream_); }
  boost::asio::ip::tcp::socket& socket() {
    if (auto* tls = std::get_if<std::unique_ptr<TlsStream>>(&stream_)) return (*tls)->next_layer();
    return std::get<boost::asio::ip::tcp::socket>(stream_);
  }
  lowest_layer_type& lowest_layer() { return socket(); }
  // Bytes received but not yet read.
  const std::string& leftover() const { return leftover_; }
  // Puts bytes back to be read before anything else.
  void unread(std::string bytes) { leftover_.insert(0, bytes); }
  void close() {
    boost::system::error_code ignored;
    socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (!leftover_.empty()) {
            const std::size_t n = boost::asio::buffer_copy(into, boost::asio::buffer(leftover_));
            leftover_.erase(0, n);
            auto executor = boost::asio::get_associated_executor(handler, get_executor());
            boost::asio::post(executor,
                              [h = std::move(handler), n]() mutable { h(boost::system::error_code(), n); });
            return;
          }
          std::visit(
              [&](auto& s) {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::unique_ptr<TlsStream>>)
                  s->async_read_some(into, std::move(handler));
                else
                  s.async_read_some(into, std::move(handler));
              },
              stream_);
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          std::visit(
              [&](auto& s) {
                if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::unique_ptr<TlsStream>>)
                  s->async_write_some(from, std::move(handler));
                else
                  s.async_write_some(from, std::move(handler));
              },
              stream_);
        },
        token, buffers);
  }

 private:
  std::variant<boost::asio::ip::tcp::socket, std::unique_ptr<TlsStream>> stream_;
  std::string leftover_;
};

}  // namespace vumo_common
