// The update cache: which stages the clean-up deletes, what it never touches,
// and the guards of its folder, lock and small files.
#include "cache_darwin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace {

using namespace ostlerwick::updater;
using namespace updater_test;
namespace fs = std::filesystem;

// A fixed clock handed to the clean-up, so ages are exact and do not depend on when the test runs.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kHour = 3600;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/Updates";
    fs::create_directories(root_);
  }

  // A stage folder of `build`, last changed `age` seconds before kNow.
  std::string AddStage(const std::string& name, int64_t build, int64_t age,
                       const std::string& product = "technician",
                       const macos_signing::KeyPair& key = macos_signing::ReleaseTestKey()) {
    const std::string stage = root_ + "/" + name;
    auto m = GoodManifest(product);
    m["build"] = build;
    m["issued"] = kNow - 400 * 86400;  // long expired: the clean-up must not care
    m["expires"] = kNow - 399 * 86400;
    WriteFile(stage + "/manifest.json", macos_signing::SignEnvelope(m.dump(), key), 0600);
    WriteFile(stage + "/package", std::string(100, 'p'), 0600);
    // Comes last, because creating files in the folder updates its modification time.
    Age(stage, age);
    return stage;
  }

  void Age(const std::string& path, int64_t age) {
    const struct timespec t[2] = {{kNow - age, 0}, {kNow - age, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
  }

  Expected<CacheCleanupResult> Clean(bool listing_only = false, const std::string& product = "technician") {
    // Takes the public half of the key AddStage signs with by default, so a stage signed with
    // another key counts as unverified.
    return cleanupCacheLocked(root_, product, kCurrentBuild, kNow, macos_signing::ReleaseTestKey().public_key,
                              listing_only);
  }

  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::string root_;
};

// Build 209 is newer than the running one and takes none of the two places, which go to 206 and
// 203. That leaves 200 and 201. The result is ordered by time of change and not by build: 200
// changed 100 hours ago and 201 changed 101 hours ago, so 200 comes first.
TEST_F(CacheTest, KeepsTheTwoHighestOldBuildsAndAnythingNewer) {
  AddStage("release-200", 200, 100 * kHour);
  AddStage("release-201", 201, 101 * kHour);
  AddStage("release-203", 203, 100 * kHour);
  AddStage("release-206", 206, 100 * kHour);
  AddStage("release-209", 209, 1000 * kHour);

  auto preview = Clean(true);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->Stages, (std::vector<std::string>{"release-200", "release-201"}));  // newest first
  // Each stage is a package of 100 bytes plus its manifest. Both builds have three digits, so the
  // manifests are equally long and one can stand for both.
  EXPECT_EQ(preview->Bytes, 2 * (100 + int64_t(ReadFile(root_ + "/release-200/manifest.json").size())));
  // The preview reports the same stages and bytes as the real run but must leave all five folders.
  EXPECT_EQ(Left().size(), 5u);

  auto done = Clean();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Stages, preview->Stages);
  EXPECT_EQ(done->Bytes, preview->Bytes);
  EXPECT_EQ(Left(), (std::vector<std::string>{"release-203", "release-206", "release-209"}));
}

// The two places are for builds, not folders: release-a goes although just one build is present.
// The young release-c still counts as the stage kept for 206; otherwise release-a, the next
// newest, would have stayed.
TEST_F(CacheTest, OfTwoStagesOfOneBuildTheNewerStays) {
  AddStage("release-a", 206, 80 * kHour);
  AddStage("release-b", 206, 90 * kHour);
  AddStage("release-c", 206, 10 * kHour);  // too young to go
  auto done = Clean();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Stages, (std::vector<std::string>{"release-a", "release-b"}));
  EXPECT_EQ(Left(), (std::vector<std::string>{"release-c"}));
}

// The host stage of build 201 and the wrongly signed one of build 190 both rank above 181. If
// either took one of the two places, release-6 would be deleted as well, so the test also shows
// that such stages are not counted.
TEST_F(CacheTest, YoungOtherProductAndUnverifiedStagesStay) {
  AddStage("release-1", 200, 71 * kHour);
  AddStage("release-2", 201, 200 * kHour, "host");
  AddStage("release-3", 190, 200 * kHour, "technician", macos_signing::StrangerKey());
  fs::create_directories(root_ + "/release-4");  // no manifest
  Age(root_ + "/release-4", 200 * kHour);
  AddStage("release-5", 180, 200 * kHour);
  AddStage("release-6", 181, 200 * kHour);
  // Once release-5 is gone this link points nowhere, yet Left still lists it, as it reads names
  // and does not follow them.
  fs::create_directory_symlink(root_ + "/release-5", root_ + "/release-7");
  auto done = Clean();
  ASSERT_TRUE(done);
  // 200 and 181 are the kept builds; the link to release-5 is no stage of its own.
  EXPECT_EQ(done->Stages, (std::vector<std::string>{"release-5"}));
  EXPECT_EQ(Left(), (std::vector<std::string>{"release-1", "release-2", "release-3", "release-4", "release-6",
                                              "release-7"}));
}

