#include "channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vumo_common/framed_connection.h>

#include "message.h"

namespace libvelmoran::ipc {

using vumo_common::IoError;
using vumo_common::IoErrorKind;

namespace {

using ReadOutcome = std::tuple<boost::system::error_code, std::size_t>;
using TupleToken = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;

// The local socket as the framing sees it. Once senders are checked, input is
// taken with recvmsg so that the credentials the kernel attached to it come
// along; the kernel never joins the writes of two senders into one read.
class CheckedStream {
 public:
  explicit CheckedStream(LocalSocket socket) : socket_(std::move(socket)) {}

  LocalSocket& socket() { return socket_; }
  // Called after every read that brought bytes.
  void on_input(std::function<void()> seen) { on_input_ = std::move(seen); }

  void check_senders(SenderCheck check, std::size_t apart) {
    int on = 1;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    check_ = std::move(check);
    apart_ = apart;
  }

  template <class Buffers>
  boost::asio::awaitable<ReadOutcome> async_read_some(Buffers buffers, TupleToken) {
    return read_some(buffers, {});
  }
  // The same, cancelled through the slot rather than the caller's coroutine.
  template <class Buffers>
  boost::asio::awaitable<ReadOutcome> async_read_some(
      Buffers buffers,
      boost::asio::cancellation_slot_binder<TupleToken, boost::asio::cancellation_slot> token) {
    return read_some(buffers, token.get_cancellation_slot());
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  template <class Buffers>
  boost::asio::awaitable<ReadOutcome> read_some(Buffers buffers, boost::asio::cancellation_slot slot) {
    auto outcome = co_await checked_read_some(buffers, slot);
    if (std::get<1>(outcome) > 0 && on_input_) on_input_();
    co_return outcome;
  }

  template <class Buffers>
  boost::asio::awaitable<ReadOutcome> checked_read_some(Buffers buffers,
                                                        boost::asio::cancellation_slot slot) {
    using boost::asio::as_tuple;
    using boost::asio::bind_cancellation_slot;
    using boost::asio::use_awaitable;
    if (!check_) {
      if (slot.is_connected())
        co_return co_await socket_.async_read_some(buffers,
                                                   bind_cancellation_slot(slot, as_tuple(use_awaitable)));
      co_return co_await socket_.async_read_some(buffers, as_tuple(use_awaitable));
    }
    boost::asio::mutable_buffer room = *boost::asio::buffer_sequence_begin(buffers);
    if (apart_ > 0 && room.size() > apart_) room = boost::asio::buffer(room.data(), apart_);
    // Input is often there already (a request sent right after connecting):
    // try first, and wait only when there is none.
    for (;;) {
      Sender sender;
      const ssize_t n = receive(room, sender);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        std::tuple<boost::system::error_code> waited;
        if (slot.is_connected()) {
          waited = co_await socket_.async_wait(LocalSocket::wait_read,
                                               bind_cancellation_slot(slot, as_tuple(use_awaitable)));
        } else {
          waited = co_await socket_.async_wait(LocalSocket::wait_read, as_tuple(use_awaitable));
        }
        if (auto [ec] = waited; ec) co_return ReadOutcome{ec, 0};
        continue;
      }
      if (n < 0) co_return ReadOutcome{boost::system::error_code(errno, boost::system::system_category()), 0};
      if (n == 0) co_return ReadOutcome{boost::asio::error::eof, 0};
      if (!check_(sender, static_cast<std::size_t>(n)))
        co_return ReadOutcome{boost::system::error_code(EACCES, boost::system::system_category()), 0};
      apart_ -= std::min(apart_, static_cast<std::size_t>(n));
      co_return ReadOutcome{boost::system::error_code(), static_cast<std::size_t>(n)};
    }
  }

  ssize_t receive(boost::asio::mutable_buffer room, Sender& sender) {
    // Room for the credentials and for descriptors a peer might push along, which are closed at once.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(16 * sizeof(int))];
    struct iovec io {
      room.data(), room.size()
    };
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    for (struct cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
      if (h->cmsg_level != SOL_SOCKET) continue;
      if (h->cmsg_type == SCM_CREDENTIALS && h->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
        struct ucred cred {};
        std::memcpy(&cred, CMSG_DATA(h), sizeof cred);
        if (cred.pid > 0) sender.pid = cred.pid;
        sender.uid = cred.uid;
      } else if (h->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int fd = -1;
          std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
          if (fd >= 0) ::close(fd);
        }
      }
    }
    return n;
  }

  LocalSocket socket_;
  SenderCheck check_;
  std::size_t apart_ = 0;
  std::function<void()> on_input_;
};

}  // namespace

using Clock = std::chrono::steady_clock;

// Receive time limits without a timer per receive: one watchdog per connection
// stays armed across receives and is moved only when a limit ends sooner than
// it would fire. When it fires it checks the receive under way, and either
// cancels that read or waits on until the receive's own deadline.
struct IpcConnection::Impl {
  Impl(LocalSocket socket, std::size_t max_frame)
      : framed(CheckedStream(std::move(socket)), vumo_common::FrameCodec{.max_length = max_frame}),
        watchdog(framed.stream().socket().get_executor()) {
    framed.stream().on_input([this] { input_arrived(); });
  }

  bool mid_frame() {
    return !framed.read_buffer().empty() ||
           framed.codec().state == vumo_common::FrameCodec::State::AwaitingPayload;
  }

  // The first bytes of a frame start its time limit, when one is in force.
  void input_arrived() {
    last_input = Clock::now();
    if (!frame_limit || frame_began) return;
    frame_began = last_input;
    read_deadline = std::min(read_deadline, *frame_began + *frame_limit);
    watch_until(read_deadline);
  }

