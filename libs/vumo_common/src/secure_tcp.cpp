/*
 * Runs the client's half of a key exchange that turns a plain frame stream into an encrypted one,
 * and holds the parsing and key derivation behind it. secure_tcp_connection sets the order: decode
 * the server's long-term key, wait for one signed offer, verify it, seal a fresh session key, send
 * the answer unencrypted, and only then install the cipher. An offer of version 0 leads to one key
 * for both directions; other versions go through derive_session_keys, which gives a key per
 * direction. Key material lives in plain arrays, so each path that leaves early has to wipe what
 * it holds.
 */
#include "secure_tcp.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <sodium.h>

#include "config/service_settings.h"
#include "deadline.h"
#include "log.h"
#include "protobuf_wire.h"
#include "rendezvous.h"

namespace vumo_common {
namespace {

constexpr const char* kLogTarget = "libvelmoran::common";

// A deployment constant; its secret half is not kept anywhere, so a deployment
// sets the option "key" to its own server's key.
constexpr std::string_view kDefaultRendezvousServerKey = "g7jaWHLOVP6hrQc/hh+xoWG5yS4be3WS+D8Iuar24BY=";

// Zeroes its bytes when the scope ends, early co_return included. sodium_memzero is used because
// the compiler may drop a plain memset on memory that is about to die. Copying is deleted so that
// no second copy escapes the wipe.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }
  std::uint8_t* data() { return bytes.data(); }
};

// A function-local static is initialised once even when several threads arrive together, so
// sodium_init runs on the first call and later calls cost only a check.
void ensure_sodium() {
  [[maybe_unused]] static const int ready = sodium_init();
}

// Protocol errors made here all get the kind InvalidData, which lets a caller tell them from a
// time-out by kind.
tl::unexpected<IoError> failure(const char* text) {
  return tl::unexpected(IoError(IoErrorKind::InvalidData, text));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> decode_server_key(std::string_view text) {
  // One byte more than a key: a text of 33 bytes still decodes and is then refused by the length
  // test, while a longer one overruns the buffer limit and makes the decoder fail.
  std::array<std::uint8_t, 33> decoded{};
  std::size_t length = 0;
  const char* end = nullptr;
  // Since `end` is passed, the decoder reports where it stopped instead of failing on trailing
  // characters, so the comparison with the end of the text is what rejects them. This variant
  // requires padding: 32 bytes are 44 characters, the last one "=".
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != 32) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> key;
  std::memcpy(key.data(), decoded.data(), key.size());
  return key;
}

namespace {

// The message inside a signed blob, when the signature verifies.
std::optional<std::vector<std::uint8_t>> open_signed(std::string_view signed_blob,
                                                     const std::array<std::uint8_t, 32>& key) {
  // The opened message is the blob less its 64-byte signature, so a buffer of the blob's size is
  // enough, and the resize below cuts it to the real length. A blob shorter than a signature fails
  // to open.
  std::vector<std::uint8_t> message(signed_blob.size());
  unsigned long long length = 0;
  if (crypto_sign_ed25519_open(message.data(), &length,
                               reinterpret_cast<const unsigned char*>(signed_blob.data()), signed_blob.size(),
                               key.data()) != 0) {
    return std::nullopt;
  }
  message.resize(static_cast<std::size_t>(length));
  return message;
}

}  // namespace

// Walks the record tag by tag: the low three bits are the wire type, the rest the field number, so
// 0x0A is field 1 with a length and 0x10 is field 2 as a varint. A repeated field keeps its last
// value. Empty input gives a record with no key and version 0, which the caller has to judge.
std::optional<KeyExchangeParams> parse_key_exchange_params(std::span<const std::uint8_t> bytes) {
  using namespace protobuf_wire;
  KeyExchangeParams record;
  Cursor c{bytes.data(), bytes.data() + bytes.size()};
  while (c.p < c.end) {
    std::uint64_t tag, value;
    if (!read_varint(c, tag) || (tag >> 3) == 0) return std::nullopt;
    switch (tag & 7) {
      case 0:
        if (!read_varint(c, value)) return std::nullopt;
        if ((tag >> 3) == 2) record.version = value;
        break;
      case 1:
      case 5: {
        const std::size_t width = (tag & 7) == 1 ? 8 : 4;
        // What is left is checked before the cursor moves, here and for lengths below, so `p`
        // cannot pass `end` on a truncated record.
        if (c.left() < width) return std::nullopt;
        c.p += width;
        break;
      }
      case 2:
        if (!read_varint(c, value) || value > c.left()) return std::nullopt;
        if ((tag >> 3) == 1) record.server_public.assign(c.p, c.p + value);
        c.p += value;
        break;
      // Group markers and undefined wire types carry no length to skip by, so the whole record is
      // refused.
      default:
        return std::nullopt;
    }
  }
  return record;
}

namespace {

// Checks the signed parameters against the offer; an error text, or nothing when they hold.
const char* check_signed_params(const KeyExchangeData& offer, std::span<const std::uint8_t> server_public,
                                const std::array<std::uint8_t, 32>& server_key) {
  constexpr const char* kInvalid = "Missing or invalid signed key exchange parameters";
  if (offer.signed_params.empty()) return kInvalid;
  auto opened = open_signed(offer.signed_params, server_key);
  const std::size_t label = kKeyExchangeParamsLabel.size();
  // The label has 11 characters, so a size above 10 is what allows std::equal to read 11 bytes and
  // subspan to start there; the 10 must follow any change of the label. The offer's bare key is
  // signed with the same long-term key, and the label keeps such a message from passing as
  // parameters.
  if (!opened || opened->size() <= 10 ||
      !std::equal(kKeyExchangeParamsLabel.begin(), kKeyExchangeParamsLabel.end(), opened->begin())) {
    return kInvalid;
  }
  auto record = parse_key_exchange_params(std::span(*opened).subspan(label));
  if (!record) return kInvalid;
  // The size test must come first, because std::equal reads as many bytes from the record as
  // `server_public` has. Comparing the version ties the offer's unsigned version field to the
  // signed one.
  if (record->server_public.size() != 32 ||
      !std::equal(server_public.begin(), server_public.end(), record->server_public.begin()) ||
      record->version != offer.version) {
    return "Key exchange version or public key does not match its signature";
  }
  return nullptr;
}

// Feeds the lowest byte first whatever the host's byte order, so that both ends hash the same
// input: 1 becomes 01 00 00 00.
int hash_le32(crypto_generichash_state& state, std::uint32_t value) {
  const std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                 std::uint8_t(value >> 24)};
  return crypto_generichash_update(&state, bytes, sizeof bytes);
}

}  // namespace

