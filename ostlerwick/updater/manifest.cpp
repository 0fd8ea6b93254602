/*
 * Fetches a product's release document over HTTPS and decides whether it describes an acceptable
 * update. Check builds the feed address, collects the body in a DocumentSink and hands it to
 * Verify, which unwraps the envelope and reads the payload as a manifest only after its signature
 * has matched. PeekManifest takes the same decoding path without the signature and rule checks, so
 * its fields are unproven. The text helpers refuse by returning false, and their callers turn that
 * into an error message.
 */
#include "manifest.h"

#include <sodium.h>

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "builtin.h"
#include "http.h"

namespace ostlerwick::updater {

namespace {

using nlohmann::json;

// Seconds by which a manifest may be issued ahead of the local clock: with now at 1000, an Issued
// of 1300 passes and 1301 is refused.
constexpr int64_t kClockSkew = 300;
// Thirty days in seconds, the widest gap allowed between Issued and Expires.
constexpr int64_t kLongestValidity = 2592000;
// One GiB; a package of exactly this size is still accepted.
constexpr int64_t kLargestPackage = 1073741824;

// Standard base64 with padding, and nothing else: no white space, no
// non-canonical trailing bits.
bool DecodeBase64(std::string_view text, std::string& out) {
  // libsodium has to be initialised before use. A repeated call returns 1, so only a negative
  // answer is a failure.
  if (sodium_init() < 0) return false;
  if (text.size() % 4 != 0) return false;
  // Room for the longest result: "QUI=" gets 3 bytes here, decodes to the 2 bytes "AB" and is cut
  // to that length below.
  out.assign(text.size() / 4 * 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Because end is passed, the decoder may stop early at a foreign character and still report
  // success; comparing end with the end of the text catches that.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(len);
  std::string again(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(again.data(), again.size(), reinterpret_cast<const unsigned char*>(out.data()), len,
                    sodium_base64_VARIANT_ORIGINAL);
  // The length macro counts a terminating zero, which must go before the comparison: 2 bytes give
  // 5, of which 4 are text.
  again.resize(again.size() - 1);
  return again == text;
}

bool TakeText(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The parser stores numbers without a minus sign as unsigned and negative ones as signed, hence
// two branches. Values above INT64_MAX are refused instead of wrapping to negative, and 1.0 is
// refused because it is held as floating point.
bool TakeInteger(const json& value, int64_t& out) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return true;
  }
  return false;
}

// Decodes the first JSON value of `text`; with `strict` every member must be a
// manifest key with a value of its type.
bool DecodeManifest(std::string_view text, bool strict, Manifest& m) {
  json doc;
  try {
    std::istringstream in{std::string(text)};
    in >> doc;
  } catch (const json::exception&) {
    return false;
  }
  if (!doc.is_object()) return false;
  for (const auto& [key, value] : doc.items()) {
    bool ok = true;
    if (key == "product")
      ok = TakeText(value, m.Product);
    else if (key == "platform")
      ok = TakeText(value, m.Platform);
    else if (key == "architecture")
      ok = TakeText(value, m.Architecture);
    else if (key == "version")
      ok = TakeText(value, m.Version);
    else if (key == "build")
      ok = TakeInteger(value, m.Build);
    else if (key == "issued")
      ok = TakeInteger(value, m.Issued);
    else if (key == "expires")
      ok = TakeInteger(value, m.Expires);
    else if (key == "url")
      ok = TakeText(value, m.URL);
    else if (key == "sha256")
      ok = TakeText(value, m.SHA256);
    else if (key == "size")
      ok = TakeInteger(value, m.Size);
    else
      ok = false;
    // Without strict, an unknown key is skipped and a wrongly typed value leaves its field at the
    // default. A missing key fails in neither mode; the field keeps its default, such as a Size of
    // 0, which Verify refuses.
    if (!ok && strict) return false;
  }
  return true;
}

bool DecodeEnvelope(std::string_view document, Envelope& e) {
  // Parses without exceptions and takes the whole text, so unlike the stream read in
  // DecodeManifest it fails when more data follows the object. Unknown keys are ignored; a missing
  // signature stays empty and fails the length test in Verify.
  json doc = json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "payload" && !TakeText(value, e.Payload)) return false;
    if (key == "signature" && !TakeText(value, e.Signature)) return false;
  }
  return true;
}

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool VersionText(std::string_view v) {
  size_t a = v.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = v.find('.', a + 1);
  if (b == std::string_view::npos) return false;
  return Digits(v.substr(0, a)) && Digits(v.substr(a + 1, b - a - 1)) && Digits(v.substr(b + 1));
}

// Lower-case hex only; the same digest in capitals is refused.
bool Sha256Text(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool ArtifactNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The origin has to end right after the host: a trailing slash would stay in the result, and no
// authority in LocationPath could equal it.
std::string_view HostOf(std::string_view origin) {
  size_t scheme = origin.find("://");
  return scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
}

// The package location: https, the release host exactly (no port), no user,
// query or fragment, and a plain path under /updates/artifacts/. Returns the
// path, or nothing when the location is refused.
bool LocationPath(std::string_view url, std::string& path) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Finding "//" here also guarantees that colon + 3 lies within the text, which substr needs
  // below.
  if (scheme != "https" || url.substr(colon + 1, 2) != "//") return false;
  if (url.find_first_of("?#%\\") != std::string_view::npos) return false;
  std::string_view rest = url.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.find('@') != std::string_view::npos) return false;
  if (authority != HostOf(builtin::release_origin())) return false;
  if (slash == std::string_view::npos) return false;
  path = std::string(rest.substr(slash));
  constexpr std::string_view kPrefix = "/updates/artifacts/";
  if (path.substr(0, kPrefix.size()) != kPrefix || path.size() == kPrefix.size()) return false;
  // A slash is not an allowed character, so the file sits directly in the folder:
  // /updates/artifacts/a.zip passes, /updates/artifacts/x/a.zip does not.
  for (char c : std::string_view(path).substr(kPrefix.size())) {
    if (!ArtifactNameChar(c)) return false;
  }
  return true;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool ValidProduct(std::string_view product) {
  return product == "host" || product == "technician";
}

std::string PublicKey() {
  std::string_view text = builtin::public_key_text();
  // DecodeBase64 accepts no white space, so a line end around the key text is cut off first.
  const auto space = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(space);
  size_t last = text.find_last_not_of(space);
  std::string key;
  if (first == std::string_view::npos || !DecodeBase64(text.substr(first, last - first + 1), key) ||
      key.size() != crypto_sign_PUBLICKEYBYTES) {
    return {};
  }
  return key;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Expected<Manifest> PeekManifest(std::string_view document) {
  Envelope e;
  std::string payload;
  Manifest m;
  if (!DecodeEnvelope(document, e) || !DecodeBase64(e.Payload, payload) ||
      !DecodeManifest(payload, false, m)) {
    return Fail("invalid update metadata");
  }
  return m;
}

Expected<Manifest> Verify(std::string_view document, std::string_view key, std::string_view product,
                          std::string_view platform, std::string_view architecture, int64_t current_build,
                          int64_t now) {
  Envelope e;
  if (document.size() > kMaxDocumentBytes || !DecodeEnvelope(document, e))
    return Fail("invalid update metadata");
  std::string payload;
  if (!DecodeBase64(e.Payload, payload)) return Fail("invalid update payload");
  std::string signature;
  // Both lengths are tested before the call because it takes bare pointers and reads a fixed
  // number of bytes from each. An empty key from PublicKey stops here too.
  if (!DecodeBase64(e.Signature, signature) || signature.size() != crypto_sign_BYTES ||
      key.size() != crypto_sign_PUBLICKEYBYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                                  reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return Fail("update signature verification failed");
  }
  Manifest m;
  if (!DecodeManifest(payload, true, m)) return Fail("invalid signed update metadata");
  if (!ValidProduct(product)) return Fail("invalid product");
  if (m.Product != product || m.Platform != platform || m.Architecture != architecture ||
      m.Build <= current_build || !VersionText(m.Version)) {
    return Fail("update is not a newer compatible release");
  }
  using Wide = __int128;
  // The manifest's times may lie near the int64_t limits, so the sum and the difference are
  // computed in 128 bits. The skew applies to the start only: at now == Expires the manifest has
  // already expired.
  if (Wide(now) + kClockSkew < m.Issued || now >= m.Expires || m.Issued >= m.Expires ||
      Wide(m.Expires) - m.Issued > kLongestValidity) {
    return Fail("update metadata expired or invalid");
  }
  std::string path;
  if (!LocationPath(m.URL, path)) return Fail("invalid update download location");
  // One comparison covers both ends: a Size of 0 wraps to the largest uint64_t and a negative one
  // becomes huge, so only 1 to kLargestPackage passes.
  if (!EndsWith(path, ".zip") || static_cast<uint64_t>(m.Size) - 1 > uint64_t(kLargestPackage) - 1 ||
      !Sha256Text(m.SHA256)) {
    return Fail("invalid update package");
  }
  return m;
}

namespace {

class DocumentSink : public http::Sink {
 public:
  bool OnStatus(long status) override { return status == 200; }
  bool OnBody(std::string_view bytes) override {
    // Keeps at most one byte over the limit. That extra byte lets Verify see that the document was
    // too long, where a body cut at the limit would look complete. The subtraction cannot wrap, as
    // body never grows beyond kMaxDocumentBytes + 1.
    const size_t room = kMaxDocumentBytes + 1 - body.size();
    body.append(bytes.substr(0, room));
    return body.size() <= kMaxDocumentBytes;
  }
  std::string body;
};

}  // namespace

Expected<Release> Check(std::string_view product) {
  if (!ValidProduct(product)) return Fail("invalid product");
  // For "host" the path becomes /updates/host-darwin-arm64-service.json; "technician" gets no
  // suffix. The product was checked first because it becomes part of the address.
  const std::string url = std::string(builtin::release_origin()) + "/updates/" + std::string(product) + "-" +
                          std::string(kPlatform) + "-" + std::string(kArchitecture) +
                          (product == "host" ? "-service" : "") + ".json";
  DocumentSink sink;
  http::Outcome got = http::Get(url, std::chrono::seconds(15), sink);
  if (!got.request_error.empty()) return Fail("could not securely check for updates");
  // A missing document counts as no release, not as an error.
  if (got.status == 404) return Release{};
  if (got.status != 200) return Fail("update service unavailable");
  if (!got.body_error.empty()) return Fail(got.body_error);
  // Verified against build 0, so that a valid release that is not newer than this program ends
  // below as an empty Release instead of an error.
  auto manifest = Verify(sink.body, PublicKey(), product, kPlatform, kArchitecture, 0, Now());
  if (!manifest) return tl::unexpected(manifest.error());
  if (manifest->Build <= builtin::current_build()) return Release{};
  return Release{*manifest, sink.body};
}

}  // namespace ostlerwick::updater
