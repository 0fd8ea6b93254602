// Release feed documents as they come off the network: whatever the bytes, the
// reader must not crash, and without a good signature nothing past the signature
// check may be reached: no manifest rule may speak before the signature has.
#include <cstdlib>
#include <string>
#include <string_view>

#include <macos_signing/keys.h>

#include "manifest.h"

using namespace ostlerwick::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No document anywhere is signed with this key.
  static const std::string key =
      macos_signing::KeyPair::FromSeedText("envelope fuzzing, never signs").public_key;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const std::string product = size > 0 && (data[0] & 1) ? "host" : "technician";

  auto verified = Verify(document, key, product, kPlatform, kArchitecture, 0, 1'800'000'000);
  // A signature made by a key the fuzzer does not hold cannot verify.
  if (verified) std::abort();
  const std::string& error = verified.error();
  if (error != "invalid update metadata" && error != "invalid update payload" &&
      error != "update signature verification failed") {
    std::abort();
  }
  if (size > kMaxDocumentBytes && error != "invalid update metadata") std::abort();

  // The clean-up's lenient reader on the same bytes: no crash is all it owes.
  (void)PeekManifest(document);
  return 0;
}
