/*
 * Frames payloads with a one to four byte length header and takes them apart again, or passes
 * bytes through when headers are off. Both encoders share reserve_frame, which makes room and
 * writes the header without committing it. Both decoders share take_frame, which keeps its
 * progress in the codec between calls, so one codec must stay with one input stream.
 */
#include "bytes_codec.h"

#include <algorithm>
#include <cstring>

namespace vumo_common {

// The low two bits hold the header size minus one, the rest the length, lowest byte first. For n =
// 300 the size is 2 and the value 300 * 4 + 1 = 1201, giving the bytes B1 04. Returns 0 when n is
// too long for a frame.
std::size_t write_frame_header(std::size_t n, std::uint8_t (&header)[4]) {
  std::size_t header_size;
  if (n <= 0x3F) {
    header_size = 1;
  } else if (n <= 0x3FFF) {
    header_size = 2;
  } else if (n <= 0x3FFFFF) {
    header_size = 3;
  } else if (n <= kMaxFramePayload) {
    header_size = 4;
  } else {
    return 0;
  }
  const auto value = static_cast<std::uint32_t>((n << 2) | (header_size - 1));
  for (std::size_t i = 0; i < header_size; ++i) header[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return header_size;
}

namespace {

// The header goes straight into the buffer: one reserve, no staging copy.
tl::expected<std::size_t, IoError> reserve_frame(std::size_t n, BytesMut& out, FrameHeaders headers) {
  if (headers == FrameHeaders::None) {
    out.reserve(n);
    return 0;
  }
  std::uint8_t header[4];
  const std::size_t header_size = write_frame_header(n, header);
  if (header_size == 0) return tl::unexpected(IoError(IoErrorKind::InvalidInput, "Overflow"));
  // Room for all four header bytes, so that they go in as one fixed-size store.
  out.reserve(std::max<std::size_t>(header_size + n, 4));
  // Bytes beyond header_size are overwritten by the payload or lie past the committed end.
  std::memcpy(out.spare_span().data(), header, 4);
  return header_size;
}

}  // namespace

tl::expected<void, IoError> encode_frame_any(std::span<const std::uint8_t> payload, BytesMut& out,
                                             FrameHeaders headers) {
  auto header_size = reserve_frame(payload.size(), out, headers);
  if (!header_size) return tl::unexpected(header_size.error());
  if (!payload.empty()) std::memcpy(out.spare_span().data() + *header_size, payload.data(), payload.size());
  out.commit(*header_size + payload.size());
  return {};
}

tl::expected<std::span<std::uint8_t>, IoError> begin_frame(std::size_t n, BytesMut& out,
                                                           FrameHeaders headers) {
  auto header_size = reserve_frame(n, out, headers);
  if (!header_size) return tl::unexpected(header_size.error());
  // Only the header is committed: the caller fills the returned span and then commits n itself,
  // before anything else is added to the buffer.
  out.commit(*header_size);
  return out.spare_span().first(n);
}

namespace {

// The length of the next payload once it is whole at the front of in, with its
// header taken off; nullopt while more input is needed.
tl::expected<std::optional<std::size_t>, IoError> take_frame(FrameCodec& codec, BytesMut& in) {
  if (codec.headers == FrameHeaders::None) {
    if (in.empty()) return std::nullopt;
    // Without headers, whatever has arrived counts as one payload.
    return in.size();
  }

  if (codec.state == FrameCodec::State::AwaitingHeader) {
    if (in.empty()) return std::nullopt;
    const std::uint8_t* p = in.data();
    const std::size_t header_size = (p[0] & 3u) + 1;
    if (in.size() < header_size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < header_size; ++i) value |= std::uint32_t{p[i]} << (8 * i);
    const std::size_t n = value >> 2;
    // Checked before anything is consumed or reserved, so a refused length costs no memory and
    // leaves the input as it was.
    if (n > codec.max_length) return tl::unexpected(IoError(IoErrorKind::InvalidData, "Too big packet"));
    in.consume(header_size);
    // The whole frame is here: one pass, no state kept.
    if (in.size() >= n) return n;
    // Capped, so that an announced length alone cannot claim a large block; later reads make
    // further room as data arrives.
    in.reserve(std::min(n - in.size(), kMaxFrameReserve));
    codec.state = FrameCodec::State::AwaitingPayload;
    // The header is already gone from the buffer, so the length has to be remembered for the next
    // call.
    codec.pending_length = n;
    return std::nullopt;
  }

  if (in.size() < codec.pending_length) return std::nullopt;
  codec.state = FrameCodec::State::AwaitingHeader;
  return std::exchange(codec.pending_length, 0);
}

}  // namespace

tl::expected<std::optional<Bytes>, IoError> decode_frame_any(FrameCodec& codec, BytesMut& in) {
  auto n = take_frame(codec, in);
  if (!n) return tl::unexpected(std::move(n.error()));
  // No value means more input is needed; a frame of length 0 is a value and yields an empty piece.
  if (!*n) return std::optional<Bytes>();
  return in.split_to(**n);
}

tl::expected<std::optional<std::span<const std::uint8_t>>, IoError> decode_frame_view_any(FrameCodec& codec,
                                                                                          BytesMut& in) {
  auto n = take_frame(codec, in);
  if (!n) return tl::unexpected(std::move(n.error()));
  if (!*n) return std::optional<std::span<const std::uint8_t>>();
  const std::span<const std::uint8_t> payload(in.data(), **n);
  // Consuming moves only the buffer's positions, so the view still reads the payload, but only
  // until the buffer is next written to, grown or destroyed.
  in.consume(**n);
  return payload;
}

tl::expected<void, IoError> check_end_of_stream(const BytesMut& in) {
  if (in.empty()) return {};
  return tl::unexpected(IoError(IoErrorKind::Other, "bytes remaining on stream"));
}

}  // namespace vumo_common
