// Helpers for tests on loopback sockets: a connected TCP pair, and running an
// io_context until an operation or a condition completes, with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

namespace vumo_common::testing_support {

using namespace std::chrono_literals;

struct TcpPair {
  boost::asio::ip::tcp::socket client;
  boost::asio::ip::tcp::socket server;
};

inline TcpPair connected_pair(boost::asio::io_context& io) {
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  return {std::move(client), acceptor.accept()};
}

// Runs io until done() holds; throws when it does not within the limit.
inline void run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("no progress before the deadline");
    if (io.stopped()) io.restart();
    io.run_one_for(50ms);
  }
}

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> operation, std::chrono::seconds limit = 20s) {
  std::future<T> result = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
  run_until(
      io, [&] { return result.wait_for(0s) == std::future_status::ready; }, limit);
  return result.get();
}

// The same for a result with no default value (use_future needs one).
template <class T>
T run_op(boost::asio::io_context& io, boost::asio::awaitable<T> operation, std::chrono::seconds limit = 20s) {
  auto wrapped = [](boost::asio::awaitable<T> op) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(op);
  };
  return std::move(*run(io, wrapped(std::move(operation)), limit));
}

}  // namespace vumo_common::testing_support
