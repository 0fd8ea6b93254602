/*
 * Seals and opens the payloads of a framed connection with libsodium's secretbox, between the
 * callers and a PayloadTransport. Sending runs through stream_send_payload, which hands the
 * transport the cipher once one is set; stream_next opens what the transport delivers. The nonce
 * is not sent along: each direction counts its payloads, so both ends must seal and open in the
 * same order, and a lost or repeated payload makes opening fail.
 */
#include "stream.h"

#include <cstring>

#include <sodium.h>

#include "deadline.h"
#include "rendezvous.h"

namespace vumo_common {

std::array<std::uint8_t, 24> counter_nonce(std::uint64_t counter) {
  std::array<std::uint8_t, 24> nonce{};
  // Little-endian, lowest byte first, and the other 16 bytes stay zero: counter 258 gives 2, 1, 0,
  // 0 and so on. Both ends must build the same bytes.
  for (int i = 0; i < 8; ++i)
    nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

SessionCipher::SessionCipher(const SessionKey& send_key, std::optional<SessionKey> recv_key)
    : send_key_(send_key), recv_key_(recv_key) {
  // The argument is a copy of its own.
  if (recv_key) sodium_memzero(recv_key->data(), recv_key->size());
}

SessionCipher::SessionCipher(SessionCipher&& other) noexcept
    : send_key_(other.send_key_),
      recv_key_(other.recv_key_),
      send_counter_(other.send_counter_),
      recv_counter_(other.recv_counter_) {
  // Moving the key arrays only copies them, so the source is cleared here and must not seal or
  // open anything afterwards.
  other.wipe();
}

SessionCipher& SessionCipher::operator=(SessionCipher&& other) noexcept {
  // On a self-move, the wipe would destroy the keys before they are copied.
  if (this != &other) {
    wipe();
    send_key_ = other.send_key_;
    recv_key_ = other.recv_key_;
    send_counter_ = other.send_counter_;
    recv_counter_ = other.recv_counter_;
    other.wipe();
  }
  return *this;
}

SessionCipher::~SessionCipher() {
  wipe();
}

void SessionCipher::wipe() {
  // Unlike a plain memset, sodium_memzero is not optimised away, even when called from the
  // destructor.
  sodium_memzero(send_key_.data(), send_key_.size());
  if (recv_key_) sodium_memzero(recv_key_->data(), recv_key_->size());
  recv_key_.reset();
}

std::vector<std::uint8_t> SessionCipher::encrypt(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> sealed(plaintext.size() + crypto_secretbox_MACBYTES);
  encrypt_into(plaintext, sealed);
  return sealed;
}

// The output must have room for the plaintext plus the 16-byte tag: 100 bytes become 116. The
// counter moves on with each call, so no two payloads under this key share a nonce.
void SessionCipher::encrypt_into(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> sealed) {
  const auto nonce = counter_nonce(++send_counter_);
  crypto_secretbox_easy(sealed.data(), plaintext.data(), plaintext.size(), nonce.data(), send_key_.data());
}

boost::asio::awaitable<tl::expected<void, IoError>> PayloadTransport::send_sealed(
    std::vector<std::uint8_t> plaintext, SessionCipher& cipher) {
  // Sealing runs when the coroutine is awaited, and the cipher is held by reference, so it must
  // live until then.
  co_return co_await send(cipher.encrypt(plaintext));
}

tl::expected<void, IoError> SessionCipher::decrypt(Bytes& payload) {
  // Only an authenticated payload is accepted: one too short to carry a tag cannot
  // be, and it leaves the counter alone, as a sender never counts it.
  if (payload.size() <= 1) return tl::unexpected(IoError(IoErrorKind::Other, "decryption error"));
  const auto nonce = counter_nonce(++recv_counter_);
  const SessionKey& key = recv_key_ ? *recv_key_ : send_key_;
  if (payload.size() < crypto_secretbox_MACBYTES ||
      crypto_secretbox_open_easy(payload.data(), payload.data(), payload.size(), nonce.data(), key.data()) !=
          0) {
    return tl::unexpected(IoError(IoErrorKind::Other, "decryption error"));
  }
  // The payload was opened in place, so the tag's length is cut off the end: 116 bytes become 100,
  // and exactly 16 become an empty payload.
  payload.truncate(payload.size() - crypto_secretbox_MACBYTES);
  return {};
}

tl::expected<void, IoError> decrypt_frame(SessionCipher& cipher, Bytes& payload) {
  return cipher.decrypt(payload);
}

FrameStream::FrameStream(std::unique_ptr<PayloadTransport> transport, std::uint64_t send_timeout_ms)
    : transport_(std::move(transport)), send_timeout_ms_(send_timeout_ms) {}
FrameStream::FrameStream(FrameStream&&) noexcept = default;
FrameStream& FrameStream::operator=(FrameStream&&) noexcept = default;
FrameStream::~FrameStream() = default;

void FrameStream::set_cipher(SessionCipher cipher) {
  cipher_.reset();  // wipes the old keys
  cipher_.emplace(std::move(cipher));
  transport_->encryption_started();
}

LocalAddress FrameStream::local_address() const {
  return transport_->local_address();
}

boost::asio::awaitable<tl::expected<void, IoError>> stream_send_payload(FrameStream& stream,
                                                                        std::vector<std::uint8_t> payload) {
  // Sealing happens as the send starts, so a send that runs out of time has
  // still used its counter value.
  auto sending = stream.cipher_ ? stream.transport_->send_sealed(std::move(payload), *stream.cipher_)
                                : stream.transport_->send(std::move(payload));
  // A time-out of 0 means that the send waits without a deadline.
  if (stream.send_timeout_ms_ == 0) co_return co_await std::move(sending);
  co_return co_await with_deadline(std::move(sending), std::chrono::milliseconds(stream.send_timeout_ms_));
}

boost::asio::awaitable<tl::expected<void, IoError>> stream_send_bytes(FrameStream& stream,
                                                                      const RendezvousEnvelope& message) {
  co_return co_await stream_send_payload(stream, serialize_rendezvous_message(message));
}

boost::asio::awaitable<PayloadTransport::NextResult> stream_next(FrameStream& stream) {
  auto payload = co_await stream.transport_->next();
  // Errors and an absent payload go back unchanged, as does everything before a cipher is set.
  if (!payload || !*payload || !stream.cipher_) co_return payload;
  if (auto opened = stream.cipher_->decrypt(**payload); !opened) co_return tl::unexpected(opened.error());
  co_return payload;
}

}  // namespace vumo_common
