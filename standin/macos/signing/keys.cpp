/*
 * Makes Ed25519 key pairs from fixed texts and signs, verifies and base64-encodes with libsodium.
 * The two document builders sign the raw bytes first and then encode the signature as text for
 * JSON. Functions that may be the first to use the library initialise it themselves and abort if
 * that fails; repeated initialisation does no harm.
 */
#include "macos_signing/keys.h"

#include <sodium.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace macos_signing {

KeyPair KeyPair::FromSeedText(std::string_view seed_text) {
  if (sodium_init() < 0) std::abort();
  // The seed is 32 bytes: a shorter text is filled up with zeros, as the release key's 29
  // characters are with three, and a longer one is cut.
  unsigned char seed[crypto_sign_SEEDBYTES] = {};
  for (size_t i = 0; i < seed_text.size() && i < sizeof seed; ++i)
    seed[i] = static_cast<unsigned char>(seed_text[i]);
  KeyPair k;
  k.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  k.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(k.public_key.data()),
                           reinterpret_cast<unsigned char*>(k.secret_key.data()), seed);
  return k;
}

// Needs the full 64-byte secret key, since the library reads it through a bare pointer.
std::string KeyPair::Sign(std::string_view message) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret_key.data()));
  return signature;
}

KeyPair ReleaseTestKey() {
  return KeyPair::FromSeedText("glimmerstead-test-release-key");
}
KeyPair AnchorTestKey() {
  return KeyPair::FromSeedText("glimmerstead-test-anchor-key");
}
KeyPair StrangerKey() {
  return KeyPair::FromSeedText("glimmerstead-test-other-key");
}

std::string Base64(std::string_view bytes) {
  if (sodium_init() < 0) std::abort();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The computed length includes a closing NUL: three bytes need 5, and the text keeps 4.
  out.resize(out.size() - 1);
  return out;
}

std::string DecodeBase64(std::string_view text) {
  if (sodium_init() < 0) std::abort();
  // Decoded bytes never outnumber the characters, so the text's size is enough room.
  std::string out(text.size(), '\0');
  size_t len = 0;
  // With no characters to ignore and no end pointer, a space or trailing rest makes the whole text
  // fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

bool Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (sodium_init() < 0) std::abort();
  // The lengths are checked first because the library reads a fixed 32 and 64 bytes from these
  // pointers.
  return public_key.size() == crypto_sign_PUBLICKEYBYTES && signature.size() == crypto_sign_BYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

std::string SignEnvelope(std::string_view payload, const KeyPair& key) {
  nlohmann::ordered_json envelope;
  envelope["payload"] = Base64(payload);
  envelope["signature"] = Base64(key.Sign(payload));
  return envelope.dump();
}

std::string SignUpdateMetadata(std::string_view context, std::string_view document, const KeyPair& key,
                               std::string_view key_id) {
  nlohmann::ordered_json signature;
  signature["schema_version"] = 1;
  signature["algorithm"] = "ed25519";
  signature["key_id"] = key_id;
  // Context and document are joined with nothing between them, so a verifier must build the same
  // bytes.
  signature["signature"] = Base64(key.Sign(std::string(context) + std::string(document)));
  return signature.dump();
}

}  // namespace macos_signing
