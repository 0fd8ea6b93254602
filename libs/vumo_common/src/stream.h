// The message connection to a rendezvous server: payloads over TCP frames or
// WebSocket messages, encrypted in both directions once the key exchange has
// installed a session cipher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/byte_buffer.h>
#include <vumo_common/io_error.h>

namespace vumo_common {

struct RendezvousEnvelope;

using SessionKey = std::array<std::uint8_t, 32>;

// Per-direction counters make the nonces: the first payload each way uses 1.
class SessionCipher {
 public:
  explicit SessionCipher(const SessionKey& send_key, std::optional<SessionKey> recv_key = std::nullopt);
  SessionCipher(SessionCipher&& other) noexcept;
  SessionCipher& operator=(SessionCipher&& other) noexcept;
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;
  ~SessionCipher();

  const SessionKey& send_key() const { return send_key_; }
  const std::optional<SessionKey>& recv_key() const { return recv_key_; }
  std::uint64_t send_counter() const { return send_counter_; }
  std::uint64_t recv_counter() const { return recv_counter_; }

  // Tag first, then the ciphertext: 16 bytes longer than the plaintext.
  std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> plaintext);
  // The same into room of exactly plaintext.size() + 16 bytes.
  void encrypt_into(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> sealed);
  // Replaces the payload with its plaintext.
  tl::expected<void, IoError> decrypt(Bytes& payload);

 private:
  void wipe();

  SessionKey send_key_;
  std::optional<SessionKey> recv_key_;
  std::uint64_t send_counter_ = 0;
  std::uint64_t recv_counter_ = 0;
};

// The nonce for counter value c: c as 8 little-endian bytes, then 16 zeros.
std::array<std::uint8_t, 24> counter_nonce(std::uint64_t counter);

struct LocalAddress {
  std::string ip;
  std::uint16_t port = 0;
};

// What a stream sends its payloads over. TCP frames them; WebSocket sends each as
// one binary message.
class PayloadTransport {
 public:
  using NextResult = tl::expected<std::optional<Bytes>, IoError>;
  virtual ~PayloadTransport() = default;
  virtual boost::asio::awaitable<tl::expected<void, IoError>> send(std::vector<std::uint8_t> payload) = 0;
  // Encrypts and sends; a transport may seal straight into its own buffer.
  virtual boost::asio::awaitable<tl::expected<void, IoError>> send_sealed(std::vector<std::uint8_t> plaintext,
                                                                          SessionCipher& cipher);
  // nullopt at the end of the stream.
  virtual boost::asio::awaitable<NextResult> next() = 0;
  virtual LocalAddress local_address() const = 0;
  // From now on every payload is sealed; a transport that also carries
  // unsealed messages (WebSocket text) refuses them.
  virtual void encryption_started() {}
};

class FrameStream {
 public:
  explicit FrameStream(std::unique_ptr<PayloadTransport> transport, std::uint64_t send_timeout_ms = 0);
  FrameStream(FrameStream&&) noexcept;
  FrameStream& operator=(FrameStream&&) noexcept;
  ~FrameStream();

  // Replaces the cipher; the old keys are wiped first.
  void set_cipher(SessionCipher cipher);
  const SessionCipher* cipher() const { return cipher_ ? &*cipher_ : nullptr; }
  std::uint64_t send_timeout_ms() const { return send_timeout_ms_; }
  void set_send_timeout_ms(std::uint64_t ms) { send_timeout_ms_ = ms; }
  LocalAddress local_address() const;
  PayloadTransport& transport() { return *transport_; }

 private:
  friend boost::asio::awaitable<tl::expected<void, IoError>> stream_send_payload(FrameStream&,
                                                                                 std::vector<std::uint8_t>);
  friend boost::asio::awaitable<PayloadTransport::NextResult> stream_next(FrameStream&);

  std::unique_ptr<PayloadTransport> transport_;
  std::optional<SessionCipher> cipher_;
  std::uint64_t send_timeout_ms_;
};

// Encrypts when a cipher is set and sends within the send time-out (0: no limit).
boost::asio::awaitable<tl::expected<void, IoError>> stream_send_payload(FrameStream& stream,
                                                                        std::vector<std::uint8_t> payload);
boost::asio::awaitable<tl::expected<void, IoError>> stream_send_bytes(FrameStream& stream,
                                                                      const RendezvousEnvelope& message);
// The next payload, decrypted when a cipher is set; nullopt at the end of the
// stream. A payload that fails to decrypt is dropped and reported, and the stream
// can still be read.
boost::asio::awaitable<PayloadTransport::NextResult> stream_next(FrameStream& stream);
inline boost::asio::awaitable<PayloadTransport::NextResult> frame_stream_next(FrameStream& stream) {
  return stream_next(stream);
}

tl::expected<void, IoError> decrypt_frame(SessionCipher& cipher, Bytes& payload);

}  // namespace vumo_common
