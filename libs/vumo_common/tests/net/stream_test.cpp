#include <vumo_common/stream.h>

#include <gtest/gtest.h>
#include <sodium.h>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <vumo_common/bytes_codec.h>
#include <vumo_common/deadline.h>
#include <vumo_common/stream_tcp.h>

#include "loopback.h"

namespace vumo_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using testing_support::connected_pair;
using testing_support::run;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

SessionKey key_of(std::uint8_t fill) {
  SessionKey key;
  key.fill(fill);
  return key;
}

// Built here byte by byte rather than with the code under test.
std::vector<std::uint8_t> sealed(std::string_view text, std::uint64_t counter, const SessionKey& key) {
  std::uint8_t nonce[24] = {};
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::vector<std::uint8_t> out(text.size() + 16);
  crypto_secretbox_easy(out.data(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nonce,
                        key.data());
  return out;
}

// A frame with a one-byte header: every payload here is shorter than 64 bytes.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(payload.size() << 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class EncryptedStream : public ::testing::Test {
 protected:
  EncryptedStream() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    auto pair = connected_pair(io);
    stream.emplace(tcp_frame_stream(std::move(pair.client)));
    peer.emplace(std::move(pair.server));
    stream->set_cipher(SessionCipher(send_key, recv_key));
  }

  asio::awaitable<void> peer_writes(std::vector<std::uint8_t> bytes) {
    co_await asio::async_write(*peer, asio::buffer(bytes), asio::use_awaitable);
  }

  asio::io_context io;
  SessionKey send_key = key_of(1);
  SessionKey recv_key = key_of(2);
  std::optional<FrameStream> stream;
  std::optional<tcp::socket> peer;
};

TEST_F(EncryptedStream, NoncesCountFromOneInEachDirection) {
  const std::string_view payloads[] = {"first", "", "third"};
  std::vector<std::uint8_t> expected_wire;
  for (std::size_t i = 0; i < 3; ++i) {
    auto frame = framed(sealed(payloads[i], i + 1, send_key));
    expected_wire.insert(expected_wire.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(framed(sealed("", 2, send_key))[0], 0x40);  // an empty payload becomes 16 bytes

  run(io, [&]() -> asio::awaitable<void> {
    for (auto text : payloads) EXPECT_TRUE(co_await stream_send_payload(*stream, bytes_of(text)));
    std::vector<std::uint8_t> wire(expected_wire.size());
    co_await asio::async_read(*peer, asio::buffer(wire), asio::use_awaitable);
    EXPECT_EQ(wire, expected_wire);

    // The other direction counts on its own, under the receiving key.
    for (std::size_t i = 0; i < 3; ++i)
      co_await peer_writes(framed(sealed(payloads[2 - i], i + 1, recv_key)));
    for (std::size_t i = 0; i < 3; ++i) {
      auto payload = co_await stream_next(*stream);
      EXPECT_TRUE(payload && *payload && (*payload)->text() == payloads[2 - i]) << i;
    }
  }());
  EXPECT_EQ(stream->cipher()->send_counter(), 3u);
  EXPECT_EQ(stream->cipher()->recv_counter(), 3u);
}

TEST_F(EncryptedStream, BadPayloadsAreDroppedAndReadingGoesOn) {
  auto tampered = sealed("two", 2, recv_key);
  tampered[5] ^= 1;
  struct Step {
    const char* name;
    std::vector<std::uint8_t> payload;
    const char* plaintext;  // nullptr: "decryption error"
    std::uint64_t counter_after;
  };
  const Step steps[] = {
      {"valid", sealed("one", 1, recv_key), "one", 1},
      {"one byte, unauthenticated", {'x'}, nullptr, 1},
      {"empty, unauthenticated", {}, nullptr, 1},
      {"altered byte", tampered, nullptr, 2},
      {"shorter than a tag", {1, 2, 3, 4, 5}, nullptr, 3},
      {"next valid counter", sealed("three", 4, recv_key), "three", 4},
      {"under the sending key", sealed("four", 5, send_key), nullptr, 5},
      {"valid again", sealed("five", 6, recv_key), "five", 6},
  };
  run(io, [&]() -> asio::awaitable<void> {
    for (const auto& step : steps) {
      co_await peer_writes(framed(step.payload));
      auto payload = co_await stream_next(*stream);
      if (step.plaintext) {
        EXPECT_TRUE(payload && *payload && (*payload)->text() == step.plaintext) << step.name;
      } else {
        EXPECT_FALSE(payload) << step.name;
        if (!payload) {
          EXPECT_EQ(payload.error().message(), "decryption error") << step.name;
        }
      }
      EXPECT_EQ(stream->cipher()->recv_counter(), step.counter_after) << step.name;
    }
    peer->close();
    auto end = co_await stream_next(*stream);
    EXPECT_TRUE(end && !*end);
  }());
}

// A general frame header; framed() above covers only the one-byte form.
std::vector<std::uint8_t> with_header(const std::vector<std::uint8_t>& payload) {
  BytesMut out;
  EXPECT_TRUE(encode_frame(payload, out));
  return {out.span().begin(), out.span().end()};
}

TEST_F(EncryptedStream, FramesTrickleInOneByteAtATime) {
  peer->set_option(tcp::no_delay(true));
  // Ciphertexts of 16, 64 and 16384 bytes: one-, two- and three-byte headers.
  const std::size_t plaintext_sizes[] = {0, 48, 16368};
  std::uint64_t counter = 0;
  for (std::size_t size : plaintext_sizes) {
    SCOPED_TRACE(size);
    const std::string text(size, 'q');
    const auto wire = with_header(sealed(text, ++counter, recv_key));
    std::optional<PayloadTransport::NextResult> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await stream_next(*stream); }, asio::detached);
    // Every byte but the last: the stream reads each and must still be waiting.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
      asio::write(*peer, asio::buffer(&wire[i], 1));
      io.poll();
      if (io.stopped()) io.restart();
      ASSERT_FALSE(result.has_value()) << "a payload after byte " << i + 1 << " of " << wire.size();
    }
    asio::write(*peer, asio::buffer(&wire.back(), 1));
    testing_support::run_until(io, [&] { return result.has_value(); });
    ASSERT_TRUE(*result && **result);
    EXPECT_EQ((**result)->text(), text);
  }
  EXPECT_EQ(stream->cipher()->recv_counter(), counter);
}

