// The release feed a run names in the environment: GLIMMERSTEAD_STANDIN_RELEASE
// is the release address the core reports (the feed's origin is its scheme,
// host and port), GLIMMERSTEAD_STANDIN_RELEASE_CA the CA its downloads trust,
// GLIMMERSTEAD_STANDIN_OPEN the tool a downloaded package is handed to.
#pragma once

#include <optional>
#include <string>

namespace standin_core {

struct UpdateFeed {
  std::string release;
  std::string origin;  // "https://host:port", no path
  std::string caFile;
  std::string openTool;
};

// None when no feed is named.
std::optional<UpdateFeed> updateFeed();
// Whether `url` lies on the feed: the same origin, then a path.
bool onFeed(const UpdateFeed& feed, const std::string& url);
// Runs the open tool on `path` and waits; false when it could not run or failed.
bool openPackage(const UpdateFeed& feed, const std::string& path);

}  // namespace standin_core
