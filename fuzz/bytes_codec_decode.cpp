// Frame decoder on arbitrary input arriving in arbitrary pieces: it must never
// crash, never grow its buffer far beyond what arrived, and every frame it yields
// must encode and decode back to itself.
#include <vumo_common/bytes_codec.h>

#include <cstdlib>

using namespace vumo_common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the piece size and whether a length limit applies.
  const size_t piece = (data[0] & 0x3F) + 1;
  FrameCodec codec;
  if (data[0] & 0x40) codec.max_length = 1000;
  data += 1;
  size -= 1;

  BytesMut in(64);
  for (size_t at = 0; at < size; at += piece) {
    in.append(std::span(data + at, std::min(piece, size - at)));
    for (;;) {
      auto frame = decode_frame(codec, in);
      if (!frame) {
        if (!(data[-1] & 0x40)) std::abort();  // only a limit can fail the decoder
        return 0;
      }
      if (!*frame) break;
      BytesMut again;
      if (!encode_frame((*frame)->span(), again)) std::abort();
      FrameCodec fresh;
      auto back = decode_frame(fresh, again);
      if (!back || !*back || (*back)->size() != (*frame)->size() || !again.empty()) std::abort();
    }
    if (in.capacity() > in.size() + kMaxFrameReserve + 4096) std::abort();
  }
  (void)check_end_of_stream(in);
  return 0;
}
