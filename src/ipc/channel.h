// One IPC connection: `Data` messages, one frame each, over a connected local
// stream socket. Both ends use it the same way; whoever made the socket (an
// accepted connection or a client's connect) hands it over here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <tl/expected.hpp>

#include <libvelmoran/ipc/data.h>
#include <vumo_common/bytes_codec.h>
#include <vumo_common/io_error.h>

namespace libvelmoran::ipc {

using LocalSocket = boost::asio::local::stream_protocol::socket;
using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;

// A receive gives a message; no message (nullopt: a frame arrived and was dropped
// because it held no readable message, and the connection stays usable); or an
// error ("reset by the peer", "bytes remaining on stream", a socket error,
// "deadline has elapsed"), after which the connection is done.
using Received = tl::expected<std::optional<Data>, vumo_common::IoError>;
using Sent = tl::expected<void, vumo_common::IoError>;

// The process that wrote a piece of the input, as the kernel attached it to
// those bytes when they were sent; a member is absent when the kernel named none.
struct Sender {
  std::optional<int32_t> pid;
  std::optional<uint32_t> uid;
};
// Decides whether the next `bytes` bytes, from this sender, may be read; false
// ends the connection.
using SenderCheck = std::function<bool(const Sender&, std::size_t bytes)>;

// Owned by one task at a time; closed by destroying it.
class IpcConnection {
 public:
  // Frames announcing more than max_frame bytes end the connection with an error
  // before any room is made for them. The default leaves only the header's bound.
  explicit IpcConnection(LocalSocket socket, std::size_t max_frame = vumo_common::kMaxFramePayload);
  IpcConnection(IpcConnection&&) noexcept;
  IpcConnection& operator=(IpcConnection&&) noexcept;
  ~IpcConnection();

  // For peer checks and closing; reading or writing it directly breaks the framing.
  LocalSocket& socket();
  // True while part of a frame has arrived and the rest has not: a server tells
  // a peer that stalls mid-message from one that is merely idle.
  bool mid_frame() const;
  // From now on every piece of input is read together with its sender's
  // credentials and passed to the check before it is used. A piece whose sender
  // is refused is discarded unread, and the connection ends with an error. The
  // first `apart` bytes are read apart from what follows them, so that a check
  // made for them alone says nothing about later input.
  void check_senders(SenderCheck check, std::size_t apart = 0);

 private:
  friend boost::asio::awaitable<Sent> ipc_send(IpcConnection&, Data);
  friend boost::asio::awaitable<Received> ipc_decode_data(IpcConnection&);
  friend boost::asio::awaitable<Received> ipc_next_timeout(IpcConnection&, std::uint64_t);
  friend boost::asio::awaitable<Received> ipc_next_frame(IpcConnection&, std::chrono::milliseconds);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes the message as one frame and returns once the socket has all of it.
// GCC 12 destroys a braced temporary in a co_await operand twice when it owns
// memory: name such a message before the call.
boost::asio::awaitable<Sent> ipc_send(IpcConnection& connection, Data message);
// The next frame read as one message, without a time limit.
boost::asio::awaitable<Received> ipc_decode_data(IpcConnection& connection);
// The same within timeout_ms; a frame already complete in the read buffer is
// returned even with a limit of 0. Bytes read before the limit passed stay
// buffered for the next receive.
boost::asio::awaitable<Received> ipc_next_timeout(IpcConnection& connection, std::uint64_t timeout_ms);
// The next message, however long it takes to come; but once the first bytes
// of its frame have been read, the frame must be whole within frame_limit,
// whatever arrives meanwhile, or the receive ends with a time-out error.
boost::asio::awaitable<Received> ipc_next_frame(IpcConnection& connection,
                                                std::chrono::milliseconds frame_limit);

// The next connection on a listening socket that the caller has bound.
boost::asio::awaitable<tl::expected<IpcConnection, vumo_common::IoError>> ipc_accept(
    LocalAcceptor& acceptor, std::size_t max_frame = vumo_common::kMaxFramePayload);

}  // namespace libvelmoran::ipc
