#include "stream_tcp.h"

#include <cstring>

#include <sodium.h>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "framed_connection.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A send completes once its frame is in the send queue and no more than this
// many bytes wait to be written; a sender past it waits until half has gone.
constexpr std::size_t kSendQueueLimit = 256 * 1024;

// Frames queue up while a write is under way and the next write takes all of
// them, so a burst of small payloads costs one system call, not one each. The
// frames are sealed in the order of the sends, so the nonces follow the wire.
struct SendQueue {
  explicit SendQueue(tcp::socket& s)
      : socket(&s), room(s.get_executor(), asio::steady_timer::time_point::max()) {}

  std::size_t pending() const { return queued.size() + writing.size(); }

  // Writes what is queued when no write is under way.
  static void pump(const std::shared_ptr<SendQueue>& self) {
    if (self->writing.empty()) {
      if (self->queued.empty()) {
        self->busy = false;
        return;
      }
      std::swap(self->writing, self->queued);
    }
    self->busy = true;
    self->socket->async_write_some(asio::buffer(self->writing.data(), self->writing.size()),
                                   [self](boost::system::error_code ec, std::size_t n) {
                                     if (!self->socket) return;  // the transport is gone
                                     self->writing.consume(n);
                                     if (ec || n == 0) {
                                       self->failed = ec ? IoError::from_code(ec)
                                                         : IoError(IoErrorKind::WriteZero,
                                                                   "failed to write frame to transport");
                                       self->busy = false;
                                       self->room.cancel();
                                       return;
                                     }
                                     pump(self);
                                     if (self->pending() <= kSendQueueLimit / 2) self->room.cancel();
                                   });
  }

  tcp::socket* socket;  // null once the transport is destroyed
  BytesMut queued{kFrameBufferCapacity};
  BytesMut writing{kFrameBufferCapacity};
  bool busy = false;
  // A failed write ends the connection for sending: every later send reports it.
  std::optional<IoError> failed;
  // Never expires: senders past the limit wait on it, and the writer cancels
  // their waits when there is room.
  asio::steady_timer room;
};

class TcpTransport final : public PayloadTransport {
 public:
  explicit TcpTransport(tcp::socket socket)
      : connection_(std::move(socket)), sending_(std::make_shared<SendQueue>(connection_.stream())) {
    boost::system::error_code ec;
    const auto endpoint = connection_.stream().local_endpoint(ec);
    if (!ec) local_ = {endpoint.address().to_string(), endpoint.port()};
  }
  ~TcpTransport() override { sending_->socket = nullptr; }

  // Each hands its payload to the queue's coroutine: one coroutine a send, not
  // two, which counts for small payloads.
  asio::awaitable<tl::expected<void, IoError>> send(std::vector<std::uint8_t> payload) override {
    const std::size_t n = payload.size();
    return queue_frame(n, [payload = std::move(payload)](std::span<std::uint8_t> room) {
      if (!payload.empty()) std::memcpy(room.data(), payload.data(), payload.size());
    });
  }
  // Sealed straight into the send queue: no ciphertext vector, no copy of it.
  asio::awaitable<tl::expected<void, IoError>> send_sealed(std::vector<std::uint8_t> plaintext,
                                                           SessionCipher& cipher) override {
    const std::size_t n = plaintext.size() + crypto_secretbox_MACBYTES;
    return queue_frame(n, [plaintext = std::move(plaintext), &cipher](std::span<std::uint8_t> room) {
      cipher.encrypt_into(plaintext, room);
    });
  }
  asio::awaitable<NextResult> next() override { return connection_.next(); }
  LocalAddress local_address() const override { return local_; }

 private:
  // A send cut short by a time limit leaves its frame queued: it still goes out
  // whole, ahead of anything sent later.
  template <class Fill>
  asio::awaitable<tl::expected<void, IoError>> queue_frame(std::size_t n, Fill fill) {
    SendQueue& q = *sending_;
    if (q.failed) co_return tl::unexpected(*q.failed);
    auto room = begin_frame(n, q.queued);
    if (!room) co_return tl::unexpected(room.error());
    fill(*room);
    q.queued.commit(n);
    if (!q.busy) SendQueue::pump(sending_);
    while (q.pending() > kSendQueueLimit && !q.failed) {
      co_await q.room.async_wait(asio::as_tuple(asio::use_awaitable));
      const auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        co_return tl::unexpected(IoError::from_code(std::make_error_code(std::errc::operation_canceled)));
    }
    if (q.failed) co_return tl::unexpected(*q.failed);
    co_return tl::expected<void, IoError>();
  }

  FramedConnection<tcp::socket> connection_;
  std::shared_ptr<SendQueue> sending_;
  LocalAddress local_;
};

}  // namespace

FrameStream tcp_frame_stream(tcp::socket socket) {
  return FrameStream(std::make_unique<TcpTransport>(std::move(socket)));
}

}  // namespace vumo_common
