// Secret texts at rest. The "00" form seals a text under a key made from the
// machine identifier ("00" + base64 of version 0x01, a random nonce and a
// secret box); the "01" form seals a salted hash of a permanent password.
// Plain texts without either prefix are read as legacy clear text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <vumo_common/config/records.h>

namespace vumo_common::config {

// Most characters a secret field of a record may hold to be sealed.
inline constexpr std::size_t kSecretTextLimit = 128;
// Characters of salts and one-time passwords: no 0, 1, l or o.
inline constexpr std::string_view kSaltAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";

using PasswordHash = std::array<uint8_t, 32>;

// Why a secret could not be put into its stored form.
struct SecretError {
  enum class Kind { TooLong, SealFailed };
  Kind kind;
  std::size_t limit = 0;
  std::string field;  // which value, when the caller named it
  // "unlock_pin is longer than 128 characters"
  std::string message() const;
};

// Standard alphabet with padding; decoding is strict (no blanks, exact padding).
std::string base64_encode(std::span<const uint8_t> bytes);
std::optional<Bytes> base64_decode(std::string_view text);

// Seals (encrypt) or opens (decrypt) with the machine key; none when opening fails.
std::optional<Bytes> machine_key_crypt(std::span<const uint8_t> data, bool encrypt);

// The "00" form of a text. A text that already has that shape comes back as it
// is ("Duplicate encryption!"); the empty text gives the empty text.
tl::expected<std::string, SecretError> encrypt_text_v00(std::string_view text, std::size_t limit);

struct OpenedV00 {
  std::string text;  // the plain text when decrypted, else the input
  bool decrypted = false;
  bool looks_plain = false;  // false only for an empty text or one that looks sealed but does not open
};
OpenedV00 decrypt_text_v00(std::string_view text);

struct OpenedV01 {
  std::string text;
  bool decrypted = false;
};
OpenedV01 decrypt_text_v01(std::string_view text);

// The stored form of an in-memory value, for a record's store: the stored text
// when it already holds this value (no new nonce), else the value sealed anew,
// whatever its shape: memory holds plain values, so a text that merely looks
// sealed is sealed too, never written in the clear. Too long a value is
// refused, never emptied.
tl::expected<std::string, SecretError> encrypt_text_unless_unchanged(std::string_view plain,
                                                                     std::string_view stored,
                                                                     std::size_t limit = kSecretTextLimit);

// SHA-256 of the password's bytes followed by the salt's.
PasswordHash hash_password_with_salt(std::string_view password, std::string_view salt);
// "01" + base64 of the sealed "00" + base64(hash): always 118 characters; none when sealing fails.
std::optional<std::string> hash_storage_for(std::string_view password, std::string_view salt);
// The hash inside a valid "01" storage.
std::optional<PasswordHash> decode_hash_storage(std::string_view storage);

// n characters over the alphabet, each from 64 secure random bits modulo its size.
std::string random_text(std::size_t n, std::string_view alphabet);

// Classifies the record's password; a "00" storage that opens is replaced by its plain text.
tl::expected<void, std::string> validate_permanent_password_storage(Config& config);
// Whether a stored storage can serve as the permanent password.
bool permanent_password_storage_ok(std::string_view storage, bool salt_present);

// Characters (Unicode scalar values) of a text; bytes when it is not UTF-8.
std::size_t text_length(std::string_view text);

}  // namespace vumo_common::config