// A record protects its stage whatever product the clean-up is for: the host record saves
// release-100 in a technician run. Builds 103 and 102 take the two places, so 101 is the one to
// go.
TEST_F(CacheTest, ReadyRecordsProtectTheirStagesOrStopEverything) {
  AddStage("release-100", 100, 500 * kHour);
  AddStage("release-101", 101, 500 * kHour);
  AddStage("release-102", 102, 500 * kHour);
  AddStage("release-103", 103, 500 * kHour);
  WriteFile(root_ + "/ready-host.json", "{\"stage\":\"" + root_ + "/release-100\"}", 0600);
  auto done = Clean();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Stages, (std::vector<std::string>{"release-101"}));

  // Text that is no JSON, a stage outside the root, a relative path, a name without the stage
  // prefix, an empty path and a value of the wrong type. A record that cannot be matched to a
  // stage might mean any of them, so nothing may be deleted.
  const std::string bad_records[] = {
      "not json",
      "{\"stage\":\"" + dir_.path() + "/release-102\"}",
      "{\"stage\":\"release-102\"}",
      "{\"stage\":\"" + root_ + "/other-102\"}",
      "{\"stage\":\"\"}",
      "{\"stage\":5}",
  };
  for (const auto& record : bad_records) {
    WriteFile(root_ + "/ready-technician.json", record, 0600);
    auto refused = Clean();
    ASSERT_FALSE(refused) << record;
    EXPECT_EQ(refused.error(), "pending update cannot be identified; cache preserved");
    EXPECT_TRUE(Exists(root_ + "/release-102"));
  }
  fs::remove(root_ + "/ready-technician.json");
  // The target is a valid record, so the refusal comes from the link and not from what it says.
  fs::create_symlink(root_ + "/ready-host.json", root_ + "/ready-technician.json");
  EXPECT_FALSE(Clean());
}

TEST_F(CacheTest, UnknownProduct) {
  EXPECT_EQ(Clean(false, "viewer").error(), "invalid product");
}

TEST_F(CacheTest, LockIsExclusiveAndMustBeAPlainFile) {
  {
    // Both attempts come from one process, so the lock has to exclude a second holder there too; a
    // lock owned by the process as a whole would let it through.
    auto first = lockCache(root_);
    ASSERT_TRUE(first) << first.error();
    auto second = lockCache(root_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another update operation is in progress");
  }
  EXPECT_TRUE(lockCache(root_));  // released with its holder
  EXPECT_EQ(ModeOf(root_ + "/.maintenance.lock") & 07777, 0600u);

  // A folder and then a link take the lock file's name. The link's target is an ordinary private
  // file, so following it would have worked.
  fs::remove(root_ + "/.maintenance.lock");
  fs::create_directory(root_ + "/.maintenance.lock");
  EXPECT_FALSE(lockCache(root_));
  fs::remove(root_ + "/.maintenance.lock");
  WriteFile(dir_.path() + "/elsewhere", "", 0600);
  fs::create_symlink(dir_.path() + "/elsewhere", root_ + "/.maintenance.lock");
  EXPECT_FALSE(lockCache(root_));

  fs::create_directory_symlink(root_, dir_.path() + "/linked");
  EXPECT_EQ(lockCache(dir_.path() + "/linked").error(), "invalid update cache path");
}

// The limit is inclusive: 4096 bytes pass and 4097 do not. The pipe has no writer, so a plain
// blocking open for reading would hang here instead of failing.
TEST_F(CacheTest, SmallFilesAreReadWithinTheirLimitAndNeverThroughLinksOrPipes) {
  WriteFile(root_ + "/small", std::string(4096, 'x'), 0600);
  WriteFile(root_ + "/large", std::string(4097, 'x'), 0600);
  ::mkfifo((root_ + "/fifo").c_str(), 0600);
  fs::create_symlink(root_ + "/small", root_ + "/link");
  EXPECT_EQ(readCacheFile(root_ + "/small", 4096).value().size(), 4096u);
  EXPECT_EQ(readCacheFile(root_ + "/large", 4096).error(), "invalid update cache metadata");
  EXPECT_EQ(readCacheFile(root_ + "/fifo", 4096).error(), "invalid update cache metadata");
  EXPECT_FALSE(readCacheFile(root_ + "/link", 4096));
}

TEST_F(CacheTest, PrivateDirMakesTheFolderPrivateAndRefusesLinks) {
  // Neither parent exists yet, so the whole chain has to be created.
  const std::string made = dir_.path() + "/a/b/c";
  ASSERT_TRUE(privateDir(made));
  EXPECT_EQ(ModeOf(made) & 07777, 0700u);
  ::chmod(made.c_str(), 0755);
  ASSERT_TRUE(privateDir(made));
  EXPECT_EQ(ModeOf(made) & 07777, 0700u);
  // The link is an early part of the path and the folders behind it are real, so checking the last
  // part alone would miss it.
  fs::create_directory_symlink(dir_.path() + "/a", dir_.path() + "/link");
  EXPECT_EQ(privateDir(dir_.path() + "/link/b/c").error(), "update directory must not use symbolic links");
}

// The marker is read before TakeFailure is called, since taking it also removes it: the first call
// afterwards gives true and the next gives false.
TEST(FailureMarker, IsTakenOnce) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_FALSE(TakeFailure());
  SaveFailure();
  const std::string marker = home.path() + "/Library/Caches/Glimmerstead/Updates/last-update-failed";
  EXPECT_EQ(ReadFile(marker), "Update did not complete");
  EXPECT_EQ(ModeOf(marker) & 07777, 0600u);
  EXPECT_TRUE(TakeFailure());
  EXPECT_FALSE(TakeFailure());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(CacheRoot().error(), "$HOME is not defined");
}

}  // namespace
