// Each rule of the signed metadata as a table of documents: the signature is
// checked over the exact bytes before anything is read from them, and the first
// failing rule names itself.
#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/metadata.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <macos_signing/keys.h>
#include <nlohmann/json.hpp>

namespace {

using namespace libvelmoran::updater;
using nlohmann::ordered_json;

// Ends in a slash, so a file name can be appended directly. It is also the default release prefix
// of Expect(), which is why every address built by Artifact() passes the prefix rule until a test
// edits it.
const std::string kPrefix = "https://releases.example/velmoran/velmoran/releases/download/v1.6.0/";
// No file is fetched in these tests, so the digest only has to be well formed: 64 hexadecimal
// digits for the 32 bytes of a SHA-256.
const std::string kDigest = std::string(64, 'a');

// The order of the members is part of the fixture: ordered_json keeps it, and the array form built
// further down relies on it matching the order in which the reader expects the members.
ordered_json Artifact(const std::string& platform = "macos", const std::string& file = "Velmoran.dmg") {
  return {{"platform", platform}, {"arch", "aarch64"}, {"format", "dmg"}, {"url", kPrefix + file},
          {"file_name", file},    {"sha256", kDigest}, {"size", 1234}};
}

// The tables address this document by position. Artifact 0 is the linux one, which Expect() does
// not select, and artifact 1 is the macOS one, which it does. The artifacts list itself is the
// seventh member, index 6 in the array form.
ordered_json Metadata() {
  return {{"schema_version", 1},
          {"app", "velmoran"},
          {"package_id", "velmoran"},
          {"release_id", "v1.6.0"},
          {"version", "1.6.0"},
          {"published_at", "2026-12-01T00:00:00Z"},
          {"artifacts", {Artifact("linux"), Artifact()}},
          {"signature_key_id", "2026-ed25519-main"}};
}

// Signs the context string followed directly by the metadata text. The signature therefore holds
// only for exactly these bytes, and callers must pass the same string here and to the
// verification.
std::string SignatureOf(const std::string& metadata, const macos_signing::KeyPair& key,
                        const std::string& key_id = "2026-ed25519-main") {
  // Written in the order schema_version, algorithm, key_id, signature, the order in which the
  // array form of the signature document is accepted too.
  ordered_json sig = {
      {"schema_version", 1},
      {"algorithm", "ed25519"},
      {"key_id", key_id},
      {"signature", macos_signing::Base64(key.Sign(std::string(kUpdateSigningContext) + metadata))}};
  return sig.dump();
}

// Matches what Metadata() says, field by field, so an unedited document passes. Passing nullopt
// drops the release prefix and brings the stricter address rules into play.
UpdateExpectations Expect(std::optional<std::string> prefix = kPrefix) {
  UpdateExpectations e;
  e.expected_version = "1.6.0";
  e.expected_release_id = "v1.6.0";
  e.platform = "macos";
  e.arch = "aarch64";
  e.format = "dmg";
  e.allowed_package_id = "velmoran";
  // Only the address of the key list is stored, so the list has to outlive the expectations.
  e.trusted_keys = &builtin::trusted_update_keys();
  e.release_prefix = std::move(prefix);
  return e;
}

// Folds success and failure into one string, so a table row needs a single comparison: "ok " and
// the chosen address, or the message of the rule that failed. The error's cause is dropped here
// and has to be tested separately.
std::string Outcome(const std::string& metadata, const std::string& signature,
                    const UpdateExpectations& expect = Expect()) {
  auto got = verify_update_metadata(metadata, signature, expect);
  return got ? "ok " + got->url : got.error().message;
}

// Metadata changed by `edit`, then signed properly.
std::string SignedOutcome(const std::function<void(ordered_json&)>& edit,
                          const UpdateExpectations& expect = Expect()) {
  // The edit comes before the text is made and signed, so the signature fits the edited document.
  // A refusal must then come from a rule about the fields and not from the signature.
  auto doc = Metadata();
  edit(doc);
  const std::string text = doc.dump(2);
  return Outcome(text, SignatureOf(text, macos_signing::ReleaseTestKey()), expect);
}

TEST(Metadata, AGoodDocumentGivesTheSelectedArtifact) {
  // The white space is added before signing, so it belongs to the signed bytes. It also shows that
  // white space may follow the document.
  const std::string text = Metadata().dump(2) + "\n \t\r\n";
  auto got = verify_update_metadata(text, SignatureOf(text, macos_signing::ReleaseTestKey()), Expect());
  ASSERT_TRUE(got) << got.error().message << ": " << got.error().cause;
  EXPECT_EQ(got->version, "1.6.0");
  EXPECT_EQ(got->url, kPrefix + "Velmoran.dmg");
  EXPECT_EQ(got->file_name, "Velmoran.dmg");
  EXPECT_EQ(got->sha256, kDigest);
  EXPECT_EQ(got->size, 1234u);

  // Records as arrays of their members, extra members anywhere.
  const ordered_json metadata = Metadata();
  const ordered_json artifact = Artifact();
  ordered_json array_form = ordered_json::array();
  // Walking an ordered_json object yields its values in the order they were inserted, which turns
  // the record into the array of its members.
  for (const auto& value : metadata) array_form.push_back(value);
  // Only the macOS artifact, entry 1 of member 6, is rewritten as an array. The linux one stays an
  // object, so both forms occur side by side in one document.
  array_form[6][1] = ordered_json::array();
  for (const auto& value : artifact) array_form[6][1].push_back(value);
  const std::string arrays = array_form.dump();
  EXPECT_EQ(Outcome(arrays, SignatureOf(arrays, macos_signing::ReleaseTestKey())),
            "ok " + kPrefix + "Velmoran.dmg");
  EXPECT_EQ(SignedOutcome([](ordered_json& d) {
              d["extra"] = {{"nested", {1, 2}}};
              d["artifacts"][1]["note"] = nullptr;
            }),
            "ok " + kPrefix + "Velmoran.dmg");
}

TEST(Metadata, SignatureRulesComeFirst) {
  const std::string text = Metadata().dump(2);
  const auto key = macos_signing::ReleaseTestKey();
  // The 64 signature bytes become 88 characters: 86 that carry data and two of padding. Cutting at
  // 86 removes just the padding. The last byte fills two characters, and the second of these has
  // four unused bits that must be zero, so ending in B sets one of them.
  const std::string good = macos_signing::Base64(key.Sign(std::string(kUpdateSigningContext) + text));
  auto sig = [&](const ordered_json& doc) { return doc.dump(); };
  // Swaps one member of a correct signature document and leaves the others valid, so the expected
  // message can only come from that member.
  auto with = [&](const char* member, ordered_json value) {
    ordered_json doc = ordered_json::parse(SignatureOf(text, key));
    doc[member] = std::move(value);
    return doc.dump();
  };
  std::string high = key.Sign(std::string(kUpdateSigningContext) + text);
  // The second half of an Ed25519 signature is a little-endian number that must be below the group
  // order, slightly above 2^252. Bit 0x20 of byte 63 has the value 2^253, so the number is out of
  // range whatever the rest holds. This is reported as bad signature bytes, apart from a signature
  // that merely does not match.
  high[63] = static_cast<char>(static_cast<unsigned char>(high[63]) | 0x20);
  // A null message marks a row that must be accepted. The rows move from the shape of the
  // signature document through its fields, encoding and length to the key and finally the check
  // itself. The 63 and 65 byte values are valid base64, so only the length rule can refuse them.
  const struct {
    std::string metadata;
    std::string signature;
    const char* message;
  } cases[] = {
      {text, "", "invalid update signature JSON"},
      {text, "{}", "invalid update signature JSON"},
      {text, SignatureOf(text, key) + " x", "invalid update signature JSON"},
      {text, R"({"schema_version":1,"schema_version":1,"algorithm":"ed25519","key_id":"k","signature":"s"})",
       "invalid update signature JSON"},
      {text, with("schema_version", 2), "unsupported update signature schema version"},
      {text, with("algorithm", "Ed25519"), "unsupported update signature algorithm"},
      {text, with("signature", good.substr(0, 86)), "invalid update signature base64"},
      {text, with("signature", good.substr(0, 85) + "B=="),
       "invalid update signature base64"},  // trailing bits
      {text, with("signature", macos_signing::Base64(std::string(63, 'a'))),
       "invalid update signature length or encoding"},
      {text, with("signature", macos_signing::Base64(std::string(65, 'a'))),
       "invalid update signature length or encoding"},
      {text, with("signature", macos_signing::Base64(high)), "invalid update signature bytes"},
      {text, SignatureOf(text, key, "2025-ed25519-old"), "unsupported update signature key"},
      {text, SignatureOf(text, macos_signing::StrangerKey()), "invalid update metadata signature"},
      // Re-serialised after signing: same content, other bytes.
      {Metadata().dump(), SignatureOf(text, key), "invalid update metadata signature"},
      {text + "\n", SignatureOf(text, key), "invalid update metadata signature"},
      // Not even parsed: the signature is wrong for garbage too.
      {"not json", SignatureOf(text, key), "invalid update metadata signature"},
      {text, sig({1, "ed25519", "2026-ed25519-main", good}), nullptr},
  };
  for (const auto& c : cases) {
    const std::string got = Outcome(c.metadata, c.signature);
    EXPECT_EQ(got, c.message ? c.message : "ok " + kPrefix + "Velmoran.dmg") << c.signature;
  }
  // Readers' and decoders' errors ride along as the cause.
  auto bad = verify_update_metadata(text, with("signature", "@@@@"), Expect());
  // Has to be an assertion that stops the test, because error() may only be read when there is no
  // value.
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().cause.empty());
}