std::string rendezvous_server_key(std::string_view key_option) {
  return std::string(key_option.empty() ? kDefaultRendezvousServerKey : key_option);
}

std::string rendezvous_server_key() {
  return rendezvous_server_key(config::config_get_option("key"));
}

// Declaring a destructor suppresses the implicit move operations, so passing a SessionKeys on
// copies the keys, and each copy wipes its own bytes.
SessionKeys::~SessionKeys() {
  sodium_memzero(send.data(), send.size());
  sodium_memzero(recv.data(), recv.size());
}

// The session key is the hash key, and the order of the updates is part of the protocol: both ends
// must feed the same 81 bytes, namely 8 of label text, 1 label byte, two versions of 4 and two
// public keys of 32. As every part has a fixed length, no separators are needed.
tl::expected<SessionKey, IoError> derive_session_key(const SessionKey& session_key, std::uint8_t label,
                                                     const KeyExchangeTranscript& transcript) {
  ensure_sodium();
  // The updates below read exactly 32 bytes from each span, whatever its size.
  if (transcript.client_public.size() != 32 || transcript.server_public.size() != 32) {
    return tl::unexpected(
        IoError(IoErrorKind::InvalidInput, "key exchange transcript has a public key of the wrong length"));
  }
  crypto_generichash_state state;
  SessionKey key;
  const bool ok =
      crypto_generichash_init(&state, session_key.data(), session_key.size(), key.size()) == 0 &&
      crypto_generichash_update(&state, as_bytes(kSessionKeyLabel).data(), kSessionKeyLabel.size()) == 0 &&
      crypto_generichash_update(&state, &label, 1) == 0 && hash_le32(state, transcript.server_version) == 0 &&
      hash_le32(state, transcript.chosen_version) == 0 &&
      crypto_generichash_update(&state, transcript.client_public.data(), 32) == 0 &&
      crypto_generichash_update(&state, transcript.server_public.data(), 32) == 0 &&
      crypto_generichash_final(&state, key.data(), key.size()) == 0;
  // The hash state contains key material, so it is wiped before the result is looked at, which
  // covers success and failure alike.
  sodium_memzero(&state, sizeof state);
  if (!ok) {
    sodium_memzero(key.data(), key.size());
    return tl::unexpected(IoError(IoErrorKind::Other, "key derivation failed"));
  }
  return key;
}

