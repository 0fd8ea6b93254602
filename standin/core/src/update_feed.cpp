/*
 * Reads the release feed from environment variables, tells whether an address lies on it, and
 * hands a package to an outside tool. The environment is read afresh on each updateFeed call, and
 * the origin worked out there is what onFeed compares with.
 */
#include "update_feed.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

extern char** environ;

namespace standin_core {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "scheme://authority" of an address; empty when it has none.
std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  const auto path = url.find_first_of("/?#", scheme + 3);
  const std::string origin = url.substr(0, path);
  return origin.size() > scheme + 3 ? origin : std::string();
}

}  // namespace

std::optional<UpdateFeed> updateFeed() {
  UpdateFeed feed{env("GLIMMERSTEAD_STANDIN_RELEASE"),
                  {},
                  env("GLIMMERSTEAD_STANDIN_RELEASE_CA"),
                  env("GLIMMERSTEAD_STANDIN_OPEN")};
  feed.origin = originOf(feed.release);
  if (feed.origin.empty()) return std::nullopt;
  return feed;
}

bool onFeed(const UpdateFeed& feed, const std::string& url) {
  return url.size() > feed.origin.size() && url.compare(0, feed.origin.size(), feed.origin) == 0 &&
         url[feed.origin.size()] == '/';
}

bool openPackage(const UpdateFeed& feed, const std::string& path) {
  if (feed.openTool.empty()) return false;
  // Copied because argv needs writable char pointers.
  std::string tool = feed.openTool;
  std::string file = path;
  char* argv[] = {tool.data(), file.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A tool ended by a signal counts as failed, as does a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace standin_core
