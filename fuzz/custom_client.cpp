// The custom-client settings file a branded build carries: base64 of a signed
// JSON object. Each input is either the file as it stands or, when the first
// byte is odd, a message signed here with a key the reader is given, so the
// settings behind the signature are read. No input may crash the reader.
#include <sodium.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <libvelmoran/common/custom_client.h>

namespace {

struct Key {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string public_base64;
};

std::string base64(const unsigned char* bytes, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

Key make_key() {
  if (sodium_init() < 0) std::abort();
  Key key;
  unsigned char seed[crypto_sign_SEEDBYTES] = {'c', 'u', 's', 't', 'o', 'm'};
  crypto_sign_seed_keypair(key.public_key, key.secret_key, seed);
  key.public_base64 = base64(key.public_key, sizeof key.public_key);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key key = make_key();
  if (size < 1) return 0;
  const auto* message = reinterpret_cast<const unsigned char*>(data + 1);
  if (data[0] & 1) {
    std::vector<unsigned char> signed_message(crypto_sign_BYTES + size - 1);
    unsigned long long length = 0;
    crypto_sign(signed_message.data(), &length, message, size - 1, key.secret_key);
    libvelmoran::common::read_custom_client(base64(signed_message.data(), length), key.public_base64);
  } else {
    libvelmoran::common::read_custom_client(
        std::string_view(reinterpret_cast<const char*>(message), size - 1), key.public_base64);
  }
  return 0;
}