tl::expected<SessionKeys, IoError> derive_session_keys(SessionKey& session_key, KeyExchangeRole role,
                                                       const KeyExchangeTranscript& transcript) {
  auto first = derive_session_key(session_key, 1, transcript);
  // When the first derivation fails its error is carried into `second`, so one test of `second`
  // covers both.
  auto second = first ? derive_session_key(session_key, 2, transcript) : tl::unexpected(first.error());
  sodium_memzero(session_key.data(), session_key.size());
  if (!second) {
    // Only the second derivation failed here, so the first key exists and has to be cleared.
    if (first) sodium_memzero(first->data(), first->size());
    return tl::unexpected(second.error());
  }
  tl::expected<SessionKeys, IoError> keys(tl::in_place);
  keys->send = role == KeyExchangeRole::Client ? *first : *second;
  keys->recv = role == KeyExchangeRole::Client ? *second : *first;
  sodium_memzero(first->data(), first->size());
  sodium_memzero(second->data(), second->size());
  return keys;
}

// Writes what parse_key_exchange_params reads once the label is cut off. Version 0 is left out
// because the parser's default gives it back. A 32-byte key with version 1 takes 11 + 2 + 32 + 2 =
// 47 bytes.
std::vector<std::uint8_t> key_exchange_params(std::span<const std::uint8_t> server_public,
                                              std::uint32_t version) {
  std::vector<std::uint8_t> out(kKeyExchangeParamsLabel.begin(), kKeyExchangeParamsLabel.end());
  protobuf_wire::put_bytes(out, 1,
                           {reinterpret_cast<const char*>(server_public.data()), server_public.size()});
  if (version != 0) {
    protobuf_wire::put_tag(out, 2, 0);
    protobuf_wire::put_varint(out, version);
  }
  return out;
}

