// The key exchange with a rendezvous server: the server proves itself with its
// long-term Ed25519 key, the service seals a fresh session key to the server's
// ephemeral box key, and the stream is encrypted from then on.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <vumo_common/io_error.h>
#include <vumo_common/stream.h>

namespace vumo_common {

// Prefix of the signed parameters, and of the key derivation input.
inline constexpr std::string_view kKeyExchangeParamsLabel = "vmkx-params";
inline constexpr std::string_view kSessionKeyLabel = "vmkx-spl";

// The server key to use: the option "key" when set, else the built-in default.
std::string rendezvous_server_key(std::string_view key_option);
// The same with the service's own option "key".
std::string rendezvous_server_key();

struct KeyExchangeTranscript {
  std::span<const std::uint8_t> client_public;
  std::span<const std::uint8_t> server_public;
  std::uint32_t server_version = 0;
  std::uint32_t chosen_version = 0;
};

enum class KeyExchangeRole { Client, Server };

struct SessionKeys {
  SessionKey send{};
  SessionKey recv{};
  ~SessionKeys();
};

// Keyed BLAKE2b over the label, the versions and both public keys.
tl::expected<SessionKey, IoError> derive_session_key(const SessionKey& session_key, std::uint8_t label,
                                                     const KeyExchangeTranscript& transcript);
// The client sends with label 1 and receives with label 2; the server the other
// way round. The session key is wiped in every case.
tl::expected<SessionKeys, IoError> derive_session_keys(SessionKey& session_key, KeyExchangeRole role,
                                                       const KeyExchangeTranscript& transcript);

// The server's long-term key: base64 of exactly 32 bytes.
std::optional<std::array<std::uint8_t, 32>> decode_server_key(std::string_view text);

struct KeyExchangeParams {
  std::vector<std::uint8_t> server_public;
  std::uint64_t version = 0;
};
// The record behind the label of the signed parameters: fields 1 (bytes) and
// 2 (varint); anything else is skipped.
std::optional<KeyExchangeParams> parse_key_exchange_params(std::span<const std::uint8_t> bytes);

// "vmkx-params" followed by the record {1: the server's ephemeral key, 2: version};
// the server signs it.
std::vector<std::uint8_t> key_exchange_params(std::span<const std::uint8_t> server_public,
                                              std::uint32_t version);

struct KeyExchangeOptions {
  // For each of the two waits: the server's offer and sending the answer.
  std::chrono::milliseconds timeout{18000};
  // Logs "Connection secured" on success.
  bool log_success = false;
};

// Runs the exchange on a fresh stream; on success the stream carries the session
// cipher. On failure nothing has been sent and the caller drops the stream.
boost::asio::awaitable<tl::expected<void, IoError>> secure_tcp_connection(FrameStream& stream,
                                                                          std::string_view server_key,
                                                                          KeyExchangeOptions options = {});
inline boost::asio::awaitable<tl::expected<void, IoError>> secure_tcp(FrameStream& stream,
                                                                      std::string_view server_key,
                                                                      KeyExchangeOptions options = {}) {
  return secure_tcp_connection(stream, server_key, options);
}

}  // namespace vumo_common
