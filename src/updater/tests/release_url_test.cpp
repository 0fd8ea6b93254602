// The address and version rules as tables: what passes, and which text refuses
// what does not.
#include <libvelmoran/updater/release_url.h>
#include <libvelmoran/updater/url.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace libvelmoran::updater;

// The host comes from a macro, and the addresses below that are meant to get past the host check
// are built from it, so no table spells out a release host of its own.
const std::string kHost = GLIM_RELEASE_HOST_FOR_TESTS;
// Both prefixes end in a slash, so a row appends just the id or the id and file name. A row that
// appends "/a.dmg" therefore tests an empty id segment.
const std::string kTag = "https://" + kHost + "/velmoran/velmoran/releases/tag/";
const std::string kDownload = "https://" + kHost + "/velmoran/velmoran/releases/download/";

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Url, ParsesTheWayTheStandardDoes) {
  // One address exercises several normalisations at once. The outer blanks and newline are
  // trimmed, scheme and host are lowered while the user name keeps its case, and "/a/./b/../c d"
  // loses "." and "b/.." and has its blank encoded, leaving "/a/c%20d".
  auto u = parse_url("  HTTPS://User:pw@EXAMPLE.org:443/a/./b/../c d?q=1#f\n");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.org");
  EXPECT_FALSE(u->port);  // the default port is dropped
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->path, "/a/c%20d");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "f");

  auto bare = parse_url("https://example.org");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_FALSE(bare->query);

  // A lone "?" or "#" gives a part that is present but empty, unlike the address above, whose
  // query is absent. The tag table below refuses ids followed by either sign.
  auto empty_parts = parse_url("https://example.org/x?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");

  auto port = parse_url("https://example.org:8443/");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 8443);

  // These must fail instead of being repaired: port 99999 is above 65535, "8x" is not a number,
  // and the host "1.2.3" is refused, not expanded to four parts.
  for (const char* bad : {"", "example.org/x", "https://", "https://:443/", "https://a b/",
                          "https://h:99999/", "https://h:8x/", "https://\xc3\xa9.org/", "https://1.2.3/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(ReleaseUrl, TagAddresses) {
  // The rows with ":443" and ":" are refused although parse_url drops a default port, so the check
  // cannot rest on the parsed port alone. One slash after the id is tolerated, two are not.
  const struct {
    std::string url;
    std::string result;  // the id, or an error text (a trailing blank: the URL follows)
  } cases[] = {
      {kTag + "v1.6.0", "v1.6.0"},
      {kTag + "v1.6.0/", "v1.6.0"},
      {upper("https://" + kHost) + "/velmoran/velmoran/releases/tag/1.6.0", "1.6.0"},
      {kTag + "v1.6.0//", "Update URL is not a Velmoran release tag URL: "},
      {"http://" + kHost + "/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL is not a GitHub HTTPS release URL: "},
      {"https://evil.example/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL is not a GitHub HTTPS release URL: "},
      {"https://" + kHost + ":443/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL must not contain credentials or an explicit port: "},
      {"https://" + kHost + ":/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL must not contain credentials or an explicit port: "},
      {"https://me@" + kHost + "/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL must not contain credentials or an explicit port: "},
      {"https://me:pw@" + kHost + "/velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL must not contain credentials or an explicit port: "},
      {kTag + "v1.6.0?", "Update URL must not contain query or fragment: "},
      {kTag + "v1.6.0#", "Update URL must not contain query or fragment: "},
      {"https://" + kHost + "/velmoran/velmoran/releases/v1.6.0",
       "Update URL is not a Velmoran release tag URL: "},
      {"https://" + kHost + "/Velmoran/velmoran/releases/tag/v1.6.0",
       "Update URL is not a Velmoran release tag URL: "},
      {kTag + "v1.6.0/x", "Update URL is not a Velmoran release tag URL: "},
      {kTag + "v1.6.0 beta", "Update URL has no release id: "},
      {kTag + "v1.6.\xc3\xa9", "Update URL has no release id: "},
      {kTag + "..", "Update URL is not a Velmoran release tag URL: "},  // the parser applies ".."
      {"not a url", "relative URL without a base"},
  };
  // The result column serves both outcomes. If an address that should fail passes, its id is
  // compared with the error text and the row fails. Each row needs a non-empty result, because
  // back() is undefined on an empty string.
  for (const auto& c : cases) {
    auto got = validate_release_url(c.url);
    if (got) {
      EXPECT_EQ(*got, c.result) << c.url;
    } else if (c.result.back() == ' ') {
      // The error repeats the address as it was given, not as parsed: the "v1.6.0 beta" row
      // expects the raw blank, not "%20".
      EXPECT_EQ(got.error(), c.result + c.url);
    } else {
      EXPECT_EQ(got.error(), c.result) << c.url;
    }
  }
}

TEST(ReleaseUrl, DisplayVersions) {
  // At most one leading "v" is dropped, exactly three numeric parts are required, and leading
  // zeros survive into the result. A part of 65535 passes and 70000 does not. All zeros is well
  // formed but has its own error text.
  const struct {
    const char* id;
    const char* result;
  } cases[] = {
      {"v1.6.0", "1.6.0"},
      {"1.6.0", "1.6.0"},
      {"v01.02.03", "01.02.03"},
      {"65535.0.0", "65535.0.0"},
      {"0.0.1", "0.0.1"},
      {"1.6", "Release id is not a stable display version: 1.6"},
      {"1.6.0.1", "Release id is not a stable display version: 1.6.0.1"},
      {"1.6.0-beta", "Release id is not a stable display version: 1.6.0-beta"},
      {"1.6.x", "Release id is not a stable display version: 1.6.x"},
      {"1.70000.0", "Release id is not a stable display version: 1.70000.0"},
      {"vv1.6.0", "Release id is not a stable display version: vv1.6.0"},
      {"1..0", "Release id is not a stable display version: 1..0"},
      {"+1.6.0", "Release id is not a stable display version: +1.6.0"},
      {"0.0.0", "Release id has invalid display version: 0.0.0"},
      {"v0.0.0", "Release id has invalid display version: v0.0.0"},
  };
  for (const auto& c : cases) {
    auto got = release_id_display_version(c.id);
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.id;
  }
}

TEST(ReleaseUrl, ArtifactAddresses) {
  // This check is stricter than the one for tags: an upper-case host passes there and is refused
  // here. The file name must be a single segment, so "..", a colon, an empty name or a further
  // "/extra" fails.
  const struct {
    std::string url;
    bool passes;
  } cases[] = {
      {kDownload + "v1.6.0/Velmoran-1.6.0.dmg", true},
      {upper("https://" + kHost) + "/velmoran/velmoran/releases/download/v1.6.0/a.dmg", false},
      {"https://" + kHost + ":443/velmoran/velmoran/releases/download/v1.6.0/a.dmg", false},
      {"https://u@" + kHost + "/velmoran/velmoran/releases/download/v1.6.0/a.dmg", false},
      {kDownload + "v1.6.0/a.dmg?", false},
      {kDownload + "v1.6.0/a.dmg#x", false},
      {kDownload + "v1.6.0/..", false},
      {kDownload + "v1.6.0/a:b.dmg", false},
      {kDownload + "v1.6.0/a.dmg/extra", false},
      {kDownload + "/a.dmg", false},
      {kDownload + "v1.6.0/", false},
      {"https://evil.example/velmoran/velmoran/releases/download/v1.6.0/a.dmg", false},
      {"https://" + kHost + "/velmoran/velmoran/releases/tag/v1.6.0/a.dmg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_artifact_url(c.url), c.passes) << c.url;
}

TEST(ReleaseUrl, VersionNumbers) {
  // Each part weighs a thousand times the next: 1 * 1000000 + 5 * 1000 + 1 = 1005001. The "-beta"
  // suffix does not change the number, and a part that is not a number counts as 0, so "1.x.2"
  // gives 1000002.
  EXPECT_EQ(version_text_to_number("1.5.1"), 1005001);
  EXPECT_EQ(version_text_to_number("0.0.0"), 0);
  EXPECT_EQ(version_text_to_number("1.5.2-beta"), 1005002);
  EXPECT_EQ(version_text_to_number("1.x.2"), 1000002);
  // Compared as text, "01.05.02" would sort before "1.5.1"; as numbers it is 1005002 against
  // 1005001.
  EXPECT_GT(version_text_to_number("01.05.02"), version_text_to_number("1.5.1"));
}

}  // namespace
