// Time limits on asynchronous operations: the operation and a timer race, the
// loser is cancelled, and a passed limit reads "deadline has elapsed".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/io_error.h>

namespace vumo_common {

// R is a tl::expected<..., IoError>.
template <class R>
boost::asio::awaitable<R> with_deadline(boost::asio::awaitable<R> operation,
                                        std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return tl::unexpected(IoError::timed_out());
}

// The operation's result, or none when the limit passed first (the operation is
// then cancelled and whatever it owned is closed).
template <class R>
boost::asio::awaitable<std::optional<R>> within(boost::asio::awaitable<R> operation, std::uint64_t ms) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::optional<R>(std::get<0>(std::move(outcome)));
  co_return std::nullopt;
}

}  // namespace vumo_common
