// The tool as its caller meets it: a child process, one JSON line, an exit status.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace {

using namespace updater_test;

// Each case must end with status 1, one JSON line on stdout and nothing on stderr. Some cases fix
// the order of the checks: a bad number for viewer-restart is reported before the missing service
// is. Actions and products are matched with their exact letter case.
TEST(CommandLine, ArgumentErrors) {
  World world;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "an action and product are required"},
      {{"check"}, "an action and product are required"},
      {{"apply", "technician", "/s", "/a"}, "invalid apply arguments"},
      {{"apply", "technician", "/s", "/a", "1", "2"}, "invalid apply arguments"},
      {{"apply", "technician", "/s", "/a", "abc"}, "parsing \"abc\": invalid syntax"},
      {{"service-apply", "technician", "x"}, "Windows Viewer service is unavailable"},
      {{"service-apply", "host", "x"}, "invalid service apply arguments"},
      {{"service-apply", "technician"}, "invalid service apply arguments"},
      {{"viewer-restart", "1"}, "invalid Viewer restart arguments"},
      {{"viewer-restart", "1", "x"}, "parsing \"x\": invalid syntax"},
      {{"viewer-restart", "1", "2"}, "Windows Viewer service is unavailable"},
      {{"viewer-update", "technician"}, "Windows Viewer service is unavailable"},
      {{"viewer-service", "technician"}, "Windows Viewer service is unavailable"},
      {{"Check", "technician"}, "unknown update action"},
      {{"check", "viewer"}, "invalid product"},
      {{"stage", "Technician"}, "invalid product"},
  };
  for (const auto& c : cases) {
    auto r = world.Tool(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    // The expected line is put together by hand and not parsed, so key order, spacing and the
    // final newline are tested as well.
    EXPECT_EQ(
        r.out, std::string(R"({"message":")") +
                   [&] {
                     std::string m = c.message;
                     // Puts a backslash before each quote, as JSON needs. In parsing "abc" the
                     // first quote is at 8; after the insertion it is at 9, and the search goes on
                     // from 10. Going on from 9 would find the same quote for ever.
                     for (size_t at = m.find('"'); at != std::string::npos; at = m.find('"', at + 2))
                       m.insert(at, "\\");
                     return m;
                   }() +
                   R"(","phase":"error"})" + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// One world is used throughout, and each step replaces the answer at the same feed path. An
// unpublished feed is a normal result with status 0 and the same output as an old build, while an
// unusable answer gives status 1.
TEST(Check, AnswersAvailableCurrentOrAnError) {
  World world;
  const std::string feed = "/updates/technician-darwin-arm64.json";

  // Nothing published: the feed answers 404.
  auto r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"build\":0,\"phase\":\"current\",\"stage\":\"\",\"version\":\"\"}\n");

  world.PublishGood(209, "1.6.0");
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"build\":209,\"phase\":\"available\",\"stage\":\"\",\"version\":\"1.6.0\"}\n");
  EXPECT_EQ(r.err, "");

  // The tool's own build is not newer.
  world.PublishGood(208, "1.5.1");
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.out, "{\"build\":0,\"phase\":\"current\",\"stage\":\"\",\"version\":\"\"}\n");

  world.feed().Set(feed, {500, "oops", ""});
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Json()["message"], "update service unavailable");

  // The target is on the release host itself and uses https, and the redirect is still refused.
  world.feed().Set(feed, {302, "", "https://" + ReleaseHost() + "/elsewhere.json"});
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.Json()["message"], "could not securely check for updates");

  // A 3xx without a location is no redirect, just an unusable answer.
  world.feed().Set(feed, {304, "", ""});
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.Json()["message"], "update service unavailable");

  world.feed().Set(feed, {200, std::string(20000, ' '), ""});
  r = world.Tool({"check", "technician"});
  EXPECT_EQ(r.Json()["message"], "invalid update metadata");
}

TEST(Check, HostFeedHasItsOwnPath) {
  World world;
  auto m = GoodManifest("host");
  world.Publish(m, "", macos_signing::ReleaseTestKey(), "host");
  auto r = world.Tool({"check", "host"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.Json()["phase"], "available");
  // The host feed's name ends in "-service", unlike the technician's; the last request shows which
  // path was asked for.
  EXPECT_EQ(world.feed().Requests().back(), "/updates/host-darwin-arm64-service.json");
}

TEST(Check, RefusesAServerTheTestCaDidNotCertify) {
  World world;
  world.PublishGood();
  // The second authority is created for the same host name, so the connection can fail over the
  // issuer but not over the name.
  const auto other = release_feed::TestCa::Create(world.scratch(), {ReleaseHost()});
  auto r = world.Tool({"check", "technician"}, {"GLIM_TEST_CA=" + other.ca_file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Json()["message"], "could not securely check for updates");
}

// The preview and the real clean-up must both answer with null and not an empty list, and must not
// create the cache folder just by looking for it.
TEST(Cleanup, MissingCacheGivesAnEmptyResultAndCreatesNothing) {
  World world;
  for (const char* action : {"cleanup", "cleanup-preview"}) {
    auto r = world.Tool({action, "technician"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"stages\":null,\"bytes\":0}\n");
  }
  EXPECT_FALSE(Exists(world.home() + "/Library"));
}

}  // namespace
