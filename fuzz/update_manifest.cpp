// Manifests behind a good signature: the input is the payload, signed here with
// the test release key, so the fuzzer reaches every rule of the manifest. A
// manifest that passes must hold to all of them, and the clean-up's lenient
// reader must read the same fields from it.
#include <cstdlib>
#include <string>
#include <string_view>

#include <macos_signing/keys.h>

#include "builtin.h"
#include "manifest.h"

using namespace ostlerwick::updater;

namespace {

constexpr int64_t kNow = 1'800'000'000;

bool LowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void CheckAccepted(const Manifest& m, std::string_view product, std::string_view document) {
  const std::string prefix = std::string(builtin::release_origin()) + "/updates/artifacts/";
  const std::string_view url = m.URL;
  const bool ok = m.Product == product && m.Platform == kPlatform && m.Architecture == kArchitecture &&
                  m.Build > 0 && m.Issued <= kNow + 300 && kNow < m.Expires && m.Issued < m.Expires &&
                  m.Expires - m.Issued <= 2592000 && m.Size >= 1 && m.Size <= 1073741824 &&
                  LowerHex64(m.SHA256) && url.substr(0, prefix.size()) == prefix &&
                  url.size() > prefix.size() + 4 && url.substr(url.size() - 4) == ".zip" &&
                  url.find_first_of("?#%@\\") == std::string_view::npos &&
                  url.find('/', prefix.size()) == std::string_view::npos;
  if (!ok) std::abort();

  auto peeked = PeekManifest(document);
  if (!peeked || peeked->Product != m.Product || peeked->Version != m.Version || peeked->Build != m.Build ||
      peeked->Issued != m.Issued || peeked->Expires != m.Expires || peeked->URL != m.URL ||
      peeked->SHA256 != m.SHA256 || peeked->Size != m.Size) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const macos_signing::KeyPair key = macos_signing::ReleaseTestKey();
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  // A payload that ends in a line feed is read for the other product.
  const std::string product = size > 0 && data[size - 1] == '\n' ? "host" : "technician";
  const std::string document = macos_signing::SignEnvelope(payload, key);

  auto verified = Verify(document, key.public_key, product, kPlatform, kArchitecture, 0, kNow);
  if (verified) {
    CheckAccepted(*verified, product, document);
    return 0;
  }
  const std::string& error = verified.error();
  if (document.size() > kMaxDocumentBytes) {
    if (error != "invalid update metadata") std::abort();
    return 0;
  }
  // The envelope is well formed and signed: only the manifest's own rules may refuse it.
  if (error != "invalid signed update metadata" && error != "update is not a newer compatible release" &&
      error != "update metadata expired or invalid" && error != "invalid update download location" &&
      error != "invalid update package") {
    std::abort();
  }
  return 0;
}
