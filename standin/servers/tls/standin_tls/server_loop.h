// An io_context on its own thread with a listener on 127.0.0.1 (port 0 unless a
// test that owns its network asks for another): the
// frame of every stand-in in this folder. Stopping closes every connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace standin::detail {

class ServerLoop {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  // The acceptor is bound and listening before the thread exists, so port() is valid and clients
  // can connect as soon as this returns. With port 0 the real number comes from local_endpoint().
  explicit ServerLoop(Handler handler, std::uint16_t port = 0)
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), port}), handler_(std::move(handler)) {
    port_ = acceptor_.local_endpoint().port();
    // Spawned before run(), which would return at once if the context had no work.
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ServerLoop() { stop(); }
  ServerLoop(const ServerLoop&) = delete;
  ServerLoop& operator=(const ServerLoop&) = delete;

  void stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!thread_.joinable()) return;
    // Abandons pending operations; coroutines still suspended are destroyed with io_, and their
    // sockets close then.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }
  std::size_t accepted() const { return accepted_; }

 private:
  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto socket =
          co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec) co_return;
      ++accepted_;
      socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
      // Handlers share the one thread, so they interleave at co_await and never run in parallel;
      // one that blocks stalls the others.
      boost::asio::co_spawn(io_, handler_(std::move(socket)), boost::asio::detached);
    }
  }

  // Declared first so that it is destroyed last, after the acceptor that depends on it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace standin::detail
