// The disk-image helpers against the fake hdiutil and PlistBuddy on a temporary
// system root, and the bundle rules on real trees.
#include <libvelmoran/platform/macos/verified_dmg/verified_dmg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <macos_signing/bundle.h>
#include <macos_signing/zip_writer.h>

namespace {

namespace fs = std::filesystem;
namespace macos = libvelmoran::platform::macos;
using namespace libvelmoran::platform::macos::verified_dmg;
using libvelmoran::testing::TempRoot;

// Each test gets a fresh root with one valid bundle in `app_`. The bundle is built outside
// /Applications, so on this root no application is installed.
class VerifiedDmg : public ::testing::Test {
 protected:
  VerifiedDmg() {
    auto tools = macos_paths::ToolPaths::in_folder(GLIM_FAKE_TOOLS_DIR);
    // The real mktemp, because `attach_verified_dmg` takes the name of its mount folder from this
    // tool's output.
    tools.mktemp = "/usr/bin/mktemp";
    macos::set_system_layout(macos_paths::SystemRoot{root_.path().string()}, tools);
    const std::string build = root_("/build").string();
    fs::create_directories(build);
    app_ = macos_signing::MakeAppBundle(build, {"Velmoran.app", "com.tulvane.velmoran", "1.6.0", "160"});
  }

  // Packs `app_` as it is at the moment of the call, so later changes to the tree do not reach an
  // image already written.
  std::string Image(const std::string& name) {
    const std::string path = root_("/" + name).string();
    std::ofstream(path, std::ios::binary)
        << macos_signing::BuildZip(macos_signing::TreeEntries(app_, "Velmoran.app"));
    return path;
  }

  // Mount folders still present in the root's /tmp. An empty result means that attach or detach
  // has cleaned up after itself.
  std::vector<std::string> Mounts() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_("/tmp")))
      if (e.path().filename().string().starts_with(".velmoranmount-")) out.push_back(e.path().string());
    return out;
  }

  TempRoot root_;
  std::string app_;
};

TEST_F(VerifiedDmg, AttachShowsTheAppAndDetachLeavesNothing) {
  auto mount = attach_verified_dmg(Image("good.dmg"));
  ASSERT_TRUE(mount) << mount.error();
  // The folder comes from `system_path`, so it must lie in the temporary root and not in the
  // machine's own /tmp.
  EXPECT_EQ(fs::path(*mount).parent_path(), root_("/tmp"));
  const std::string copy = *mount + "/Velmoran.app";
  // `is_symlink` does not follow the link, so this shows that links arrive in the mounted copy as
  // links. The tree check that follows then really meets a link inside a framework.
  EXPECT_TRUE(fs::is_symlink(copy + "/Contents/Frameworks/Core.framework/Core"));
  EXPECT_TRUE(check_bundle_tree(copy));
  auto id = read_bundle_identifier(copy);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "com.tulvane.velmoran");
  detach_dmg(*mount);
  EXPECT_TRUE(Mounts().empty());
}

TEST_F(VerifiedDmg, ATamperedImageIsNotMountedAndItsFolderGoes) {
  std::string bytes = macos_signing::BuildZip(macos_signing::TreeEntries(app_, "Velmoran.app"));
  const size_t at = bytes.find("core library");
  // Without this check, a text that was not found would make the next line write far outside the
  // string.
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'C';
  const std::string image = root_("/tampered.dmg").string();
  std::ofstream(image, std::ios::binary) << bytes;
  auto mount = attach_verified_dmg(image);
  ASSERT_FALSE(mount);
  // The message is image, mount folder, exit status and then the tool's own text. The mount folder
  // has a random name, so the parts before and after it are compared separately.
  EXPECT_TRUE(mount.error().starts_with("Failed to attach DMG image at " + image + " to ")) << mount.error();
  EXPECT_TRUE(mount.error().ends_with(": exit status: 1: hdiutil: attach failed - image not recognized"))
      << mount.error();
  EXPECT_TRUE(Mounts().empty());
}

// A null `message` marks the row whose tree must pass. The rows work on the same `app_`, so the
// first one sees it unchanged and each later one must remove what it planted.
TEST_F(VerifiedDmg, BundleTreeRules) {
  const fs::path fw = fs::path(app_) / "Contents/Frameworks/Core.framework";
  const struct {
    const char* name;
    std::function<fs::path()> plant;  // the offending path, or empty when the tree passes
    const char* message;
  } cases[] = {
      {"links inside a framework", [] { return fs::path(); }, nullptr},
      {"link out of the framework",
       [&] {
         // From Core.framework the two steps up lead to Frameworks and Contents, so the link
         // resolves to the bundle's own Info.plist. Staying inside the bundle is not enough, it
         // must stay inside the framework.
         fs::create_symlink("../../Info.plist", fw / "Escape");
         return fw / "Escape";
       },
       "[root-update] symlink in update bundle: "},
      {"link in Contents",
       [&] {
         // The target is a plain file right beside the link, yet the link is refused, because
         // outside a framework no link is allowed wherever it points.
         fs::create_symlink("Info.plist", fs::path(app_) / "Contents/Alias");
         return fs::path(app_) / "Contents/Alias";
       },
       "[root-update] symlink outside framework: "},
      {"named pipe",
       [&] {
         const fs::path pipe = fs::path(app_) / "Contents/Resources/pipe";
         ::mkfifo(pipe.c_str(), 0600);
         return pipe;
       },
       "[root-update] unsupported file in update bundle: "},
  };
  for (const auto& c : cases) {
    // The planting has to come before the check, and the returned path is the one the message must
    // end with.
    const fs::path planted = c.plant();
    auto checked = check_bundle_tree(app_);
    if (!c.message) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.message + planted.string()) << c.name;
      // Removes the link or pipe itself. If it stayed, the next row could fail on it instead of on
      // its own entry.
      fs::remove(planted);
    }
  }
}

TEST_F(VerifiedDmg, IdentifierAndPlistBackups) {
  // Nothing is installed at this path, so the tool runs but reports a failure. The rest of the
  // message is the tool's own text, so just the start is compared.
  auto missing = read_bundle_identifier(root_("/Applications/Velmoran.app").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("[root-update] failed to read bundle plist value CFBundleIdentifier: "))
      << missing.error();

  const fs::path daemons = root_("/Library/LaunchDaemons");
  fs::create_directories(daemons);
  const fs::path plist = daemons / "com.tulvane.Velmoran_service.plist";
  const fs::path backup = root_("/work-daemon_plist.bak");
  EXPECT_EQ(backup_installed_plist(plist, backup).error(),
            "[root-update] required installed plist is missing: " + plist.string());
  // The link leads to a real regular file and is still refused, which holds only as long as the
  // link itself is examined and not its target.
  fs::create_symlink(app_ + "/Contents/Info.plist", plist);
  EXPECT_EQ(backup_installed_plist(plist, backup).error(),
            "[root-update] plist is not a regular file: " + plist.string());
  // The link must go before the file is written. Otherwise the stream would follow it and
  // overwrite the Info.plist of the bundle.
  fs::remove(plist);
  std::ofstream(plist) << "<plist/>";
  ::chmod(plist.c_str(), 0644);
  // An older backup is already there, so the call has to replace its content and not fail because
  // the file exists.
  std::ofstream(backup) << "older";
  ASSERT_TRUE(backup_installed_plist(plist, backup));
  EXPECT_EQ(libvelmoran::testing::read_text(backup), "<plist/>");
  EXPECT_EQ(libvelmoran::testing::mode_of(backup) & 07777, 0644u);
}

}  // namespace
