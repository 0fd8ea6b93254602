/*
 * Decides whether a metadata document may be believed and picks the one artifact that fits this
 * machine. The signature sidecar is parsed first, its key is looked up among the trusted ones, and
 * the signature is checked over the raw metadata bytes. Only then is the metadata parsed, compared
 * with the caller's expectations and searched for a matching artifact. The order matters, because
 * each step relies on what the earlier ones established, and the first failure ends the check.
 */
#include <libvelmoran/updater/metadata.h>

#include <sodium.h>

#include <mutex>

#include <libvelmoran/updater/strict_json.h>
#include <libvelmoran/updater/url.h>

namespace libvelmoran::updater {

namespace {

// The signature sidecar. Nothing vouches for it when it is parsed, so its fields only select a key
// and supply the bytes to be checked.
struct UpdateSignature {
  uint32_t schema_version = 0;
  std::string algorithm;
  std::string key_id;
  std::string signature;
};

// One downloadable build. Platform, arch and format select it; the address, file name, digest and
// size go to the caller after the checks.
struct UpdateArtifact {
  std::string platform;
  std::string arch;
  std::string format;
  std::string url;
  std::string file_name;
  std::string sha256;
  uint64_t size = 0;
};

// The signed document. All fields but published_at are compared or checked after parsing; that one
// is only read.
struct UpdateMetadata {
  uint32_t schema_version = 0;
  std::string app;
  std::string package_id;
  std::string release_id;
  std::string version;
  std::string published_at;
  std::vector<UpdateArtifact> artifacts;
  std::string signature_key_id;
};

}  // namespace
}  // namespace libvelmoran::updater

namespace libvelmoran::ipc {

// Specializations must stand in the namespace of their template and be declared before
// read_document first uses them, which is why the updater namespace is closed above and opened
// again below.
template <>
struct RecordTraits<updater::UpdateSignature> : RecordDefaults {
  using Self = updater::UpdateSignature;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{GLIM_IPC_FIELD(schema_version), GLIM_IPC_FIELD(algorithm),
                                            GLIM_IPC_FIELD(key_id), GLIM_IPC_FIELD(signature)};
};

template <>
struct RecordTraits<updater::UpdateArtifact> : RecordDefaults {
  using Self = updater::UpdateArtifact;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{
      GLIM_IPC_FIELD(platform),  GLIM_IPC_FIELD(arch),   GLIM_IPC_FIELD(format), GLIM_IPC_FIELD(url),
      GLIM_IPC_FIELD(file_name), GLIM_IPC_FIELD(sha256), GLIM_IPC_FIELD(size)};
};

template <>
struct RecordTraits<updater::UpdateMetadata> : RecordDefaults {
  using Self = updater::UpdateMetadata;
  static constexpr bool array_form = true;
  static constexpr auto fields = std::tuple{GLIM_IPC_FIELD(schema_version), GLIM_IPC_FIELD(app),
                                            GLIM_IPC_FIELD(package_id),     GLIM_IPC_FIELD(release_id),
                                            GLIM_IPC_FIELD(version),        GLIM_IPC_FIELD(published_at),
                                            GLIM_IPC_FIELD(artifacts),      GLIM_IPC_FIELD(signature_key_id)};
};

}  // namespace libvelmoran::ipc

namespace libvelmoran::updater {

namespace {

using Verified = tl::expected<VerifiedUpdateArtifact, Error>;

tl::unexpected<Error> fail(const char* message, std::string cause = {}) {
  return tl::unexpected(Error(message, std::move(cause)));
}

// Set up once per process; a failure is kept and given to every later caller.
const std::optional<std::string>& crypto_init_failure() {
  // Initialized once even when several threads arrive together; later calls return the same stored
  // outcome.
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    if (sodium_init() < 0) return "failed to initialize the cryptographic library";
    return std::nullopt;
  }();
  return failure;
}

// Standard base64 with padding, refusing non-canonical padding and trailing bits.
tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Padded base64 comes in groups of four characters, each giving at most three bytes. A 64-byte
  // signature has 88 characters, so 66 bytes are reserved and the string is later cut to 64.
  if (text.size() % 4 != 0) return tl::unexpected(std::string("invalid base64 length"));
  std::string out(text.size() / 4 * 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and can still report
  // success, so the end must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return tl::unexpected(std::string("invalid base64 symbol or padding"));
  }
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  // The computed length includes the terminating null, which the last step cuts off: 64 bytes need
  // 89 characters here and leave 88.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Only a plain name passes: with no separator allowed and "." and ".." refused, it cannot lead out
// of the folder it is joined to.
bool valid_update_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Verified verify_update_metadata(std::string_view metadata, std::string_view signature_document,
                                const UpdateExpectations& expect) {
  auto signature = strict_json::read_document<UpdateSignature>(signature_document, "struct UpdateSignature");
  if (!signature) return fail("invalid update signature JSON", signature.error());
  if (signature->schema_version != 1) return fail("unsupported update signature schema version");
  if (signature->algorithm != "ed25519") return fail("unsupported update signature algorithm");
  auto raw = decode_base64(signature->signature);
  if (!raw) return fail("invalid update signature base64", raw.error());
  // Encoding the decoded bytes again and comparing leaves exactly one accepted spelling for each
  // signature.
  if (raw->size() != crypto_sign_BYTES || encode_base64(*raw) != signature->signature)
    return fail("invalid update signature length or encoding");
  // The last byte is the top of the little-endian scalar in an Ed25519 signature. That scalar is
  // below 2^253, so the three highest bits must be zero: 31 can pass, 32 cannot.
  if (static_cast<unsigned char>(raw->back()) >= 32) return fail("invalid update signature bytes");

  const TrustedUpdateKey* key = nullptr;
  if (expect.trusted_keys) {
    for (const auto& k : *expect.trusted_keys) {
      // Both the id and the algorithm must match, and the first such entry wins. A null or empty
      // table leaves no key, and the document is refused.
      if (k.key_id == signature->key_id && k.algorithm == signature->algorithm) {
        key = &k;
        break;
      }
    }
  }
  if (!key) return fail("unsupported update signature key");
  if (const auto& failure = crypto_init_failure()) return tl::unexpected(Error(*failure));

  std::string message;
  message.reserve(kUpdateSigningContext.size() + metadata.size());
  // The signature covers the fixed context followed by the metadata exactly as received. Changing
  // even white space in the document breaks it, and so does a signature made over the bare
  // metadata without the context.
  message.append(kUpdateSigningContext).append(metadata);
  // The size is tested first because the verify call reads a fixed number of key bytes whatever
  // the string holds.
  if (key->public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(key->public_key.data())) != 0) {
    return fail("invalid update metadata signature");
  }
  message = std::string();

