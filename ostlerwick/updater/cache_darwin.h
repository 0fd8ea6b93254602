// The private per-user update cache: layout, lock, bounded reads, clean-up and
// the marker of a failed installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"
#include "result_line.h"

namespace ostlerwick::updater {

inline constexpr size_t kReadyRecordLimit = 4096;
inline constexpr std::string_view kStagePrefix = "release-";

Expected<std::string> CacheRoot();
std::string ReadyRecordPath(const std::string& root, std::string_view product);

// Makes sure the folder exists, is 0700 and is reached without symbolic links.
Expected<> privateDir(const std::string& path);

class CacheLock {
 public:
  explicit CacheLock(int fd) : fd_(fd) {}
  CacheLock(CacheLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CacheLock& operator=(CacheLock&&) = delete;
  ~CacheLock();

 private:
  int fd_;
};

Expected<CacheLock> lockCache(const std::string& root);
Expected<std::string> readCacheFile(const std::string& path, size_t limit);

Expected<CacheCleanupResult> CleanupCache(std::string_view product, bool listing_only);
Expected<CacheCleanupResult> cleanupCacheLocked(const std::string& root, std::string_view product,
                                                int64_t current_build, int64_t now, std::string_view key,
                                                bool listing_only);
void cleanupStaleStages(const std::string& root, std::string_view product);

void SaveFailure();
bool TakeFailure();

}  // namespace ostlerwick::updater