TEST_F(EncryptedStream, OneKeyServesBothDirectionsWithoutAReceiveKey) {
  stream->set_cipher(SessionCipher(send_key));
  run(io, [&]() -> asio::awaitable<void> {
    co_await peer_writes(framed(sealed("same key", 1, send_key)));
    auto payload = co_await stream_next(*stream);
    EXPECT_TRUE(payload && *payload && (*payload)->text() == "same key");
  }());
}

TEST_F(EncryptedStream, StreamEndingInsideAFrameFailsOnceThenEnds) {
  run(io, [&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> first_header_byte(1, 0x01);  // of a two-byte header
    co_await peer_writes(first_header_byte);
    peer->close();
    auto failed = co_await stream_next(*stream);
    EXPECT_FALSE(failed);
    if (!failed) {
      EXPECT_EQ(failed.error().message(), "bytes remaining on stream");
    }
    auto after = co_await stream_next(*stream);
    EXPECT_TRUE(after && !*after);
  }());
}

TEST_F(EncryptedStream, ReceiveTimeLimitLeavesTheStreamUsable) {
  const auto frame = framed(sealed("late", 1, recv_key));
  run(io, [&]() -> asio::awaitable<void> {
    co_await peer_writes({frame.begin(), frame.begin() + 7});
    auto timed_out = co_await with_deadline(stream_next(*stream), 30ms);
    EXPECT_FALSE(timed_out);
    if (!timed_out) {
      EXPECT_EQ(timed_out.error().kind(), IoErrorKind::TimedOut);
      EXPECT_EQ(timed_out.error().message(), "deadline has elapsed");
    }
    co_await peer_writes({frame.begin() + 7, frame.end()});
    auto payload = co_await stream_next(*stream);
    EXPECT_TRUE(payload && *payload && (*payload)->text() == "late");
  }());
}

TEST_F(EncryptedStream, SendTimeLimitKeepsUnsentBytesForTheNextSend) {
  // Far more than the socket buffers of both ends hold while the peer is not reading.
  const std::size_t big = 32 << 20;
  stream->set_send_timeout_ms(50);
  run(io, [&]() -> asio::awaitable<void> {
    auto first = co_await stream_send_payload(*stream, std::vector<std::uint8_t>(big, 0xAB));
    EXPECT_FALSE(first);
    if (!first) {
      EXPECT_EQ(first.error().message(), "deadline has elapsed");
    }
    EXPECT_EQ(stream->cipher()->send_counter(), 1u);
  }());

  // The peer reads everything while the next payload goes out without a limit.
  stream->set_send_timeout_ms(0);
  std::vector<std::uint8_t> received;
  bool sent = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        sent = (co_await stream_send_payload(*stream, bytes_of("after"))).has_value();
      },
      asio::detached);
  const std::size_t total = (4 + big + 16) + (1 + 5 + 16);
  run(io, [&]() -> asio::awaitable<void> {
    received.resize(total);
    co_await asio::async_read(*peer, asio::buffer(received), asio::use_awaitable);
  }());
  testing_support::run_until(io, [&] { return sent; });

  // The big frame arrives whole, then the small one under the next counter.
  const std::uint32_t header = static_cast<std::uint32_t>((big + 16) << 2 | 3);
  EXPECT_EQ(received[0], header & 0xFF);
  EXPECT_EQ(received[3], header >> 24);
  const std::vector<std::uint8_t> tail(received.end() - (1 + 5 + 16), received.end());
  EXPECT_EQ(tail, framed(sealed("after", 2, send_key)));
}

TEST_F(EncryptedStream, BrokenConnectionFailsTheSendsFromThenOn) {
  peer->set_option(tcp::socket::linger(true, 0));  // closing resets the connection
  peer->close();
  run(io, [&]() -> asio::awaitable<void> {
    // Sends complete once queued, so the reset shows on a later one.
    std::optional<IoError> failure;
    for (int i = 0; i < 1000 && !failure; ++i) {
      auto sent = co_await stream_send_payload(*stream, std::vector<std::uint8_t>(64 * 1024, 0x5A));
      if (!sent) failure = sent.error();
    }
    EXPECT_TRUE(failure);
    if (!failure) co_return;
    EXPECT_EQ(failure->kind(), IoErrorKind::Os);
    auto again = co_await stream_send_payload(*stream, bytes_of("later"));
    EXPECT_FALSE(again);
    if (!again) {
      EXPECT_EQ(again.error().message(), failure->message());
    }
  }());
}

}  // namespace
}  // namespace vumo_common
