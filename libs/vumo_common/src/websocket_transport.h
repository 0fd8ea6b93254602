// The framed stream's WebSocket side: each payload is one binary WebSocket
// message, in either role. A template over the layer under the WebSocket (a
// proxy tunnel, TLS over it, a socket), so only the few files that open or
// accept WebSocket connections include it.
//
// Reads and writes run on their own, unbound from the caller's cancellation: a
// caller that stops waiting (a time limit) leaves the operation running, and
// Beast fails a WebSocket for good when one of its operations is cancelled. A
// read given up on is delivered to the next call; a send given up on breaks the
// stream for sending, since the payloads behind it would go out under nonces
// the peer does not expect.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sodium.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <vumo_common/byte_buffer.h>
#include <vumo_common/log.h>
#include <vumo_common/proxy_stream.h>
#include <vumo_common/stream.h>

namespace vumo_common {

// Closing a proxy tunnel is closing its socket; Beast calls these when a
// WebSocket over a tunnel ends.
inline void teardown(boost::beast::role_type, ProxyStream& stream, boost::system::error_code& ec) {
  stream.close();
  ec = {};
}
inline void beast_close_socket(ProxyStream& stream) {
  stream.close();
}
template <class Handler>
void async_teardown(boost::beast::role_type, ProxyStream& stream, Handler&& handler) {
  stream.close();
  boost::asio::post(stream.get_executor(),
                    [h = std::forward<Handler>(handler)]() mutable { h(boost::system::error_code()); });
}

namespace websocket_detail {

// Lets Beast read a message straight into a BytesMut, so the payload is split
// off it without another copy.
class BytesMutBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  explicit BytesMutBuffer(BytesMut& bytes) : bytes_(&bytes) {}
  std::size_t size() const { return bytes_->size(); }
  std::size_t max_size() const { return std::size_t{1} << 40; }
  std::size_t capacity() const { return bytes_->capacity(); }
  const_buffers_type data() const { return {bytes_->data(), bytes_->size()}; }
  mutable_buffers_type prepare(std::size_t n) {
    bytes_->reserve(n);
    return {bytes_->spare_span().data(), n};
  }
  void commit(std::size_t n) { bytes_->commit(n); }
  void consume(std::size_t n) { bytes_->consume(n); }

 private:
  BytesMut* bytes_;
};

// Wakes the one coroutine that waits on it: the operation it waits for calls
// wake() when done, and the waiter's own cancellation wakes it too. Unlike a
// timer that never expires, waiting and waking cost no system call.
class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          waiter_.emplace(std::move(handler));
          if (slot.is_connected()) {
            slot_ = slot;
            slot.assign([this](boost::asio::cancellation_type) {
              // The slot's handler must not clear its own slot while it runs.
              slot_ = {};
              complete(boost::asio::error::operation_aborted);
            });
          }
        },
        token);
  }

  void wake() {
    if (slot_.is_connected()) slot_.clear();
    slot_ = {};
    complete({});
  }

 private:
  void complete(boost::system::error_code ec) {
    if (!waiter_) return;
    auto handler = std::move(*waiter_);
    waiter_.reset();
    // Every waiter is a coroutine of the stream's own executor.
    boost::asio::post(executor_, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
  }

  boost::asio::any_io_executor executor_;
  std::optional<boost::asio::any_completion_handler<void(boost::system::error_code)>> waiter_;
  boost::asio::cancellation_slot slot_;
};

inline void close_lowest(ProxyStream& stream) {
  stream.close();
}
inline void close_lowest(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The peer went away: the stream has ended rather than failed.
inline bool is_end_of_connection(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return ec == boost::beast::websocket::error::closed || ec == error::eof || ec == error::connection_reset ||
         ec == error::broken_pipe || ec == error::connection_aborted ||
         ec == boost::asio::ssl::error::stream_truncated;
}

}  // namespace websocket_detail

template <class NextLayer>
class WebSocketTransport final : public PayloadTransport {
 public:
  using Socket = boost::beast::websocket::stream<NextLayer>;

  WebSocketTransport(Socket socket, LocalAddress local)
      : state_(std::make_shared<State>(std::move(socket))), local_(std::move(local)) {
    state_->socket.binary(true);
    // The client masks each message in this much at a time, one write each: the
    // default 4 KiB made a 1 MiB payload 256 writes.
    state_->socket.write_buffer_bytes(64 * 1024);
  }
  ~WebSocketTransport() override {
    // Ends whatever still runs; the operations keep the state alive until they finish.
    state_->ended = true;
    websocket_detail::close_lowest(boost::beast::get_lowest_layer(state_->socket));
  }

