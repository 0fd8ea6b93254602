// The signed envelope and manifest: every rule that keeps a foreign, stale or
// misdirected release out, at its boundary.
#include "manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "result_line.h"
#include "support/harness.h"

namespace {

using namespace ostlerwick::updater;
using namespace updater_test;
using nlohmann::ordered_json;

// Handed to Verify as the current time, so the limits can be tested to the second without
// depending on the real clock.
constexpr int64_t kNow = 1'800'000'000;

// Moves the times of the good manifest onto kNow: issued a minute ago, ending in a day. Both lie
// well inside the limits, so a row that changes one field breaks one rule.
ordered_json BaseManifest() {
  auto m = GoodManifest();
  m["issued"] = kNow - 60;
  m["expires"] = kNow + 86400;
  return m;
}

// current_build is the reader's own build. The default 0 makes the release's 209 newer, which
// keeps the build rule out of tests about something else.
Expected<Manifest> VerifyDoc(const std::string& document, int64_t current_build = 0,
                             const std::string& product = "technician") {
  return Verify(document, macos_signing::ReleaseTestKey().public_key, product, kPlatform, kArchitecture,
                current_build, kNow);
}

// Signs after the change, with the accepted key, so even a broken manifest gets past the signature
// and is judged by its contents.
Expected<Manifest> VerifyManifest(const ordered_json& m, int64_t current_build = 0,
                                  const std::string& product = "technician") {
  return VerifyDoc(macos_signing::SignEnvelope(m.dump(), macos_signing::ReleaseTestKey()), current_build,
                   product);
}

TEST(Verify, AcceptsAGoodReleaseAndReadsEveryField) {
  auto m = VerifyManifest(BaseManifest());
  // An ASSERT, because the lines below read through m, which holds a manifest only on success.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->Product, "technician");
  EXPECT_EQ(m->Version, "1.6.0");
  EXPECT_EQ(m->Build, 209);
  EXPECT_EQ(m->Issued, kNow - 60);
  EXPECT_EQ(m->Expires, kNow + 86400);
  EXPECT_EQ(m->Size, 1);
  EXPECT_EQ(m->SHA256, std::string(64, 'a'));
}

TEST(Verify, TheBuiltInKeyIsTheTestReleaseKeyInTheTestBuild) {
  // The tests sign with this key, so a build that carried another one would refuse their good
  // releases too.
  EXPECT_EQ(PublicKey(), macos_signing::ReleaseTestKey().public_key);
}

struct Case {
  const char* name;
  std::function<void(ordered_json&)> change;
  const char* error;  // nullptr: accepted
};

// Times are tested on both sides of each limit. An issue time may be 300 s ahead, not 301; an end
// equal to kNow is already too late; a life of 2592000 s (30 days) passes and one second more does
// not. With issued at +10 and expires at +5, both values are fine alone and only their order is
// wrong. For the extreme times the plain difference overflows 64 bits and would wrap to -1, which
// looks shorter than the limit.
TEST(Verify, ManifestRulesAtTheirBoundaries) {
  const std::string host = ReleaseHost();
  // Rows that append to this prefix keep the scheme, host and folder right, so what follows the
  // last slash is the one thing wrong with the address.
  const std::string artifacts = "https://" + host + "/updates/artifacts/";
  // A wrong type or an eleventh key fails while the manifest is being read, with its own message.
  // A missing key does not: without a product the manifest is read and then refused like one for
  // another product. The size may be 1 to 1073741824 bytes (1 GiB), both included, and the digest
  // must be 64 lower-case hex digits.
  const Case cases[] = {
      {"eleventh key", [](auto& m) { m["extra"] = 1; }, "invalid signed update metadata"},
      {"build as text", [](auto& m) { m["build"] = "209"; }, "invalid signed update metadata"},
      {"build as fraction", [](auto& m) { m["build"] = 209.5; }, "invalid signed update metadata"},
      {"url as number", [](auto& m) { m["url"] = 1; }, "invalid signed update metadata"},
      {"missing product", [](auto& m) { m.erase("product"); }, "update is not a newer compatible release"},
      {"other product", [](auto& m) { m["product"] = "host"; }, "update is not a newer compatible release"},
      {"other platform", [](auto& m) { m["platform"] = "linux"; },
       "update is not a newer compatible release"},
      {"other architecture", [](auto& m) { m["architecture"] = "x86_64"; },
       "update is not a newer compatible release"},
      {"version with a suffix", [](auto& m) { m["version"] = "1.6.0-beta"; },
       "update is not a newer compatible release"},
      {"version with a line feed", [](auto& m) { m["version"] = "1.6.0\n"; },
       "update is not a newer compatible release"},
      {"two-part version", [](auto& m) { m["version"] = "1.6"; }, "update is not a newer compatible release"},
      {"issued 300 s ahead", [](auto& m) { m["issued"] = kNow + 300; }, nullptr},
      {"issued 301 s ahead", [](auto& m) { m["issued"] = kNow + 301; }, "update metadata expired or invalid"},
      {"expires now", [](auto& m) { m["expires"] = kNow; }, "update metadata expired or invalid"},
      {"expires before issued", [](auto& m) { m["issued"] = kNow + 10, m["expires"] = kNow + 5; },
       "update metadata expired or invalid"},
      {"valid for exactly 30 days",
       [](auto& m) { m["issued"] = kNow - 10, m["expires"] = kNow - 10 + 2592000; }, nullptr},
      {"valid for 30 days and 1 s",
       [](auto& m) { m["issued"] = kNow - 10, m["expires"] = kNow - 10 + 2592001; },
       "update metadata expired or invalid"},
      {"extreme times", [](auto& m) { m["issued"] = INT64_MIN, m["expires"] = INT64_MAX; },
       "update metadata expired or invalid"},
      {"http", [&](auto& m) { m["url"] = "http://" + host + "/updates/artifacts/a.zip"; },
       "invalid update download location"},
      {"other host", [](auto& m) { m["url"] = "https://evil.example/updates/artifacts/a.zip"; },
       "invalid update download location"},
      {"host with port", [&](auto& m) { m["url"] = "https://" + host + ":443/updates/artifacts/a.zip"; },
       "invalid update download location"},
      {"user information", [&](auto& m) { m["url"] = "https://me@" + host + "/updates/artifacts/a.zip"; },
       "invalid update download location"},
      {"query", [&](auto& m) { m["url"] = artifacts + "a.zip?x=1"; }, "invalid update download location"},
      {"empty query", [&](auto& m) { m["url"] = artifacts + "a.zip?"; }, "invalid update download location"},
      {"fragment", [&](auto& m) { m["url"] = artifacts + "a.zip#x"; }, "invalid update download location"},
      {"percent escape", [&](auto& m) { m["url"] = artifacts + "a%2ezip"; },
       "invalid update download location"},
      {"outside artifacts", [&](auto& m) { m["url"] = "https://" + host + "/updates/a.zip"; },
       "invalid update download location"},
      {"climbing out", [&](auto& m) { m["url"] = artifacts + "../x.zip"; },
       "invalid update download location"},
      {"capital extension", [&](auto& m) { m["url"] = artifacts + "a.ZIP"; }, "invalid update package"},
      {"size 0", [](auto& m) { m["size"] = 0; }, "invalid update package"},
      {"negative size", [](auto& m) { m["size"] = -5; }, "invalid update package"},
      {"size 1 GiB", [](auto& m) { m["size"] = 1073741824; }, nullptr},
      {"size 1 GiB + 1", [](auto& m) { m["size"] = 1073741825; }, "invalid update package"},
      {"upper-case digest", [](auto& m) { m["sha256"] = std::string(64, 'A'); }, "invalid update package"},
      {"short digest", [](auto& m) { m["sha256"] = std::string(63, 'a'); }, "invalid update package"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so changes do not add up.
    auto m = BaseManifest();
    c.change(m);
    auto got = VerifyManifest(m);
    if (c.error) {
      // An ASSERT, since error() has meaning only for a refused document.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    }
  }
}

TEST(Verify, BuildMustBeNewerThanTheReadersBuild) {
  auto m = BaseManifest();
  // The release must be strictly newer: 208 passes for a reader at build 0 and fails for one at
  // 208, while 209 passes for that same reader.
  m["build"] = 208;
  EXPECT_TRUE(VerifyManifest(m, 0));
  EXPECT_EQ(VerifyManifest(m, 208).error(), "update is not a newer compatible release");
  m["build"] = 209;
  EXPECT_TRUE(VerifyManifest(m, 208));
}

TEST(Verify, UnknownProductIsRefusedAfterTheSignature) {
  EXPECT_EQ(VerifyManifest(BaseManifest(), 0, "viewer").error(), "invalid product");
  // With both faults present the signature is reported first. An envelope of "{}" is a valid
  // object, so it is not refused as metadata; with no payload or signature to verify, it fails at
  // the signature.
  EXPECT_EQ(VerifyDoc("{}", 0, "viewer").error(), "update signature verification failed");
}

TEST(Verify, EnvelopeAndSignature) {
  const std::string payload = BaseManifest().dump();
  const auto key = macos_signing::ReleaseTestKey();
  // The signature covers the raw payload bytes, not their base64 text.
  const std::string good_sig = macos_signing::Base64(key.Sign(payload));
  const std::string good_payload = macos_signing::Base64(payload);
  // Joins the JSON by hand so that broken base64 can be put in. The values need no escaping, since
  // neither base64 nor the asterisks contain quotes or backslashes.
  auto envelope = [](const std::string& p, const std::string& s) {
    return "{\"payload\":\"" + p + "\",\"signature\":\"" + s + "\"}";
  };
  // Turns 1.6.0 into 9.6.0. The length stays the same and the manifest still reads well, so only
  // the signature can tell.
  std::string flipped = payload;
  flipped[flipped.find("1.6.0")] = '9';
  // The padding row depends on the payload's length. With a multiple of 3 bytes, base64 has no
  // "=", find gives npos, substr keeps the whole text, and the row is a good document that must
  // pass; otherwise the cut text must fail. Unlike the manifest, the envelope may carry a further
  // key.
  const struct {
    const char* name;
    std::string document;
    const char* error;
  } cases[] = {
      {"not JSON", "not json", "invalid update metadata"},
      {"an array", "[]", "invalid update metadata"},
      {"trailing text", envelope(good_payload, good_sig) + "x", "invalid update metadata"},
      {"payload not text", "{\"payload\":1,\"signature\":\"\"}", "invalid update metadata"},
      {"payload not base64", envelope("***", good_sig), "invalid update payload"},
      {"payload without padding", envelope(good_payload.substr(0, good_payload.find('=')), good_sig),
       good_payload.find('=') == std::string::npos ? nullptr : "invalid update payload"},
      {"signature not base64", envelope(good_payload, "***"), "update signature verification failed"},
      {"stranger's signature", macos_signing::SignEnvelope(payload, macos_signing::StrangerKey()),
       "update signature verification failed"},
      {"payload changed after signing", envelope(macos_signing::Base64(flipped), good_sig),
       "update signature verification failed"},
      {"third envelope key",
       "{\"note\":\"x\",\"payload\":\"" + good_payload + "\",\"signature\":\"" + good_sig + "\"}", nullptr},
  };
  for (const auto& c : cases) {
    auto got = VerifyDoc(c.document);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error());
    }
  }
}

TEST(Verify, OnlyTheFirstValueOfThePayloadIsRead) {
  // The tail is signed along with the manifest, so the signature holds and reading stops after the
  // first value. The envelope is stricter: text after it is refused.
  const std::string payload = BaseManifest().dump() + " trailing {\"build\":1}";
  EXPECT_TRUE(VerifyDoc(macos_signing::SignEnvelope(payload, macos_signing::ReleaseTestKey())));
}

TEST(Verify, DocumentSizeLimit) {
  // Pad the envelope with an ignored key to exactly 16384 and 16385 bytes.
  const std::string signed_doc =
      macos_signing::SignEnvelope(BaseManifest().dump(), macos_signing::ReleaseTestKey());
  // Puts the pad key first and joins on the signed document without its opening brace. The x count
  // is the total less the fixed parts, so the total must not be smaller than those parts, or the
  // unsigned subtraction would wrap.
  auto padded = [&](size_t total) {
    std::string prefix = "{\"pad\":\"";
    std::string rest = "\"," + signed_doc.substr(1);
    return prefix + std::string(total - prefix.size() - rest.size(), 'x') + rest;
  };
  // The limit includes 16384 itself. Both documents have the same valid signature, so size alone
  // separates them.
  EXPECT_TRUE(VerifyDoc(padded(16384)));
  EXPECT_EQ(VerifyDoc(padded(16385)).error(), "invalid update metadata");
}

// Whoever starts the tool parses these lines, so they are pinned byte by byte. They carry no line
// feed here; the tool's printed output ends with one.
TEST(ResultLines, ExactBytes) {
  Manifest m;
  m.Version = "1.6.0";
  m.Build = 209;
  EXPECT_EQ(
      Result("ready", "/h/Library/Caches/Glimmerstead/Updates/release-1", m),
      R"({"build":209,"phase":"ready","stage":"/h/Library/Caches/Glimmerstead/Updates/release-1","version":"1.6.0"})");
  // A default manifest still prints all four keys, with 0 and empty text, so a reader finds the
  // same shape in each phase.
  EXPECT_EQ(Result("current", "", Manifest{}), R"({"build":0,"phase":"current","stage":"","version":""})");
  EXPECT_EQ(FailureLine(), R"({"phase":"failed"})");
  EXPECT_EQ(FailureLine().size(), 18u);
  EXPECT_EQ(ErrorLine("a \"b\" <c>\n\x01\xff"),
            R"({"message":"a \"b\" \u003cc\u003e\n\u0001\ufffd","phase":"error"})");
  // An empty list prints as null, not [], and stages comes before bytes, unlike the alphabetical
  // order of the other lines.
  EXPECT_EQ(CleanupLine({}), R"({"stages":null,"bytes":0})");
  EXPECT_EQ(CleanupLine({{"release-1", "release-2"}, 42}),
            R"({"stages":["release-1","release-2"],"bytes":42})");
}

}  // namespace
