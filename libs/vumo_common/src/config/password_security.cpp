/*
 * Seals texts with a key drawn from the machine, opens them again, and builds and checks the
 * hashed form of a password. Both stored forms pass through machine_key_crypt: "00" and the base64
 * of a sealed text, or "01" and the base64 of a sealed inner text, itself "00" and the base64 of a
 * SHA-256 hash. When sealing fails the caller gets an error or nothing, not the plain text. The
 * opening functions instead hand back their input with flags, which callers must check before
 * using the text.
 */
#include <vumo_common/config/password_security.h>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include <vumo_common/config/identity.h>
#include <vumo_common/log.h>
#include <vumo_common/machine_uid.h>
#include <vumo_common/utf8.h>

namespace vumo_common::config {
namespace {

constexpr std::string_view kSecurityTarget = "vumo_common::password_security";
constexpr std::string_view kPasswordTarget = "vumo_common::config::permanent_password";
constexpr uint8_t kSealVersion = 0x01;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;  // 24
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;      // 16
constexpr std::size_t kHeaderSize = 1 + kNonceSize;

// The static runs sodium_init once, even with several first callers at the same time. Only a
// negative result is a failure; the library also answers 1 when it was already set up.
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) std::abort();
}

// Wiped when it goes out of scope.
struct MachineKey {
  std::array<uint8_t, crypto_secretbox_KEYBYTES> bytes{};
  // Shorter material leaves the remaining key bytes zero and longer material is cut, so of 36
  // bytes only the first 32 count. Changing this would make texts sealed earlier unreadable.
  explicit MachineKey(std::span<const uint8_t> material) {
    std::copy_n(material.begin(), std::min(material.size(), bytes.size()), bytes.begin());
  }
  ~MachineKey() { sodium_memzero(bytes.data(), bytes.size()); }
  MachineKey(const MachineKey&) = delete;
  MachineKey& operator=(const MachineKey&) = delete;
};

// The machine identifier, or, while it cannot be read, the identity's public key.
Bytes key_material() {
  if (auto uid = machine_uid()) return Bytes(uid->begin(), uid->end());
  VLOG_ERROR("vumo_common", "Failed to get machine uid: {}", "the machine identifier is not available");
  return config_get_key_pair().second;
}