  void watch_until(Clock::time_point deadline) {
    if (watchdog_armed && watchdog.expiry() <= deadline) return;
    watchdog_armed = true;
    watchdog.expires_at(deadline);  // a wait already under way ends as aborted
    watchdog.async_wait([this, alive = std::weak_ptr<void>(alive)](boost::system::error_code ec) {
      // Aborted: moved to an earlier time, or the connection is gone. A wait that
      // was done before the connection went still runs: it finds it gone.
      if (ec == boost::asio::error::operation_aborted || alive.expired()) return;
      watchdog_armed = false;
      if (read_deadline == Clock::time_point::max()) return;
      if (Clock::now() >= read_deadline) {
        read_timed_out = true;
        cancel_read.emit(boost::asio::cancellation_type::terminal);
      } else {
        watch_until(read_deadline);
      }
    });
  }

  vumo_common::FramedConnection<CheckedStream> framed;
  boost::asio::steady_timer watchdog;
  bool watchdog_armed = false;
  boost::asio::cancellation_signal cancel_read;
  // Of the receive under way; max while none is.
  Clock::time_point read_deadline = Clock::time_point::max();
  bool read_timed_out = false;
  // While a receive with a frame limit is under way: the limit, and when the
  // first bytes of the frame at hand were read.
  std::optional<Clock::duration> frame_limit;
  std::optional<Clock::time_point> frame_began;
  Clock::time_point last_input;
  std::shared_ptr<void> alive = std::make_shared<char>();
};

IpcConnection::IpcConnection(LocalSocket socket, std::size_t max_frame)
    : impl_(std::make_unique<Impl>(std::move(socket), max_frame)) {}
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;
IpcConnection::~IpcConnection() = default;

LocalSocket& IpcConnection::socket() {
  return impl_->framed.stream().socket();
}

void IpcConnection::check_senders(SenderCheck check, std::size_t apart) {
  impl_->framed.stream().check_senders(std::move(check), apart);
}

bool IpcConnection::mid_frame() const {
  return impl_->mid_frame();
}

namespace {

// A frame's payload as a message; a payload that holds none is dropped whole and
// its refusal text discarded.
Received read_frame(tl::expected<std::optional<vumo_common::Bytes>, IoError> frame) {
  if (!frame) return tl::unexpected(std::move(frame.error()));
  if (!*frame) return tl::unexpected(IoError(IoErrorKind::UnexpectedEof, "reset by the peer"));
  auto message = decode_data((*frame)->text());
  if (!message) return std::optional<Data>();
  return std::optional<Data>(std::move(*message));
}

// Far enough ahead that the steady clock cannot overflow.
constexpr std::uint64_t kLongestWaitMs = std::uint64_t{1} << 40;

}  // namespace

boost::asio::awaitable<Sent> ipc_send(IpcConnection& connection, Data message) {
  std::string text;
  text.reserve(128);
  if (auto written = write_data(message, text); !written) {
    co_return tl::unexpected(IoError(IoErrorKind::InvalidInput, std::move(written.error())));
  }
  auto& framed = connection.impl_->framed;
  co_return co_await framed.send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

boost::asio::awaitable<Received> ipc_decode_data(IpcConnection& connection) {
  co_return read_frame(co_await connection.impl_->framed.next());
}

boost::asio::awaitable<Received> ipc_next_timeout(IpcConnection& connection, std::uint64_t timeout_ms) {
  auto& framed = connection.impl_->framed;
  auto buffered = framed.try_next();
  if (!buffered || *buffered) co_return read_frame(std::move(buffered));
  auto& impl = *connection.impl_;
  impl.read_deadline = Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, kLongestWaitMs));
  impl.read_timed_out = false;
  impl.watch_until(impl.read_deadline);
  auto frame = co_await framed.next(impl.cancel_read.slot());
  impl.read_deadline = Clock::time_point::max();
  // A frame that made it in as the limit passed is still a frame.
  if (!frame && impl.read_timed_out && frame.error().code().value() == ECANCELED)
    co_return tl::unexpected(IoError::timed_out());
  co_return read_frame(std::move(frame));
}

boost::asio::awaitable<Received> ipc_next_frame(IpcConnection& connection,
                                                std::chrono::milliseconds frame_limit) {
  auto& impl = *connection.impl_;
  auto& framed = impl.framed;
  auto buffered = framed.try_next();
  if (!buffered || *buffered) co_return read_frame(std::move(buffered));
  // Bytes left over from an earlier read began this frame when they were read.
  impl.frame_began.reset();
  if (impl.mid_frame()) impl.frame_began = impl.last_input;
  impl.frame_limit = frame_limit;
  impl.read_timed_out = false;
  impl.read_deadline = impl.frame_began ? *impl.frame_began + frame_limit : Clock::time_point::max();
  if (impl.frame_began) impl.watch_until(impl.read_deadline);
  auto frame = co_await framed.next(impl.cancel_read.slot());
  impl.frame_limit.reset();
  impl.frame_began.reset();
  impl.read_deadline = Clock::time_point::max();
  if (!frame && impl.read_timed_out && frame.error().code().value() == ECANCELED)
    co_return tl::unexpected(IoError::timed_out());
  co_return read_frame(std::move(frame));
}

boost::asio::awaitable<tl::expected<IpcConnection, IoError>> ipc_accept(LocalAcceptor& acceptor,
                                                                        std::size_t max_frame) {
  auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return tl::unexpected(IoError::from_code(ec));
  co_return IpcConnection(std::move(socket), max_frame);
}

}  // namespace libvelmoran::ipc