TEST(Metadata, FieldRulesAfterTheSignature) {
  using Edit = std::function<void(ordered_json&)>;
  // Each row makes one change to a good document, and a null message again means acceptance. The
  // ".." row edits the linux artifact, which shows that file names are checked even where the
  // artifact is not selected. Appending another Artifact() gives two macOS matches, which is
  // refused instead of taking the first.
  const struct {
    Edit edit;
    const char* message;
  } cases[] = {
      {[](ordered_json& d) { d.erase("published_at"); }, "invalid update metadata JSON"},
      {[](ordered_json& d) { d["artifacts"][1].erase("size"); }, "invalid update metadata JSON"},
      {[](ordered_json& d) { d["artifacts"][1]["size"] = -1; }, "invalid update metadata JSON"},
      {[](ordered_json& d) { d["schema_version"] = "1"; }, "invalid update metadata JSON"},
      {[](ordered_json& d) { d["schema_version"] = 2; }, "unsupported update metadata schema version"},
      {[](ordered_json& d) { d["signature_key_id"] = "other"; }, "update metadata signature key id mismatch"},
      {[](ordered_json& d) { d["app"] = "Velmoran"; }, "update metadata app mismatch"},
      {[](ordered_json& d) { d["package_id"] = "velmoran-host"; },
       "update metadata package id is not allowed"},
      {[](ordered_json& d) { d["version"] = "1.5.0"; }, "update metadata version mismatch"},
      {[](ordered_json& d) { d["release_id"] = "v1.5.0"; }, "update metadata release id mismatch"},
      {[](ordered_json& d) { d["artifacts"] = ordered_json::array(); }, "matching update artifact not found"},
      {[](ordered_json& d) { d["artifacts"][0]["file_name"] = ".."; }, "invalid update artifact file name"},
      {[](ordered_json& d) { d["artifacts"][1]["file_name"] = "a b.dmg"; },
       "invalid update artifact file name"},
      {[](ordered_json& d) { d["artifacts"].push_back(Artifact()); },
       "multiple matching update artifacts found"},
      {[](ordered_json& d) { d["artifacts"][1]["arch"] = "x86_64"; }, "matching update artifact not found"},
      {[](ordered_json& d) { d["artifacts"][1]["platform"] = "macOS"; },
       "matching update artifact not found"},
      {[](ordered_json& d) { d["artifacts"][1]["sha256"] = std::string(63, 'a'); },
       "invalid update artifact sha256"},
      {[](ordered_json& d) { d["artifacts"][1]["sha256"] = std::string(63, 'a') + "g"; },
       "invalid update artifact sha256"},
      {[](ordered_json& d) { d["artifacts"][1]["url"] = "Velmoran.dmg"; }, "invalid update artifact URL"},
      {[](ordered_json& d) { d["artifacts"][1]["url"] = kPrefix + "Velmoran.dmg?"; },
       "update artifact URL must not contain query or fragment"},
      {[](ordered_json& d) { d["artifacts"][1]["url"] = kPrefix + "Velmoran.dmg#"; },
       "update artifact URL must not contain query or fragment"},
      {[](ordered_json& d) { d["artifacts"][1]["url"] = "https://evil.example/Velmoran.dmg"; },
       "update artifact URL is outside expected release prefix"},
      {[](ordered_json& d) {
         // Differs from kPrefix only in the letter case of the scheme. The prefix is compared as
         // text, so an equivalent address is still refused.
         d["artifacts"][1]["url"] =
             "HTTPS://releases.example/velmoran/velmoran/releases/download/v1.6.0/Velmoran.dmg";
       },
       "update artifact URL is outside expected release prefix"},
      // Unselected artifacts are not examined beyond their names.
      {[](ordered_json& d) { d["artifacts"][0]["sha256"] = "x"; }, nullptr},
      {[](ordered_json& d) { d["artifacts"][1]["sha256"] = std::string(64, 'F'); }, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignedOutcome(c.edit), c.message ? c.message : "ok " + kPrefix + "Velmoran.dmg") << c.message;
  }
}

