// Frames over any asynchronous byte stream (a TCP socket, a local socket): the
// reader and writer loops around the frame codec, with the connection's two
// buffers. Header-only because it is a template over the stream type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/byte_buffer.h>
#include <vumo_common/bytes_codec.h>
#include <vumo_common/io_error.h>

namespace vumo_common {

inline constexpr std::size_t kFrameBufferCapacity = 8192;
// Room offered to each read, so that one read takes in many small frames.
inline constexpr std::size_t kFrameReadChunk = 64 * 1024;

template <class Stream>
class FramedConnection {
 public:
  using FrameResult = tl::expected<std::optional<Bytes>, IoError>;

  explicit FramedConnection(Stream stream, FrameCodec codec = {})
      : stream_(std::move(stream)), codec_(codec), in_(kFrameBufferCapacity), out_(kFrameBufferCapacity) {}

  Stream& stream() { return stream_; }
  FrameCodec& codec() { return codec_; }
  BytesMut& read_buffer() { return in_; }
  BytesMut& write_buffer() { return out_; }

  // A frame already complete in the read buffer, without reading.
  FrameResult try_next() {
    if (finished_) return std::optional<Bytes>();
    auto frame = decode_frame(codec_, in_);
    if (!frame) finished_ = true;
    return frame;
  }

  // The next frame; nullopt once the stream has ended, or after an error was
  // reported. A read cancelled from outside (a caller's time limit) is reported
  // but leaves the connection usable, with what arrived still buffered. Given a
  // connected slot, the reads answer to it instead of to the caller's coroutine.
  boost::asio::awaitable<FrameResult> next(boost::asio::cancellation_slot slot = {}) {
    for (;;) {
      auto frame = try_next();
      if (!frame || *frame || finished_) co_return frame;
      in_.reserve(std::max<std::size_t>(in_.spare(), kFrameReadChunk));
      const auto room = in_.spare_span();
      const auto buffer = boost::asio::buffer(room.data(), room.size());
      std::tuple<boost::system::error_code, std::size_t> read;
      if (slot.is_connected()) {
        read = co_await stream_.async_read_some(
            buffer,
            boost::asio::bind_cancellation_slot(slot, boost::asio::as_tuple(boost::asio::use_awaitable)));
      } else {
        read = co_await stream_.async_read_some(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
      }
      auto [ec, n] = read;
      in_.commit(n);
      if (ec == boost::asio::error::eof) {
        finished_ = true;
        if (auto end = check_end_of_stream(in_); !end) co_return tl::unexpected(end.error());
        co_return std::optional<Bytes>();
      }
      if (ec == boost::asio::error::operation_aborted) co_return tl::unexpected(IoError::from_code(ec));
      if (ec) {
        finished_ = true;
        co_return tl::unexpected(IoError::from_code(ec));
      }
    }
  }

  // Appends one frame and writes until the write buffer is empty.
  boost::asio::awaitable<tl::expected<void, IoError>> send(std::span<const std::uint8_t> payload) {
    if (auto encoded = encode_frame(payload, out_, codec_.headers); !encoded) co_return encoded;
    co_return co_await flush();
  }

  // Appends one frame of n bytes that fill(span) writes in place, then writes
  // as send() does.
  template <class Fill>
  boost::asio::awaitable<tl::expected<void, IoError>> send_filled(std::size_t n, Fill fill) {
    auto room = begin_frame(n, out_, codec_.headers);
    if (!room) co_return tl::unexpected(room.error());
    fill(*room);
    out_.commit(n);
    co_return co_await flush();
  }

  // Bytes left by an interrupted write go out first, ahead of anything newer.
  boost::asio::awaitable<tl::expected<void, IoError>> flush() {
    while (!out_.empty()) {
      auto [ec, n] = co_await stream_.async_write_some(boost::asio::buffer(out_.data(), out_.size()),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
      out_.consume(n);
      if (ec) co_return tl::unexpected(IoError::from_code(ec));
      if (n == 0)
        co_return tl::unexpected(IoError(IoErrorKind::WriteZero, "failed to write frame to transport"));
    }
    co_return tl::expected<void, IoError>();
  }

 private:
  Stream stream_;
  FrameCodec codec_;
  BytesMut in_;
  BytesMut out_;
  bool finished_ = false;
};

}  // namespace vumo_common
