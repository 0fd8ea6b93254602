// Extraction of a package under its path, size and link rules, the version
// fields of the signed app, and the swap of two folders.
#include "bundle_darwin.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform_darwin.h"
#include "support/harness.h"

namespace {

using namespace ostlerwick::updater;
using namespace updater_test;
using macos_signing::ZipEntry;
namespace fs = std::filesystem;

const std::string B = kTechnicianApp;

// Each Run builds an archive from its entries and extracts it as the technician product, so a test
// needs to list only the entries it is about.
class Extract : public ::testing::Test {
 protected:
  Expected<> Run(const std::vector<ZipEntry>& entries) {
    WriteFile(package_, macos_signing::BuildZip(entries), 0600);
    // The loop below calls Run many times in one test; without emptying the folder, files from a
    // refused archive would still be there for the next case.
    fs::remove_all(out_);
    fs::create_directories(out_);
    return extractMacProduct(package_, out_, "technician");
  }

  TempDir dir_;
  std::string package_ = dir_.path() + "/package";
  std::string out_ = dir_.path() + "/expanded";
};

// Entries hold a path, the content, a Unix mode and an optional declared size. The mode carries
// the file type: 0100000 is a regular file, 040000 a folder, 0120000 a link whose content is its
// target, 0010000 a named pipe. With nullopt no false size is declared.
TEST_F(Extract, RefusesWhatWouldLandOutsideOrLie) {
  // An acceptable entry placed ahead of the links and the pipe, so that the refusal is about the
  // entry after it.
  const ZipEntry file{B + "/Contents/Info.plist", "x", 0100644, std::nullopt};
  // Two cases need arithmetic. The declared sizes 0x7fffffff and 2 add up to 2147483649, one byte
  // over 2 GiB, though hardly any data is present, and the larger one sits on a folder entry. The
  // link Contents/l to "../../x" goes up once to the bundle and once more out of it.
  const struct {
    const char* name;
    std::vector<ZipEntry> entries;
    // Null where the test accepts any message.
    const char* error;
  } cases[] = {
      {"climbing out", {{B + "/../evil", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"absolute", {{"/" + B + "/x", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"backslash", {{B + "\\x", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"beside the bundle",
       {{"GlimmersteadHost.app/x", "x", 0100644, std::nullopt}},
       "unsafe update archive path"},
      {"dot element", {{B + "/./x", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"double slash", {{B + "//x", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"climb that stays inside",
       {{B + "/a/../x", "x", 0100644, std::nullopt}},
       "unsafe update archive path"},
      {"bundle name prefix only", {{B + "x/y", "x", 0100644, std::nullopt}}, "unsafe update archive path"},
      {"declared sizes over 2 GiB",
       {{B + "/a/", "", 040755, 0x7fffffffu}, {B + "/b", "", 0100644, 2u}},
       "expanded update is too large"},
      {"declared size larger than the data", {{B + "/a", "abc", 0100644, 4u}}, "invalid archive size"},
      {"declared size smaller than the data", {{B + "/a", "abc", 0100644, 2u}}, "invalid archive size"},
      {"link to an absolute path",
       {file, {B + "/l", "/etc/passwd", 0120777, std::nullopt}},
       "unsafe update symlink"},
      {"link climbing out",
       {file, {B + "/Contents/l", "../../x", 0120777, std::nullopt}},
       "unsafe update symlink"},
      {"link to the bundle itself", {file, {B + "/l", ".", 0120777, std::nullopt}}, "unsafe update symlink"},
      {"link with a backslash", {file, {B + "/l", "a\\b", 0120777, std::nullopt}}, "unsafe update symlink"},
      {"link text too long",
       {file, {B + "/l", std::string(4097, 'a'), 0120777, std::nullopt}},
       "invalid update symlink"},
      {"named pipe", {file, {B + "/p", "", 0010644, std::nullopt}}, "unsupported archive entry"},
      {"no bundle folder at all", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = Run(c.entries);
    ASSERT_FALSE(got) << c.name;
    if (c.error) {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
    EXPECT_FALSE(Exists(dir_.path() + "/evil")) << c.name;
  }
}

TEST_F(Extract, WritesFilesFoldersAndLinksWithFixedModes) {
  // A strict mask, and archive modes of 0700 and 0600, would give private files if the extractor
  // took over either. The expected 0755 and 0644 therefore show that it sets modes itself, keeping
  // just the difference between executable and plain. The link is listed before its target, and
  // Frameworks and Versions have no entries of their own, so neither may be required. The mask is
  // put back before the first assertion, because a failed ASSERT returns at once.
  const mode_t old_mask = ::umask(077);
  auto got = Run({
      {B + "/", "", 040700, std::nullopt},
      {B + "/Contents/Frameworks/Core.framework/Current", "Versions/A", 0120777, std::nullopt},
      {B + "/Contents/Frameworks/Core.framework/Versions/A/Core", "core", 0100700, std::nullopt},
      {B + "/Contents/Info.plist", "plist", 0100600, std::nullopt},
      {B + "/Contents/Empty/", "", 040700, std::nullopt},
  });
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error();
  const std::string app = out_ + "/" + B;
  // The mask 07777 keeps the setuid, setgid and sticky bits, so a stray one would fail the
  // comparison too.
  EXPECT_EQ(ModeOf(app) & 07777, 0755u);
  EXPECT_EQ(ModeOf(app + "/Contents/Empty") & 07777, 0755u);
  EXPECT_EQ(ModeOf(app + "/Contents/Info.plist") & 07777, 0644u);
  EXPECT_EQ(ModeOf(app + "/Contents/Frameworks/Core.framework/Versions/A/Core") & 07777, 0755u);
  EXPECT_EQ(fs::read_symlink(app + "/Contents/Frameworks/Core.framework/Current"), "Versions/A");
  // Reading through Current shows that the link leads to the file, beyond having the right text.
  EXPECT_EQ(ReadFile(app + "/Contents/Frameworks/Core.framework/Current/Core"), "core");
}

TEST_F(Extract, AnExistingFileIsNeverOverwrittenOrFollowed) {
  // The same path twice: the second entry has to fail the whole extraction, and "one" must survive
  // it.
  auto got = Run({{B + "/a", "one", 0100644, std::nullopt}, {B + "/a", "two", 0100644, std::nullopt}});
  ASSERT_FALSE(got);
  EXPECT_EQ(ReadFile(out_ + "/" + B + "/a"), "one");
}

TEST(ExtractInput, ProductsAndMissingPackage) {
  TempDir dir;
  // No package exists at this path, so getting the product message shows that the product is
  // checked before the package is opened.
  EXPECT_EQ(extractMacProduct(dir.path() + "/p", dir.path(), "viewer").error(), "unsupported Mac product");
  EXPECT_FALSE(extractMacProduct(dir.path() + "/missing", dir.path(), "technician"));
}

class Native : public ::testing::Test {
 protected:
  // Writes a package with the given version and build but returns a manifest fixed at 1.6.0 and
  // 209, so a test creates a mismatch through its arguments alone.
  Manifest Stage(const std::string& package_version, const std::string& package_build) {
    WriteFile(stage_ + "/package", MakePackage(dir_.path(), package_version, package_build), 0600);
    Manifest m;
    m.Product = "technician";
    m.Version = "1.6.0";
    m.Build = 209;
    return m;
  }

  TempDir dir_;
  std::string stage_ = dir_.path() + "/release-1";
};

TEST_F(Native, VersionFieldsMustMatchTheManifest) {
  // Stage runs while the arguments are evaluated, so the package is on disk before VerifyNative
  // starts.
  EXPECT_TRUE(VerifyNative(stage_, Stage("1.6.0", "209 ")));  // the tool's output is trimmed
  // Removes the package and whatever the last verification left in the stage, so the next one
  // starts from nothing.
  fs::remove_all(stage_);
  auto wrong_build = VerifyNative(stage_, Stage("1.6.0", "210"));
  EXPECT_EQ(wrong_build.error(), "signed app version does not match update metadata");
  fs::remove_all(stage_);
  auto wrong_version = VerifyNative(stage_, Stage("1.6.1", "209"));
  EXPECT_EQ(wrong_version.error(), "signed app version does not match update metadata");
}

TEST_F(Native, AFailedExtractionLeavesNoExpandedFolder) {
  WriteFile(stage_ + "/package", macos_signing::BuildZip({{"../x", "x", 0100644, std::nullopt}}), 0600);
  // Version and build can stay unset, because the extraction fails before they would be compared.
  Manifest m;
  m.Product = "technician";
  EXPECT_EQ(VerifyNative(stage_, m).error(), "unsafe update archive path");
  EXPECT_FALSE(Exists(stage_ + "/expanded"));
}

// One pair of folders passes through four activations, so each step starts from what the last one
// left. The contents of the file v tell which app is where.
TEST(Activate, SwapsAndSwapsBack) {
  TempDir dir;
  const std::string staged = dir.path() + "/swap/App.app", installed = dir.path() + "/App.app";
  WriteFile(staged + "/v", "new");
  WriteFile(installed + "/v", "old");
  auto ok = [](const std::string&) -> Expected<> { return {}; };
  auto bad = [](const std::string&) -> Expected<> { return Fail("check failed"); };

  auto done = activateApp(staged, installed, ok);
  EXPECT_TRUE(done.result);
  EXPECT_FALSE(done.keep_swap_folder);
  EXPECT_EQ(ReadFile(installed + "/v"), "new");
  EXPECT_EQ(ReadFile(staged + "/v"), "old");

  // The staged side now holds "old". The failed check has to leave "new" installed, and because
  // the exchange was undone the swap folder need not be kept.
  auto back = activateApp(staged, installed, bad);
  EXPECT_EQ(back.result.error(), "check failed");
  EXPECT_FALSE(back.keep_swap_folder);
  EXPECT_EQ(ReadFile(installed + "/v"), "new");

  // The last argument replaces the exchange itself and returns an errno value. When the first
  // exchange fails, nothing has moved and the message may say so.
  auto unsupported = activateApp(staged, installed, ok, [](auto&, auto&) { return EINVAL; });
  EXPECT_EQ(unsupported.result.error(),
            "this volume could not safely replace the app; the installed app is unchanged");
  EXPECT_EQ(ReadFile(installed + "/v"), "new");

  int calls = 0;
  // The first exchange is real and the second, which should undo it, fails with EIO. The app that
  // did not pass is then still installed and the previous one sits in the swap folder, so
  // keep_swap_folder must be true or a caller could delete the last good copy.
  auto stuck = activateApp(staged, installed, bad, [&](const std::string& a, const std::string& b) {
    return ++calls == 1 ? ExchangePaths(a, b) : EIO;
  });
  EXPECT_EQ(stuck.result.error(),
            "update verification failed; previous application retained in recovery directory");
  EXPECT_TRUE(stuck.keep_swap_folder);
  EXPECT_EQ(ReadFile(staged + "/v"), "new");  // the previous app waits in the swap folder
}

// An exchange needs both sides. With no installed app the call must fail and not simply move the
// staged one into place.
TEST(Activate, MissingInstalledAppIsNotReplaced) {
  TempDir dir;
  WriteFile(dir.path() + "/swap/App.app/v", "new");
  auto done = activateApp(dir.path() + "/swap/App.app", dir.path() + "/App.app",
                          [](const std::string&) -> Expected<> { return {}; });
  EXPECT_FALSE(done.result);
  EXPECT_FALSE(Exists(dir.path() + "/App.app"));
}

}  // namespace