boost::asio::awaitable<tl::expected<void, IoError>> secure_tcp_connection(FrameStream& stream,
                                                                          std::string_view server_key_text,
                                                                          KeyExchangeOptions options) {
  ensure_sodium();
  const auto server_key = decode_server_key(server_key_text);
  if (!server_key) co_return failure("Handshake failed: invalid public key from rendezvous server");

  auto received = co_await with_deadline(stream_next(stream), options.timeout);
  // A time-out keeps its own kind for the caller; any other receive error and an empty result are
  // folded into the one invalid-message text.
  if (!received && received.error().kind() == IoErrorKind::TimedOut)
    co_return tl::unexpected(received.error());
  constexpr const char* kInvalidMessage = "Handshake failed: invalid key exchange message";
  if (!received || !*received) co_return failure(kInvalidMessage);
  auto envelope = parse_rendezvous_message((*received)->span());
  // `offer` points into `envelope`, which therefore has to stay alive until the exchange is done.
  const KeyExchangeData* offer = envelope ? envelope->get<KeyExchangeData>() : nullptr;
  if (!offer || offer->keys.size() != 1) co_return failure(kInvalidMessage);

  // The signature is opened before the content is examined, so the length and marker tests work on
  // signed bytes.
  auto server_public = open_signed(offer->keys[0], *server_key);
  if (!server_public) co_return failure("Signature mismatch in key exchange");
  if (server_public->size() != 32) co_return failure("Wrong their public length in key exchange");

  // The top bit of the key's last byte asks for signed parameters; the key keeps it.
  const bool marker = ((*server_public)[31] & 0x80) != 0;
  // Either sign is enough. The marker lies inside the signed key, so dropping the parameters from
  // the offer in transit does not avoid the check. The bit can stay in the key because Curve25519
  // ignores the top bit of a public key.
  if (marker || !offer->signed_params.empty()) {
    if (const char* error = check_signed_params(*offer, *server_public, *server_key))
      co_return failure(error);
  }

  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> client_public;
  SessionKey session_key;
  // crypto_box_easy puts a 16-byte authentication tag in front of the ciphertext.
  std::vector<std::uint8_t> sealed(crypto_box_MACBYTES + session_key.size());
  {
    // The block ends the secret key's life right after sealing, before the coroutine suspends to
    // send.
    Secret<crypto_box_SECRETKEYBYTES> client_secret;
    crypto_box_curve25519xsalsa20poly1305_keypair(client_public.data(), client_secret.data());
    randombytes_buf(session_key.data(), session_key.size());
    // A fixed nonce depends on the key pair being new in each call and sealing a single message;
    // keeping the pair for a second message would repeat the keystream.
    const std::array<std::uint8_t, crypto_box_NONCEBYTES> zero_nonce{};
    if (crypto_box_easy(sealed.data(), session_key.data(), session_key.size(), zero_nonce.data(),
                        server_public->data(), client_secret.data()) != 0) {
      // The wiping guard is not constructed yet, so this exit clears the key itself.
      sodium_memzero(session_key.data(), session_key.size());
      co_return failure(kInvalidMessage);
    }
  }
  // Wiped on every way out from here.
  struct Wipe {
    // A reference, so the guard clears the key in the coroutine frame and not a copy; being
    // declared after the key, it is destroyed before it.
    SessionKey& key;
    ~Wipe() { sodium_memzero(key.data(), key.size()); }
  } wipe_session{session_key};

  // Any version other than 0 is answered with 1: an offer of 3 gives chosen 1, and both numbers
  // enter the key derivation.
  const std::uint32_t chosen = offer->version != 0 ? 1 : 0;
  RendezvousEnvelope answer;
  answer.member = KeyExchangeData{
      {std::string(client_public.begin(), client_public.end()), std::string(sealed.begin(), sealed.end())},
      chosen,
      {},
      {}};
  // This has to go out before a cipher is set, since the server needs the sealed key inside it to
  // decrypt anything that follows.
  if (auto sent = co_await with_deadline(stream_send_bytes(stream, answer), options.timeout); !sent) {
    co_return tl::unexpected(sent.error());
  }

  if (chosen == 0) {
    stream.set_cipher(SessionCipher(session_key));
  } else {
    // `server_public` goes into the hash as received, marker bit included, so the server must hash
    // the same last byte or the keys differ.
    auto keys = derive_session_keys(session_key, KeyExchangeRole::Client,
                                    {client_public, *server_public, offer->version, chosen});
    if (!keys) co_return tl::unexpected(keys.error());
    stream.set_cipher(SessionCipher(keys->send, keys->recv));
  }
  if (options.log_success) VLOG_INFO(kLogTarget, "Connection secured");
  co_return tl::expected<void, IoError>();
}

}  // namespace vumo_common