std::optional<Bytes> open_box(std::span<const uint8_t> box, const uint8_t* nonce, const MachineKey& key) {
  // Without this check the subtraction below would wrap round to a huge size.
  if (box.size() < kMacSize) return std::nullopt;
  Bytes plain(box.size() - kMacSize);
  // The box carries an authentication tag, so a wrong key or one changed byte fails the whole
  // opening and no partial text gets out.
  if (crypto_secretbox_open_easy(plain.data(), box.data(), box.size(), nonce, key.bytes.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

// The current layout (version, nonce, box), then the old one (box under a zero nonce).
std::optional<Bytes> open_with(std::span<const uint8_t> data, const MachineKey& key) {
  // The shortest text in the current layout has 1 + 24 + 16 = 41 bytes. An old box can begin with
  // the version byte by chance, so a failed opening here goes on to the old layout.
  if (data.size() >= kHeaderSize + kMacSize && data[0] == kSealVersion) {
    if (auto plain = open_box(data.subspan(kHeaderSize), data.data() + 1, key)) return plain;
  }
  static const std::array<uint8_t, kNonceSize> zero_nonce{};
  return open_box(data, zero_nonce.data(), key);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The rest after a two-character prefix, decoded; none when it is not base64.
std::optional<Bytes> decoded_rest(std::string_view text) {
  // The text must have at least two characters, or substr throws; callers make sure of it by
  // testing the prefix first.
  return base64_decode(text.substr(2));
}

std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> seal_text(std::string_view text) {
  auto sealed = machine_key_crypt(as_bytes(text), true);
  if (!sealed) return std::nullopt;
  return "00" + base64_encode(*sealed);
}

}  // namespace

std::string SecretError::message() const {
  const std::string subject = field.empty() ? "the value" : field;
  switch (kind) {
    case Kind::TooLong:
      return subject + " is longer than " + std::to_string(limit) + " characters";
    case Kind::SealFailed:
      return subject + " could not be sealed with the machine key";
  }
  return subject + " could not be stored";
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  // The library's length counts the terminating NUL: 32 bytes need 44 characters and one more.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  // libsodium's decoder takes some bytes above 0x7F for alphabet characters.
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) return std::nullopt;
  // Four characters give at most three bytes, and the extra three leave room for an incomplete
  // last group.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character it cannot use and reports the
  // place, so the comparison with the text's end is what refuses leftovers.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<Bytes> machine_key_crypt(std::span<const uint8_t> data, bool encrypt) {
  ensure_sodium();
  const Bytes material = key_material();
  const MachineKey key(material);
  if (encrypt) {
    // A text of 5 bytes becomes 1 + 24 + 16 + 5 = 46. The nonce is drawn anew for each call and
    // stored in the clear, so sealing the same text twice gives different results.
    Bytes out(kHeaderSize + kMacSize + data.size());
    out[0] = kSealVersion;
    randombytes_buf(out.data() + 1, kNonceSize);
    crypto_secretbox_easy(out.data() + kHeaderSize, data.data(), data.size(), out.data() + 1,
                          key.bytes.data());
    return out;
  }
  if (auto plain = open_with(data, key)) return plain;
  // A text sealed while the machine identifier was unreadable opens with the public key.
  const std::optional<KeyPair> pair = detail::key_pair_from_cache_or_file();
  // When the pair's public key was already the material, it has just failed and a second try could
  // not end differently.
  if (!pair || pair->second == material) return std::nullopt;
  const MachineKey fallback(pair->second);
  return open_with(data, fallback);
}

// Text that is not valid UTF-8 is measured in bytes, so the limit applies to it too.
std::size_t text_length(std::string_view text) {
  return is_valid_utf8(text) ? utf8_length(text) : text.size();
}

tl::expected<std::string, SecretError> encrypt_text_v00(std::string_view text, std::size_t limit) {
  // A text that already has the sealed shape is returned as it is, before the limit is applied,
  // because the limit is meant for the plain text. The smallest box is the 16-byte tag alone.
  if (text.size() >= 3 && starts_with(text, "00")) {
    if (auto rest = decoded_rest(text); rest && rest->size() >= kMacSize) {
      VLOG_ERROR(kSecurityTarget, "Duplicate encryption!");
      return std::string(text);
    }
  }
  if (text_length(text) > limit) return tl::unexpected(SecretError{SecretError::Kind::TooLong, limit, {}});
  if (text.empty()) return std::string();
  if (auto sealed = seal_text(text)) return std::move(*sealed);
  return tl::unexpected(SecretError{SecretError::Kind::SealFailed, limit, {}});
}

OpenedV00 decrypt_text_v00(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() < 3) return {std::string(text), false, true};
  if (!starts_with(text, "00")) return {std::string(text), false, true};
  const std::optional<Bytes> rest = decoded_rest(text);
  if (rest) {
    if (auto plain = machine_key_crypt(*rest, false)) return {utf8_lossy(as_text(*plain)), true, false};
  }
  // Tells a sealed text that would not open from a plain one that merely starts with "00". For
  // example, "00abcd" decodes to 3 bytes, fewer than the 16 of a tag, and so counts as plain.
  const bool looks_sealed = rest && rest->size() >= kMacSize;
  return {std::string(text), false, !looks_sealed};
}

// Unlike the "00" form, a failure here does not say whether the text looked sealed; the input
// comes back with the flag false.
OpenedV01 decrypt_text_v01(std::string_view text) {
  if (text.size() >= 3 && starts_with(text, "01")) {
    if (auto rest = decoded_rest(text)) {
      if (auto plain = machine_key_crypt(*rest, false)) return {utf8_lossy(as_text(*plain)), true};
    }
  }
  return {std::string(text), false};
}

tl::expected<std::string, SecretError> encrypt_text_unless_unchanged(std::string_view plain,
                                                                     std::string_view stored,
                                                                     std::size_t limit) {
  const OpenedV00 opened = decrypt_text_v00(stored);
  // Keeping the old ciphertext matters because a new seal would differ even for the same text.
  // This comes before the limit check, so an unchanged text is kept whatever its length.
  if (opened.decrypted && opened.text == plain) return std::string(stored);
  if (plain.empty()) return std::string();
  if (text_length(plain) > limit) return tl::unexpected(SecretError{SecretError::Kind::TooLong, limit, {}});
  if (auto sealed = seal_text(plain)) return std::move(*sealed);
  return tl::unexpected(SecretError{SecretError::Kind::SealFailed, limit, {}});
}

// The password goes in before the salt; the order is part of every stored hash, and changing it
// would make them stop matching.
PasswordHash hash_password_with_salt(std::string_view password, std::string_view salt) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, as_bytes(password).data(), password.size());
  crypto_hash_sha256_update(&state, as_bytes(salt).data(), salt.size());
  PasswordHash hash;
  crypto_hash_sha256_final(&state, hash.data());
  return hash;
}

