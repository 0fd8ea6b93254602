#include "channel.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vumo_common/deadline.h>
#include <vumo_common/framed_connection.h>

#include "message.h"

namespace libvelmoran::ipc {

using vumo_common::IoError;
using vumo_common::IoErrorKind;

struct IpcConnection::Impl {
  Impl(LocalSocket socket, std::size_t max_frame)
      : framed(std::move(socket), vumo_common::FrameCodec{.max_length = max_frame}) {}
  vumo_common::FramedConnection<LocalSocket> framed;
};

IpcConnection::IpcConnection(LocalSocket socket, std::size_t max_frame)
    : impl_(std::make_unique<Impl>(std::move(socket), max_frame)) {}
IpcConnection::IpcConnection(IpcConnection&&) noexcept = default;
IpcConnection& IpcConnection::operator=(IpcConnection&&) noexcept = default;
IpcConnection::~IpcConnection() = default;

LocalSocket& IpcConnection::socket() {
  return impl_->framed.stream();
}

bool IpcConnection::mid_frame() const {
  return !impl_->framed.read_buffer().empty() ||
         impl_->framed.codec().state == vumo_common::FrameCodec::State::AwaitingPayload;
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
  const std::chrono::milliseconds limit(std::min(timeout_ms, kLongestWaitMs));
  co_return read_frame(co_await vumo_common::with_deadline(framed.next(), limit));
}

boost::asio::awaitable<tl::expected<IpcConnection, IoError>> ipc_accept(LocalAcceptor& acceptor,
                                                                        std::size_t max_frame) {
  auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return tl::unexpected(IoError::from_code(ec));
  co_return IpcConnection(std::move(socket), max_frame);
}

}  // namespace libvelmoran::ipc
