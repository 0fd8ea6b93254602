// The fake macOS tools must refuse what the real ones refuse, or the tests
// above would pass where the real thing fails.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/harness.h"

namespace {

using namespace updater_test;
namespace fs = std::filesystem;

const std::string kTools = GLIM_TEST_TOOLS_DIR;
// The leading equals sign tells codesign that the requirement follows as text; without it the
// argument would be taken as a file name.
const std::string kRequirement = "=anchor apple generic and certificate leaf[subject.OU] = \"" + kTeam +
                                 "\" and identifier \"" + kTechnicianId + "\"";

// Gives the tool's exit status: 0 for an intact app that meets the requirement, 1 for a broken or
// unacceptable signature, 3 for a sound one that does not meet the requirement.
int Codesign(const std::string& app, const std::string& requirement = kRequirement) {
  return RunProgram(kTools + "/codesign", {"--verify", "--deep", "--strict", "-R", requirement, app}, {})
      .status;
}

// Each case changes one thing in a freshly sealed app. The app is verified before the change too,
// so the later 1 can be put down to the change and not to a bad start.
TEST(FakeCodesign, AnyChangeToASealedBundleBreaksIt) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"changed file",
       [](const std::string& app) { WriteFile(app + "/Contents/Resources/release.txt", "x"); }},
      {"added file", [](const std::string& app) { WriteFile(app + "/Contents/MacOS/helper", "x", 0755); }},
      {"removed file", [](const std::string& app) { fs::remove(app + "/Contents/Resources/release.txt"); }},
      {"execute bit dropped",
       [](const std::string& app) {
         ::chmod((app + "/Contents/MacOS/GlimmersteadTechnician").c_str(), 0644);
       }},
      {"link retargeted",
       [](const std::string& app) {
         const std::string link = app + "/Contents/Frameworks/Core.framework/Versions/Current";
         fs::remove(link);
         // Just the link's text changes here, so the seal has to cover where a link points.
         fs::create_directory_symlink("B", link);
       }},
      {"seal rewritten",
       [](const std::string& app) {
         // One added space is enough: the seal file is itself covered, byte for byte.
         WriteFile(app + "/Contents/_CodeSignature/CodeResources",
                   ReadFile(app + "/Contents/_CodeSignature/CodeResources") + " ");
       }},
      {"seal removed", [](const std::string& app) { fs::remove_all(app + "/Contents/_CodeSignature"); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string app = MakeSignedApp(dir.path(), "1.6.0", "209");
    ASSERT_EQ(Codesign(app), 0) << c.name;
    c.change(app);
    EXPECT_EQ(Codesign(app), 1) << c.name;
  }
}

TEST(FakeCodesign, RequirementNamesTeamAndIdentifier) {
  TempDir dir;
  const std::string app = MakeSignedApp(dir.path(), "1.6.0", "209");
  EXPECT_EQ(Codesign(app), 0);
  // Team and identifier are each wrong once while the other stays right, so a fake that compared
  // just one of them would fail here. The signature is intact, hence 3 and not 1.
  EXPECT_EQ(
      Codesign(app, "=anchor apple generic and certificate leaf[subject.OU] = \"OTHER\" and identifier \"" +
                        kTechnicianId + "\""),
      3);
  EXPECT_EQ(Codesign(app, "=anchor apple generic and certificate leaf[subject.OU] = \"" + kTeam +
                              "\" and identifier \"" + kHostId + "\""),
            3);
  // A requirement that names neither team nor identifier is turned down with 1, not treated as one
  // the app fails to meet.
  EXPECT_EQ(Codesign(app, "=anchor apple"), 1);

  // A seal made with any key but the anchor's is no signature at all.
  TempDir other;
  macos_signing::AppSpec shape{kTechnicianApp, kTechnicianId, "1.6.0", "209"};
  const std::string forged = macos_signing::MakeAppBundle(other.path(), shape);
  // Team and identifier are the expected ones and the key alone differs, so the status is 1 even
  // though the names match.
  macos_signing::SealBundle(forged, {kTeam, kTechnicianId, true}, macos_signing::StrangerKey());
  EXPECT_EQ(Codesign(forged), 1);
}

TEST(FakeCodesign, StrictRefusesLinksOutOfTheBundle) {
  TempDir dir;
  macos_signing::AppSpec shape{kTechnicianApp, kTechnicianId, "1.6.0", "209"};
  const std::string app = macos_signing::MakeAppBundle(dir.path(), shape);
  // From Contents/Resources the three steps lead to Contents, to the bundle and then to the folder
  // around it. The link is made before sealing and the right key is used, so the seal itself is in
  // order and the link is what gets refused.
  fs::create_directory_symlink("../../..", app + "/Contents/Resources/up");
  macos_signing::SealBundle(app, {kTeam, kTechnicianId, true}, macos_signing::AnchorTestKey());
  EXPECT_EQ(Codesign(app), 1);
}

// The verdict is expected on stderr, where the real tool writes it as well. The second app is
// signed in the same way and lacks just the notarisation, which must be enough for status 3.
TEST(FakeSpctl, AcceptsOnlyIntactNotarisedApps) {
  TempDir dir;
  const std::string app = MakeSignedApp(dir.path(), "1.6.0", "209");
  auto accepted = RunProgram(kTools + "/spctl", {"--assess", "--type", "execute", app}, {});
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.err, app + ": accepted\nsource=Notarized Developer ID\n");
  Signed how;
  how.notarized = false;
  TempDir other;
  const std::string plain = MakeSignedApp(other.path(), "1.6.0", "209", how);
  auto rejected = RunProgram(kTools + "/spctl", {"--assess", "--type", "execute", plain}, {});
  EXPECT_EQ(rejected.status, 3);
  EXPECT_EQ(rejected.err, plain + ": rejected\n");
}

TEST(FakeDitto, CopiesABundleExactly) {
  TempDir dir;
  const std::string app = MakeSignedApp(dir.path() + "/src", "1.6.0", "209");
  ::chmod((app + "/Contents/Resources/release.txt").c_str(), 0600);
  // Neither folder above the copy exists, so the tool has to create them.
  const std::string copy = dir.path() + "/new/parent/" + kTechnicianApp;
  ASSERT_EQ(RunProgram(kTools + "/ditto", {app, copy}, {}).status, 0);
  EXPECT_EQ(Snapshot(copy), Snapshot(app));
  // The mode of release.txt was changed after sealing, so this also shows that the seal ignores
  // read permissions, while a dropped execute bit breaks it.
  EXPECT_EQ(Codesign(copy), 0);
  EXPECT_NE(RunProgram(kTools + "/ditto", {dir.path() + "/missing", copy + "2"}, {}).status, 0);
}

// The value is printed with a newline after it, which a caller has to trim. A missing key and a
// missing file both end in status 1, so the status alone does not tell them apart.
TEST(FakePlistBuddy, PrintsTopLevelValues) {
  TempDir dir;
  const std::string app = MakeSignedApp(dir.path(), "1.6.0", "209");
  const std::string plist = app + "/Contents/Info.plist";
  auto version = RunProgram(kTools + "/PlistBuddy", {"-c", "Print :CFBundleShortVersionString", plist}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "1.6.0\n");
  EXPECT_EQ(RunProgram(kTools + "/PlistBuddy", {"-c", "Print :Missing", plist}, {}).status, 1);
  EXPECT_EQ(
      RunProgram(kTools + "/PlistBuddy", {"-c", "Print :CFBundleVersion", dir.path() + "/none"}, {}).status,
      1);
}

}  // namespace
