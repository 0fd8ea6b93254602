// Length-prefixed frames: the format of every IPC message and of every payload of
// a TCP rendezvous stream. The header is 1 to 4 bytes, little-endian; its low two
// bits give the header length minus one and the rest the payload length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include <vumo_common/byte_buffer.h>
#include <vumo_common/io_error.h>

namespace vumo_common {

// The largest payload a 4-byte header can announce.
inline constexpr std::size_t kMaxFramePayload = (std::size_t{1} << 30) - 1;
// How far ahead of the arrived bytes the decoder grows its buffer for one frame.
inline constexpr std::size_t kMaxFrameReserve = 256 * 1024;

// Raw codecs carry payloads without headers: whatever arrived is one payload.
enum class FrameHeaders { Present, None };

// One per connection, for both directions; only the decoder keeps state.
struct FrameCodec {
  enum class State { AwaitingHeader, AwaitingPayload };

  FrameHeaders headers = FrameHeaders::Present;
  // Announced lengths above this fail the decoder with "Too big packet".
  std::size_t max_length = std::numeric_limits<std::size_t>::max();
  State state = State::AwaitingHeader;
  std::size_t pending_length = 0;
};

// Writes the smallest header that announces n bytes; returns its size, or 0 when
// n is above kMaxFramePayload.
std::size_t write_frame_header(std::size_t n, std::uint8_t (&header)[4]);

// Appends one frame to out. A payload longer than kMaxFramePayload fails with
// "Overflow" and appends nothing.
tl::expected<void, IoError> encode_frame(std::span<const std::uint8_t> payload, BytesMut& out,
                                         FrameHeaders headers = FrameHeaders::Present);

// The same for a payload the caller writes in place: appends the header of an
// n-byte frame and returns the n bytes of room after it, which the caller fills
// and then takes in with out.commit(n). Saves a copy when the payload is made
// straight into the write buffer.
tl::expected<std::span<std::uint8_t>, IoError> begin_frame(std::size_t n, BytesMut& out,
                                                           FrameHeaders headers = FrameHeaders::Present);

// Takes at most one frame off the front of in; nullopt means more input is needed.
// Fails only when a header announces more than the codec's max_length.
tl::expected<std::optional<Bytes>, IoError> decode_frame(FrameCodec& codec, BytesMut& in);

// For the reader at the end of the byte stream: bytes left that form no whole frame
// are an error ("bytes remaining on stream"); an empty buffer is a normal end.
tl::expected<void, IoError> check_end_of_stream(const BytesMut& in);

}  // namespace vumo_common
