/*
 * Checks the length-prefixed framing from both ends: payloads are encoded into a BytesMut and
 * decoded again, in one go, in pieces and with limits set. A header is one to four little-endian
 * bytes whose low two bits hold the number of further header bytes and whose other bits hold the
 * payload length. Decoding is stateful: the codec remembers a header it has taken from the buffer
 * until the payload is there, so one codec must stay with one buffer. Two small helpers supply
 * payload bytes and unwrap decode results for the tests.
 */
#include <vumo_common/bytes_codec.h>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace vumo_common {
namespace {

// The byte values step by 7 modulo 256 and repeat only after 256 bytes, so a payload shifted by a
// few bytes does not compare equal.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

std::vector<std::uint8_t> to_vector(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

// An error is recorded as a test failure and then returned as nullopt, so loops that run until no
// frame is left still end. The message is evaluated only when the expectation fails, so error() is
// not called on a good result.
std::optional<Bytes> decode(FrameCodec& codec, BytesMut& in) {
  auto result = decode_frame(codec, in);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result ? std::move(*result) : std::nullopt;
}

// A read-only mapping that costs no memory while nothing reads it.
struct ZeroPages {
  explicit ZeroPages(std::size_t n) : size(n) {
    // PROT_NONE makes an access to the pages fault, so an encoder that touched the payload before
    // refusing it would crash the test.
    data = ::mmap(nullptr, n, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~ZeroPages() { ::munmap(data, size); }
  std::span<const std::uint8_t> span() const { return {static_cast<const std::uint8_t*>(data), size}; }
  void* data;
  std::size_t size;
};

TEST(FrameCodec, HeadersAtEverySizeBoundary) {
  struct Case {
    std::size_t length;
    std::vector<std::uint8_t> header;
  };
  // The lengths sit on both sides of each change in header size. For 300, 300 << 2 | 1 is 0x04B1,
  // stored low byte first as B1 04; 63 is the last length that fits the six bits of a single byte.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x04}},
      {5, {0x14}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {300, {0xB1, 0x04}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto payload = pattern(c.length);
    BytesMut out(8192);
    ASSERT_TRUE(encode_frame(payload, out));
    ASSERT_EQ(out.size(), c.header.size() + c.length);
    EXPECT_EQ(to_vector(out.span().first(c.header.size())), c.header);
    EXPECT_TRUE(std::ranges::equal(out.span().subspan(c.header.size()), payload));

    FrameCodec codec;
    auto frame = decode(codec, out);
    ASSERT_TRUE(frame);
    EXPECT_EQ(to_vector(frame->span()), payload);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(codec.state, FrameCodec::State::AwaitingHeader);
  }
}

// The view decoder against the slicing one, on frames of every header size that
// arrive whole, back to back, and a byte at a time; and on a refused length.
TEST(FrameCodec, ViewDecoderGivesWhatTheSlicingOneGives) {
  const std::size_t lengths[] = {0, 1, 63, 64, 1000, 16383, 16384, 70000};
  BytesMut wire(16);
  for (std::size_t n : lengths) ASSERT_TRUE(encode_frame(pattern(n), wire));
  const auto bytes = to_vector(wire.span());

  // The wire holds 103910 bytes: 103895 of payload and 15 of headers. In steps of 777 the last
  // piece is 569 bytes, which is why the length is clamped.
  for (std::size_t step : {bytes.size(), std::size_t{1}, std::size_t{777}}) {
    SCOPED_TRACE(step);
    FrameCodec codec;
    BytesMut in(8);
    std::vector<std::vector<std::uint8_t>> got;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      in.append(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
      // One append can complete several frames, so decoding repeats until the inner optional is
      // empty. The zero-length frame is an optional holding an empty span, so it counts as a frame
      // and does not stop the loop.
      for (;;) {
        auto frame = decode_frame_view(codec, in);
        ASSERT_TRUE(frame);
        if (!*frame) break;
        // Copied out at once, because a later append may move the buffer's bytes.
        got.push_back(to_vector(**frame));
      }
    }
    ASSERT_EQ(got.size(), std::size(lengths));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], pattern(lengths[i])) << lengths[i];
    EXPECT_TRUE(in.empty());
  }

  FrameCodec limited{.max_length = 10};
  BytesMut in;
  ASSERT_TRUE(encode_frame(pattern(11), in));
  auto refused = decode_frame_view(limited, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Too big packet");
}

TEST(FrameCodec, LargestPayloadTakesFourBytesAndOneMoreOverflows) {
  std::uint8_t header[4];
  // The largest length fills all 30 length bits, and with the low bits 11 the header is FF FF FF
  // FF. One more would need a 31st bit, which is reported as a header size of 0.
  ASSERT_EQ(write_frame_header(kMaxFramePayload, header), 4u);
  EXPECT_EQ(to_vector(header), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(write_frame_header(kMaxFramePayload + 1, header), 0u);

  // The refusal reads nothing of the payload and writes nothing.
  ZeroPages too_big(kMaxFramePayload + 1);
  BytesMut out;
  out.append(std::string_view("kept"));
  auto refused = encode_frame(too_big.span(), out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "Overflow");
  EXPECT_EQ(out.text(), "kept");
}

TEST(FrameCodec, HeaderArrivingByteByByteIsReadOnce) {
  for (std::size_t length : {63u, 64u, 16384u, 4194304u}) {
    SCOPED_TRACE(length);
    const auto payload = pattern(length);
    BytesMut wire;
    ASSERT_TRUE(encode_frame(payload, wire));
    // Taken from the low two bits of the first byte, as the decoder must do: for 64 that byte is
    // 0x01, giving a two-byte header.
    const std::size_t header_size = (wire.data()[0] & 3u) + 1;

    FrameCodec codec;
    BytesMut in(8192);
    std::optional<Bytes> frame;
    // One byte at a time through the header and a little beyond, then in blocks.
    for (std::size_t i = 0, step = 1; i < wire.size(); i += step) {
      // The step is chosen before the loop adds it to i. With a payload of 63 the wire is 64
      // bytes: 17 single bytes, then the other 47 together.
      step = i < header_size + 16 ? 1 : std::min<std::size_t>(4096, wire.size() - i);
      in.append(wire.span().subspan(i, step));
      frame = decode(codec, in);
      if (i + step < wire.size()) {
        ASSERT_FALSE(frame) << "early frame after byte " << i;
        // The header leaves the buffer as soon as it is whole, and only then.
        const bool header_read = i + step >= header_size;
        ASSERT_EQ(codec.state == FrameCodec::State::AwaitingPayload, header_read) << i;
        if (header_read) {
          ASSERT_EQ(in.size(), i + step - header_size);
        }
      }
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(to_vector(frame->span()), payload);
  }
}

TEST(FrameCodec, SeveralFramesInOneBufferComeOutOneByOne) {
  BytesMut in;
  for (std::string_view text : {"first", "", "third frame"})
    ASSERT_TRUE(encode_frame(Bytes::copy_of(text).span(), in));
  // The first byte 0x15 is 5 << 2 | 1, so length 5 is spread over two bytes although one would do.
  // The explicit size of 7 keeps the zero byte, and the split literal stops the hex escape from
  // swallowing "abcde".
  in.append(
      std::string_view("\x15\x00"
                       "abcde",
                       7));  // a header longer than needed
  FrameCodec codec;
  std::vector<std::string> texts;
  while (auto frame = decode(codec, in)) texts.emplace_back(frame->text());
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "", "third frame", "abcde"}));
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(check_end_of_stream(in));
}

TEST(FrameCodec, PayloadSplitAcrossReadsKeepsTheAnnouncedLength) {
  FrameCodec codec;
  BytesMut in;
  in.append(
      std::string_view("\x14"
                       "ab",
                       3));
  EXPECT_FALSE(decode(codec, in));
  EXPECT_EQ(codec.pending_length, 5u);
  // The rest and the start of the next frame: the header must not be read again.
  in.append(std::string_view("cde\x08x", 5));
  // 0x08 announces a two-byte frame of which only "x" is here. The first frame must end at "e",
  // and the next decode takes that header and waits for "y".
  auto frame = decode(codec, in);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text(), "abcde");
  EXPECT_FALSE(decode(codec, in));
  in.append(std::string_view("y"));
  frame = decode(codec, in);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text(), "xy");
}

TEST(FrameCodec, HugeAnnouncementReservesAtMostAQuarterMebibyteAhead) {
  FrameCodec codec;
  BytesMut in(8192);
  // 1000000 << 2 | 2 as three little-endian bytes, then 10 bytes of payload.
  const std::uint32_t h = (1000000u << 2) | 2u;
  const std::uint8_t header[] = {std::uint8_t(h), std::uint8_t(h >> 8), std::uint8_t(h >> 16)};
  in.append(header);
  in.append(pattern(10));
  EXPECT_FALSE(decode(codec, in));
  // The header has left the buffer and the 10 payload bytes remain, so room is measured on top of
  // those 10. The 8192 in the upper bound leaves slack for the buffer's initial size.
  EXPECT_GE(in.capacity(), 10 + kMaxFrameReserve);
  EXPECT_LE(in.capacity(), 10 + kMaxFrameReserve + 8192);

  // The largest announcement behaves the same.
  FrameCodec largest;
  BytesMut in2(8192);
  in2.append(std::string_view("\xFF\xFF\xFF\xFF"));
  EXPECT_FALSE(decode(largest, in2));
  EXPECT_EQ(largest.pending_length, kMaxFramePayload);
  EXPECT_LE(in2.capacity(), kMaxFrameReserve + 8192);
}

TEST(FrameCodec, EndOfStreamInsideAFrameIsAnError) {
  struct Case {
    std::string_view bytes;
    bool clean;
  };
  // The end is judged from the buffer alone. A partial header stays there and is an error, while a
  // whole header has already moved into the codec, so a lone 0x14 leaves nothing behind and counts
  // as a clean end.
  const Case cases[] = {
      {{"", 0}, true},
      {{"\x01", 1}, false},  // first byte of a 2-byte header
      {{"\x14"
        "ab",
        3},
       false},  // header and part of the payload
      {{"\x14"
        "abcde",
        6},
       true},               // one whole frame
      {{"\x14", 1}, true},  // a whole header, nothing of its payload yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    FrameCodec codec;
    BytesMut in;
    in.append(c.bytes);
    while (decode(codec, in)) {
    }
    auto end = check_end_of_stream(in);
    EXPECT_EQ(end.has_value(), c.clean);
    if (!end) {
      EXPECT_EQ(end.error().kind(), IoErrorKind::Other);
      EXPECT_EQ(end.error().message(), "bytes remaining on stream");
    }
  }
}

TEST(FrameCodec, LengthLimitRefusesLargerAnnouncements) {
  FrameCodec codec;
  codec.max_length = 5;
  BytesMut in;
  // The limit is inclusive: 0x14 announces 5 and passes, while 0x18 announces 6 and is refused on
  // the header alone, with none of its payload present.
  in.append(
      std::string_view("\x14"
                       "abcde"
                       "\x18",
                       7));
  auto frame = decode(codec, in);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text(), "abcde");
  // Called directly, since the decode helper would record the expected error as a failure.
  auto refused = decode_frame(codec, in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(refused.error().message(), "Too big packet");
}

TEST(FrameCodec, RawCodecCarriesPayloadsWithoutHeaders) {
  FrameCodec codec{.headers = FrameHeaders::None};
  BytesMut wire;
  ASSERT_TRUE(encode_frame(Bytes::copy_of(std::string_view("abc")).span(), wire, FrameHeaders::None));
  ASSERT_TRUE(encode_frame(Bytes::copy_of(std::string_view("de")).span(), wire, FrameHeaders::None));
  EXPECT_EQ(wire.text(), "abcde");
  // Without headers the boundaries between payloads are lost: whatever is buffered comes out as
  // one frame, and an empty buffer gives no frame rather than an empty one.
  auto frame = decode(codec, wire);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->text(), "abcde");
  EXPECT_FALSE(decode(codec, wire));
}

}  // namespace
}  // namespace vumo_common