  boost::asio::awaitable<tl::expected<void, IoError>> send(std::vector<std::uint8_t> payload) override {
    if (state_->broken) co_return tl::unexpected(*state_->broken);
    state_->out = std::move(payload);
    co_return co_await write_out();
  }
  // Sealed into the buffer the last send used: it keeps its room, so sending
  // allocates nothing once the stream has seen its largest payload.
  boost::asio::awaitable<tl::expected<void, IoError>> send_sealed(std::vector<std::uint8_t> plaintext,
                                                                  SessionCipher& cipher) override {
    // A broken stream refuses before sealing: no nonce is used for nothing.
    if (state_->broken) co_return tl::unexpected(*state_->broken);
    state_->out.resize(plaintext.size() + crypto_secretbox_MACBYTES);
    cipher.encrypt_into(plaintext, state_->out);
    co_return co_await write_out();
  }

  boost::asio::awaitable<NextResult> next() override {
    State& s = *state_;
    if (!s.arrived && !s.reading && !s.ended) start_read();
    while (!s.arrived && s.reading) {
      co_await s.read_done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      // Read directly: awaiting anything else in a cancelled coroutine throws.
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      // A caller that gave up leaves what arrived for the next call.
      if (state.cancelled() != boost::asio::cancellation_type::none)
        co_return tl::unexpected(IoError::from_code(std::make_error_code(std::errc::operation_canceled)));
    }
    if (!s.arrived) co_return std::optional<Bytes>();
    Arrival arrival = std::move(*s.arrived);
    s.arrived.reset();
    if (arrival.error) {
      s.ended = true;
      if (websocket_detail::is_end_of_connection(arrival.error)) co_return std::optional<Bytes>();
      VLOG_ERROR("vumo_common::websocket", "{}", arrival.error.message());
      co_return tl::unexpected(
          IoError(IoErrorKind::Other, "WebSocket protocol error: " + arrival.error.message()));
    }
    if (arrival.text && s.encrypted)
      co_return tl::unexpected(
          IoError(IoErrorKind::InvalidData, "WebSocket text frame received after encryption was enabled"));
    co_return std::optional<Bytes>(std::move(arrival.payload));
  }

  LocalAddress local_address() const override { return local_; }
  void encryption_started() override { state_->encrypted = true; }

 private:
  struct Arrival {
    boost::system::error_code error;
    bool text = false;
    Bytes payload;
  };

  // Shared with the operations in flight, which may outlive the transport.
  struct State {
    explicit State(Socket s)
        : socket(std::move(s)), read_done(socket.get_executor()), write_done(socket.get_executor()) {}

    Socket socket;
    BytesMut in{8192};
    websocket_detail::BytesMutBuffer in_buffer{in};
    std::vector<std::uint8_t> out;
    websocket_detail::Wakeup read_done;
    websocket_detail::Wakeup write_done;
    bool reading = false;
    std::optional<Arrival> arrived;
    bool ended = false;  // the receive side has reported its end or an error
    bool writing = false;
    std::optional<boost::system::error_code> written;
    std::optional<IoError> broken;  // the send side's first failure
    bool encrypted = false;
  };

  void start_read() {
    State& s = *state_;
    s.reading = true;
    s.socket.async_read(s.in_buffer, [state = state_](boost::system::error_code ec, std::size_t) {
      state->reading = false;
      Arrival arrival{ec, !ec && state->socket.got_text(), {}};
      if (!ec) arrival.payload = state->in.split_to(state->in.size());
      state->in.clear();
      state->arrived = std::move(arrival);
      state->read_done.wake();
    });
  }

  boost::asio::awaitable<tl::expected<void, IoError>> write_out() {
    State& s = *state_;
    s.writing = true;
    s.written.reset();
    s.socket.async_write(boost::asio::buffer(s.out),
                         [state = state_](boost::system::error_code ec, std::size_t) {
                           state->writing = false;
                           state->written = ec;
                           state->write_done.wake();
                         });
    // Whatever ends the wait before the write has finished (a time limit, the
    // caller's frame destroyed) leaves the stream unable to send.
    struct Unfinished {
      State& state;
      ~Unfinished() {
        if (!state.written && !state.broken)
          state.broken = IoError(IoErrorKind::Other,
                                 "WebSocket stream unusable for sending: an earlier send did not finish");
      }
    } unfinished{s};
    while (!s.written) {
      co_await s.write_done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      if (!s.written && state.cancelled() != boost::asio::cancellation_type::none)
        co_return tl::unexpected(IoError::from_code(std::make_error_code(std::errc::operation_canceled)));
    }
    if (*s.written) {
      s.broken =
          IoError(IoErrorKind::Other, "WebSocket stream unusable for sending: " + s.written->message());
      co_return tl::unexpected(IoError::from_code(*s.written));
    }
    co_return tl::expected<void, IoError>();
  }

  std::shared_ptr<State> state_;
  LocalAddress local_;
};

template <class NextLayer>
FrameStream websocket_frame_stream(boost::beast::websocket::stream<NextLayer> socket, LocalAddress local,
                                   std::uint64_t send_timeout_ms) {
  return FrameStream(std::make_unique<WebSocketTransport<NextLayer>>(std::move(socket), std::move(local)),
                     send_timeout_ms);
}

}  // namespace vumo_common
