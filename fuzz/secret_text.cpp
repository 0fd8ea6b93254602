// Reading stored secret texts from arbitrary bytes (they come from files and
// synchronised records): never a crash, strict base64 decodes only what it
// encodes back, and a text that opens seals and opens again to the same.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <test_store.h>
#include <vumo_common/config/password_security.h>

namespace {

using namespace vumo_common::config;

void set_up_once() {
  static const bool done = [] {
    // Opening may fall back to the identity file's key: keep it away from a real home.
    const auto home = std::filesystem::temp_directory_path() / "glim-fuzz-secret-text";
    ::setenv("HOME", home.c_str(), 1);
    vumo_common::testing::use_test_store();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up_once();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto decoded = base64_decode(text); decoded && base64_encode(*decoded) != text) std::abort();

  const OpenedV00 opened = decrypt_text_v00(text);
  if (opened.decrypted) {
    const auto sealed = encrypt_text_unless_unchanged(opened.text, text, SIZE_MAX);
    if (!sealed || *sealed != text) std::abort();  // unchanged: the stored text is kept
  }
  (void)decrypt_text_v01(text);
  (void)decode_hash_storage(text);
  (void)permanent_password_storage_ok(text, true);
  Config config;
  config.password = std::string(text);
  config.salt = "salt";
  if (validate_permanent_password_storage(config) && opened.decrypted && config.password != opened.text) {
    std::abort();
  }
  return 0;
}
