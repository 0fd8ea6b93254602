#include "bytes_codec.h"

#include <algorithm>
#include <cstring>

namespace vumo_common {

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

tl::expected<void, IoError> encode_frame(std::span<const std::uint8_t> payload, BytesMut& out,
                                         FrameHeaders headers) {
  auto room = begin_frame(payload.size(), out, headers);
  if (!room) return tl::unexpected(room.error());
  if (!payload.empty()) std::memcpy(room->data(), payload.data(), payload.size());
  out.commit(payload.size());
  return {};
}

tl::expected<std::span<std::uint8_t>, IoError> begin_frame(std::size_t n, BytesMut& out,
                                                           FrameHeaders headers) {
  std::uint8_t header[4];
  std::size_t header_size = 0;
  if (headers == FrameHeaders::Present) {
    header_size = write_frame_header(n, header);
    if (header_size == 0) return tl::unexpected(IoError(IoErrorKind::InvalidInput, "Overflow"));
  }
  out.reserve(header_size + n);
  out.append(std::span<const std::uint8_t>(header, header_size));
  return out.spare_span().first(n);
}

tl::expected<std::optional<Bytes>, IoError> decode_frame(FrameCodec& codec, BytesMut& in) {
  if (codec.headers == FrameHeaders::None) {
    if (in.empty()) return std::optional<Bytes>();
    return in.split_to(in.size());
  }

  if (codec.state == FrameCodec::State::AwaitingHeader) {
    if (in.empty()) return std::optional<Bytes>();
    const std::size_t header_size = (in.data()[0] & 3u) + 1;
    if (in.size() < header_size) return std::optional<Bytes>();
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < header_size; ++i) value |= std::uint32_t{in.data()[i]} << (8 * i);
    const std::size_t n = value >> 2;
    if (n > codec.max_length) return tl::unexpected(IoError(IoErrorKind::InvalidData, "Too big packet"));

    in.consume(header_size);
    const std::size_t missing = n > in.size() ? std::min(n - in.size(), kMaxFrameReserve) : 0;
    in.reserve(missing);
    codec.state = FrameCodec::State::AwaitingPayload;
    codec.pending_length = n;
  }

  if (in.size() < codec.pending_length) return std::optional<Bytes>();
  codec.state = FrameCodec::State::AwaitingHeader;
  return in.split_to(std::exchange(codec.pending_length, 0));
}

tl::expected<void, IoError> check_end_of_stream(const BytesMut& in) {
  if (in.empty()) return {};
  return tl::unexpected(IoError(IoErrorKind::Other, "bytes remaining on stream"));
}

}  // namespace vumo_common
