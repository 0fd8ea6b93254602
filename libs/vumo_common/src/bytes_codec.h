// Length-prefixed frames: the format of every IPC message and of every payload of
// a TCP rendezvous stream. The header is 1 to 4 bytes, little-endian; its low two
// bits give the header length minus one and the rest the payload length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
tl::expected<void, IoError> encode_frame_any(std::span<const std::uint8_t> payload, BytesMut& out,
                                             FrameHeaders headers);
inline tl::expected<void, IoError> encode_frame(std::span<const std::uint8_t> payload, BytesMut& out,
                                                FrameHeaders headers = FrameHeaders::Present) {
  const std::size_t n = payload.size();
  if (headers != FrameHeaders::Present || n > 0x3FFF) return encode_frame_any(payload, out, headers);
  // Small frames, the most frequent, in one pass: the header written in place,
  // both of its possible bytes at once (a one-byte header's second byte is then
  // overwritten by the payload).
  const std::size_t header_size = n <= 0x3F ? 1 : 2;
  out.reserve(n + 2);
  std::uint8_t* p = out.spare_span().data();
  const auto value = static_cast<std::uint16_t>((n << 2) | (header_size - 1));
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  if (n > 0) std::memcpy(p + header_size, payload.data(), n);
  out.commit(header_size + n);
  return {};
}

// The same for a payload the caller writes in place: appends the header of an
// n-byte frame and returns the n bytes of room after it, which the caller fills
// and then takes in with out.commit(n). Saves a copy when the payload is made
// straight into the write buffer.
tl::expected<std::span<std::uint8_t>, IoError> begin_frame(std::size_t n, BytesMut& out,
                                                           FrameHeaders headers = FrameHeaders::Present);

// Takes at most one frame off the front of in; nullopt means more input is needed.
// Fails only when a header announces more than the codec's max_length.
tl::expected<std::optional<Bytes>, IoError> decode_frame_any(FrameCodec& codec, BytesMut& in);
inline tl::expected<std::optional<Bytes>, IoError> decode_frame(FrameCodec& codec, BytesMut& in) {
  // A whole frame with a one- or two-byte header, in one pass.
  if (codec.headers == FrameHeaders::Present && codec.state == FrameCodec::State::AwaitingHeader &&
      in.size() >= 2) {
    const std::uint8_t* p = in.data();
    const std::size_t header_size = (p[0] & 3u) + 1;
    if (header_size <= 2) {
      const std::size_t n = (header_size == 1 ? p[0] : (p[0] | std::size_t{p[1]} << 8)) >> 2;
      if (n <= codec.max_length && in.size() >= header_size + n) {
        return tl::expected<std::optional<Bytes>, IoError>(tl::in_place, std::in_place, in, header_size, n);
      }
    }
  }
  return decode_frame_any(codec, in);
}

// The same, for a caller that reads the payload at once: a view of it in `in`,
// valid until `in` is next changed. Shares nothing, so costs no reference count.
tl::expected<std::optional<std::span<const std::uint8_t>>, IoError> decode_frame_view_any(FrameCodec& codec,
                                                                                          BytesMut& in);
inline tl::expected<std::optional<std::span<const std::uint8_t>>, IoError> decode_frame_view(
    FrameCodec& codec, BytesMut& in) {
  // A whole small frame with a one- or two-byte header, in one pass.
  if (codec.headers == FrameHeaders::Present && codec.state == FrameCodec::State::AwaitingHeader &&
      in.size() >= 2) {
    const std::uint8_t* p = in.data();
    const std::size_t header_size = (p[0] & 3u) + 1;
    if (header_size <= 2) {
      const std::size_t n = (header_size == 1 ? p[0] : (p[0] | std::size_t{p[1]} << 8)) >> 2;
      if (n <= codec.max_length && in.size() >= header_size + n) {
        const std::span<const std::uint8_t> payload(p + header_size, n);
        in.consume(header_size + n);
        return payload;
      }
    }
  }
  return decode_frame_view_any(codec, in);
}

// For the reader at the end of the byte stream: bytes left that form no whole frame
// are an error ("bytes remaining on stream"); an empty buffer is a normal end.
tl::expected<void, IoError> check_end_of_stream(const BytesMut& in);

}  // namespace vumo_common
