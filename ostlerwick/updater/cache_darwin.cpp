/*
 * Keeps the updater's per-user cache folder private, locked and tidy, and removes stage folders
 * that are old and no longer needed. CleanupCache finds the root, makes it private, takes the lock
 * and then hands over to cleanupCacheLocked. Ready records and stage manifests are read through
 * readCacheFile, and a stage can be removed only after its manifest has verified. Separately, a
 * small marker file carries the news of a failed installation from SaveFailure in one run to
 * TakeFailure in a later one.
 */
#include "cache_darwin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin.h"
#include "files.h"
#include "manifest.h"

namespace ostlerwick::updater {

namespace {

constexpr size_t kManifestLimit = kMaxDocumentBytes;
// The cast on the first factor keeps the product in 64 bits: it comes to 259200000000000, far
// beyond a 32-bit int.
constexpr int64_t kStaleAfterNs = int64_t(72) * 3600 * 1000000000;
constexpr std::string_view kFailureMarker = "last-update-failed";
constexpr std::string_view kFailureText = "Update did not complete";

int64_t Nanoseconds(const struct timespec& t) {
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Expected<std::vector<std::string>> ListNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(files::SysError("open", dir, errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Total size of the regular files beneath `path`, links not followed.
Expected<int64_t> TreeBytes(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(files::SysError("lstat", path, errno));
  if (S_ISREG(st.st_mode)) return int64_t(st.st_size);
  // Links, sockets and other special entries count as zero, so a link to a large folder adds
  // nothing.
  if (!S_ISDIR(st.st_mode)) return int64_t(0);
  auto names = ListNames(path);
  if (!names) return tl::unexpected(names.error());
  int64_t total = 0;
  for (const auto& name : *names) {
    auto bytes = TreeBytes(files::Join(path, name));
    if (!bytes) return bytes;
    total += *bytes;
  }
  return total;
}

// The stage folder named by a ready record, which the clean-up must spare.
Expected<std::string> ProtectedStage(const std::string& root, const std::string& record_path) {
  auto bytes = readCacheFile(record_path, kReadyRecordLimit);
  // The message can stay empty because cleanupCacheLocked replaces every failure from here with
  // its own text.
  if (!bytes) return Fail("");
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("");
  auto it = doc.find("stage");
  if (it != doc.end() && !it->is_string()) return Fail("");
  std::string stage = it == doc.end() ? "" : it->get<std::string>();
  // The stage must lie directly inside root and carry the prefix. With root /c, "/c/release-7"
  // yields "release-7", while "/c/x/release-7" and "/c/other" fail. A missing key became "" above
  // and fails here too.
  if (stage.empty() || stage.front() != '/' || files::Dir(stage) != root ||
      !files::HasPrefix(files::Base(stage), kStagePrefix)) {
    return Fail("");
  }
  return files::Base(stage);
}

struct Candidate {
  std::string name;
  int64_t build = 0;
  int64_t modified = 0;
  bool is_protected = false;
};

}  // namespace

// A moved-from lock holds -1 and releases nothing, so the descriptor is closed once, by its last
// holder.
CacheLock::~CacheLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

Expected<std::string> CacheRoot() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Fail("$HOME is not defined");
  return files::Join(files::Join(home, "Library/Caches"), "Glimmerstead/Updates");
}

std::string ReadyRecordPath(const std::string& root, std::string_view product) {
  return files::Join(root, "ready-" + std::string(product) + ".json");
}

Expected<> privateDir(const std::string& path) {
  if (auto made = files::MakeDirs(path, 0700); !made) return made;
  auto resolved = files::Resolve(path);
  if (!resolved) return tl::unexpected(resolved.error());
  auto absolute = files::Absolute(path);
  if (!absolute) return tl::unexpected(absolute.error());
  // Resolve follows links and Absolute leaves them alone, so a link in any component makes the two
  // differ.
  if (*resolved != *absolute) return Fail("update directory must not use symbolic links");
  // MakeDirs leaves the mode of an existing folder as it was, so the mode is set again here.
  if (::chmod(path.c_str(), 0700) != 0) return Fail(files::SysError("chmod", path, errno));
  return {};
}

Expected<CacheLock> lockCache(const std::string& root) {
  auto resolved = files::Resolve(root);
  auto absolute = files::Absolute(root);
  if (!resolved || !absolute || *resolved != *absolute) return Fail("invalid update cache path");
  const std::string path = files::Join(root, ".maintenance.lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(files::SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("invalid update cache lock");
  }
  // LOCK_NB refuses at once instead of waiting. The lock belongs to this one open of the file, so
  // the system drops it if the process dies, and a second lockCache in the same process is refused
  // while the first is held.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Fail("another update operation is in progress");
  }
  return CacheLock(fd);
}

Expected<std::string> readCacheFile(const std::string& path, size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, so that the fstat below gets the
  // chance to reject it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(files::SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > limit) {
    ::close(fd);
    return Fail("invalid update cache metadata");
  }
  std::string bytes(limit + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the read's error is saved first.
      int err = errno;
      ::close(fd);
      return Fail(files::SysError("read", path, err));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// Takes no lock itself; CleanupCache holds one around the call. `now` is in seconds. With
// listing_only the result is built the same way but nothing is removed.
Expected<CacheCleanupResult> cleanupCacheLocked(const std::string& root, std::string_view product,
                                                int64_t current_build, int64_t now, std::string_view key,
                                                bool listing_only) {
  if (!ValidProduct(product)) return Fail("invalid product");
  auto names = ListNames(root);
  if (!names) return tl::unexpected(names.error());

  std::set<std::string> protected_names;
  for (const auto& name : *names) {
    if (!files::HasPrefix(name, "ready-") || !EndsWith(name, ".json")) continue;
    auto stage = ProtectedStage(root, files::Join(root, name));
    // One record that can't be understood, of whatever product, stops the clean-up before anything
    // is deleted, because the stage it refers to could not be spared.
    if (!stage) return Fail("pending update cannot be identified; cache preserved");
    protected_names.insert(*stage);
  }

  std::vector<Candidate> candidates;
  std::set<int64_t> old_builds;
  for (const auto& name : *names) {
    if (!files::HasPrefix(name, kStagePrefix)) continue;
    const std::string path = files::Join(root, name);
    struct stat st {};
    // lstat does not follow links, so a link with a stage's name is passed over.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto document = readCacheFile(files::Join(path, "manifest.json"), kManifestLimit);
    if (!document) continue;
    auto peeked = PeekManifest(*document);
    if (!peeked) continue;
    // The manifest's own Issued value is passed here instead of `now`. A folder whose manifest
    // fails to verify never becomes a candidate and is therefore left in place.
    auto manifest = Verify(*document, key, product, kPlatform, kArchitecture, 0, peeked->Issued);
    if (!manifest) continue;
    candidates.push_back({name, manifest->Build, Nanoseconds(st.st_mtim), protected_names.count(name) > 0});
    if (manifest->Build <= current_build) old_builds.insert(manifest->Build);
  }

  std::set<int64_t> kept_builds;
  // Picks the two highest builds not above the current one. With current build 12 and stages 9,
  // 10, 12 and 14, old_builds is 9, 10, 12 and kept_builds becomes 12 and 10.
  for (auto it = old_builds.rbegin(); it != old_builds.rend() && kept_builds.size() < 2; ++it) {
    kept_builds.insert(*it);
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.is_protected != b.is_protected) return a.is_protected;
    return a.modified > b.modified;
  });
  std::set<std::string> kept;
  for (const auto& c : candidates) {
    // erase succeeds once per build, so of several folders with the same build only the first in
    // sort order is kept: a protected one if there is one, otherwise the newest.
    if (kept_builds.erase(c.build) > 0) kept.insert(c.name);
  }