TEST(Metadata, WithoutAPrefixTheAddressMustBeCleanHttps) {
  // Without a prefix the host and folder are free, but the scheme must be https, no user may be
  // named, and the last part of the path must equal the artifact's file_name.
  const auto no_prefix = Expect(std::nullopt);
  // A trailing slash is enough to fail the basename rule, since the path then no longer ends in
  // the file name.
  const struct {
    std::string url;
    const char* message;
  } cases[] = {
      {"https://cdn.example/any/Velmoran.dmg", nullptr},
      {"http://cdn.example/Velmoran.dmg",
       "signed update artifact URL must be an HTTPS URL without credentials"},
      {"https://me@cdn.example/Velmoran.dmg",
       "signed update artifact URL must be an HTTPS URL without credentials"},
      {"https://cdn.example/Velmoran.dmg/", "update artifact URL basename mismatch"},
      {"https://cdn.example/Other.dmg", "update artifact URL basename mismatch"},
      {"mailto:x", "signed update artifact URL must be an HTTPS URL without credentials"},
  };
  for (const auto& c : cases) {
    const std::string got =
        SignedOutcome([&](ordered_json& d) { d["artifacts"][1]["url"] = c.url; }, no_prefix);
    // The accepted address must come back exactly as it stood in the document.
    EXPECT_EQ(got, c.message ? std::string(c.message) : "ok " + c.url) << c.url;
  }
}

// The other tests depend on this: signatures made with ReleaseTestKey() verify only because that
// key is in the built-in list under the key id SignatureOf() uses by default.
TEST(Metadata, TheTestBuildTrustsTheTestReleaseKeyOnly) {
  const auto& keys = builtin::trusted_update_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key_id, "2026-ed25519-main");
  EXPECT_EQ(keys[0].algorithm, "ed25519");
  EXPECT_EQ(keys[0].public_key, macos_signing::ReleaseTestKey().public_key);
}

}  // namespace