  // Only bytes whose signature holds are parsed.
  auto meta = strict_json::read_document<UpdateMetadata>(metadata, "struct UpdateMetadata");
  if (!meta) return fail("invalid update metadata JSON", meta.error());
  if (meta->schema_version != 1) return fail("unsupported update metadata schema version");
  // The sidecar itself is not signed, so the key id it names must also appear inside the signed
  // document.
  if (meta->signature_key_id != signature->key_id) return fail("update metadata signature key id mismatch");
  if (meta->app != "velmoran") return fail("update metadata app mismatch");
  if (meta->package_id != expect.allowed_package_id) return fail("update metadata package id is not allowed");
  if (meta->version != expect.expected_version) return fail("update metadata version mismatch");
  if (meta->release_id != expect.expected_release_id) return fail("update metadata release id mismatch");
  if (meta->artifacts.empty()) return fail("matching update artifact not found");
  // Every entry is checked, not just the one for this machine, so a single bad name refuses the
  // whole document.
  for (const auto& artifact : meta->artifacts) {
    if (!valid_update_file_name(artifact.file_name)) return fail("invalid update artifact file name");
  }

  const UpdateArtifact* selected = nullptr;
  for (const auto& artifact : meta->artifacts) {
    if (artifact.platform != expect.platform || artifact.arch != expect.arch ||
        artifact.format != expect.format)
      continue;
    // Two entries for the same platform, arch and format are an error; taking the first would make
    // the choice depend on their order.
    if (selected) return fail("multiple matching update artifacts found");
    selected = &artifact;
  }
  if (!selected) return fail("matching update artifact not found");
  if (!valid_update_file_name(selected->file_name)) return fail("invalid update artifact file name");
  // Upper-case digits pass here and are handed on unchanged; the later file check lowers them
  // before comparing.
  if (selected->sha256.size() != 64) return fail("invalid update artifact sha256");
  for (char c : selected->sha256)
    if (!is_hex_digit(c)) return fail("invalid update artifact sha256");

  auto url = parse_url(selected->url);
  if (!url) return fail("invalid update artifact URL", url.error());
  if (url->query || url->fragment) return fail("update artifact URL must not contain query or fragment");
  if (expect.release_prefix) {
    // The raw text is compared, not the parsed address, so another spelling of the same location
    // is refused too. Without a prefix, only the general rules below apply: HTTPS, a host and no
    // credentials.
    if (selected->url != *expect.release_prefix + selected->file_name)
      return fail("update artifact URL is outside expected release prefix");
  } else if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
             !url->password.empty()) {
    return fail("signed update artifact URL must be an HTTPS URL without credentials");
  }
  // In "/a/b/x.dmg" the last slash is at 4, so the text from 5 on, "x.dmg", must equal the file
  // name.
  const size_t slash = url->path.rfind('/');
  if (url->path.empty() || url->path.front() != '/' || slash == std::string::npos)
    return fail("update artifact URL has no basename");
  if (url->path.substr(slash + 1) != selected->file_name)
    return fail("update artifact URL basename mismatch");

  // The values are copied out because selected points into meta, which ends with this call.
  return VerifiedUpdateArtifact{meta->version, selected->url, selected->file_name, selected->sha256,
                                selected->size};
}

}  // namespace libvelmoran::updater