std::optional<std::string> hash_storage_for(std::string_view password, std::string_view salt) {
  const PasswordHash hash = hash_password_with_salt(password, salt);
  // The 32-byte hash gives 2 + 44 = 46 characters. Sealing adds 41 bytes to make 87, which is 116
  // in base64, so the storage has 118 characters.
  std::string inner = "00" + base64_encode(hash);
  auto sealed = machine_key_crypt(as_bytes(inner), true);
  // Wiped before the result is checked, so both ways out leave it cleared.
  sodium_memzero(inner.data(), inner.size());
  if (!sealed) return std::nullopt;
  return "01" + base64_encode(*sealed);
}

// Both layers must open and the hash must have exactly 32 bytes; otherwise there is no result, so
// a caller can use this as the test for the hashed form.
std::optional<PasswordHash> decode_hash_storage(std::string_view storage) {
  if (storage.size() < 2 || !starts_with(storage, "01")) return std::nullopt;
  const OpenedV01 opened = decrypt_text_v01(storage);
  if (!opened.decrypted || opened.text.size() < 2 || !starts_with(opened.text, "00")) return std::nullopt;
  const std::optional<Bytes> hash = decoded_rest(opened.text);
  if (!hash || hash->size() != PasswordHash().size()) return std::nullopt;
  PasswordHash out;
  std::copy(hash->begin(), hash->end(), out.begin());
  return out;
}

// The alphabet must not be empty, since its size is the divisor below.
std::string random_text(std::size_t n, std::string_view alphabet) {
  ensure_sodium();
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t value;
    randombytes_buf(&value, sizeof value);
    out += alphabet[value % alphabet.size()];
  }
  return out;
}

// A sealed "00" password is replaced in the record by its plain text, while an "01" one is only
// checked and stays sealed. Text that does not open as "01" is accepted as plain.
tl::expected<void, std::string> validate_permanent_password_storage(Config& config) {
  const std::string& password = config.password;
  if (password.size() <= 1) return {};
  if (starts_with(password, "00")) {
    OpenedV00 opened = decrypt_text_v00(password);
    if (opened.decrypted) {
      config.password = std::move(opened.text);
      return {};
    }
    if (opened.looks_plain) return {};
    return tl::unexpected(std::string("Invalid permanent password encrypted hash storage"));
  }
  const OpenedV01 opened = decrypt_text_v01(password);
  if (!opened.decrypted) return {};
  // The salt went into the hash, so without it no password could be compared with the storage.
  if (config.salt.empty())
    return tl::unexpected(std::string("Permanent password hash storage requires a non-empty salt"));
  if (opened.text.size() >= 2 && starts_with(opened.text, "00")) {
    if (auto hash = decoded_rest(opened.text); hash && hash->size() == PasswordHash().size()) return {};
  }
  return tl::unexpected(std::string("Invalid permanent password encrypted hash storage"));
}

// The hashed form needs a salt, but a plain or opened "00" password is accepted without one.
bool permanent_password_storage_ok(std::string_view storage, bool salt_present) {
  if (storage.empty()) return false;
  if (decode_hash_storage(storage)) return salt_present;
  // The hash decoding above has failed by now, so a text that still opens holds something other
  // than a hash.
  if (starts_with(storage, "01") && decrypt_text_v01(storage).decrypted) {
    VLOG_ERROR(kPasswordTarget, "Permanent password storage looks current but cannot be decoded as a hash");
    return false;
  }
  if (storage.size() >= 2 && starts_with(storage, "00")) {
    const OpenedV00 opened = decrypt_text_v00(storage);
    if (!opened.decrypted && !opened.looks_plain) {
      VLOG_ERROR(kPasswordTarget, "Permanent password storage looks encrypted but cannot be decrypted");
      return false;
    }
  }
  return true;
}

}  // namespace vumo_common::config