  CacheCleanupResult result;
  // File times are in nanoseconds, so `now` is scaled to match: 1000000 seconds gives a cutoff at
  // 740800 seconds.
  const int64_t cutoff = now * 1000000000 - kStaleAfterNs;
  for (const auto& c : candidates) {
    if (c.is_protected || c.build > current_build || kept.count(c.name) || c.modified > cutoff) continue;
    const std::string path = files::Join(root, c.name);
    struct stat st {};
    // A folder that was replaced or modified since it was listed no longer matches its verified
    // entry and is skipped.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || Nanoseconds(st.st_mtim) != c.modified) {
      continue;
    }
    // The size must be taken before the removal; a stage that can't be measured is kept.
    auto bytes = TreeBytes(path);
    if (!bytes) continue;
    if (!listing_only) {
      if (auto removed = files::RemoveAll(path); !removed) return Fail(removed.error());
    }
    result.Stages.push_back(c.name);
    result.Bytes += *bytes;
  }
  return result;
}

Expected<CacheCleanupResult> CleanupCache(std::string_view product, bool listing_only) {
  auto root = CacheRoot();
  if (!root) return tl::unexpected(root.error());
  struct stat st {};
  // With no cache there is nothing to clean, and returning here avoids creating the folder. Other
  // lstat errors go on to privateDir, which reports them.
  if (::lstat(root->c_str(), &st) != 0 && errno == ENOENT) return CacheCleanupResult{};
  if (auto made = privateDir(*root); !made) return tl::unexpected(made.error());
  auto lock = lockCache(*root);
  if (!lock) return tl::unexpected(lock.error());
  return cleanupCacheLocked(*root, product, builtin::current_build(), Now(), PublicKey(), listing_only);
}

// The result is dropped, so a failed clean-up does not stop the caller.
void cleanupStaleStages(const std::string& root, std::string_view product) {
  (void)cleanupCacheLocked(root, product, builtin::current_build(), Now(), PublicKey(), false);
}

void SaveFailure() {
  auto root = CacheRoot();
  if (!root || !privateDir(*root)) return;
  (void)files::WriteReplacing(files::Join(*root, kFailureMarker), kFailureText, ".last-update-failed-");
}

// Only the marker's existence counts; its text is not read. It is unlinked so that the same
// failure is not reported again.
bool TakeFailure() {
  auto root = CacheRoot();
  if (!root) return false;
  const std::string path = files::Join(*root, kFailureMarker);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  ::unlink(path.c_str());
  return true;
}

}  // namespace ostlerwick::updater
