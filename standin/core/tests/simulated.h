// Sessions to simulated computers through the library's own symbols: a fixture in a temporary
// folder, the calls a window makes, and the items its streams receive.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "library.h"

namespace standin_test {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A temporary folder that goes with the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes `fixture` next to a "files" folder of each computer and hands it to the core.
void useFixture(const TempDir& dir, const json& fixture);
void writeFile(const fs::path& path, const std::string& content);
std::string readFile(const fs::path& path);

// A session event item `[0,[0,"{...}"]]` as its JSON object; null for other items.
json eventOf(const std::string& message);
std::string eventName(const std::string& message);
// A matcher for Inbox::takeUntil: the event of this name.
std::function<bool(const std::string&)> isEvent(const std::string& name);
std::function<bool(const std::string&)> isItem(const std::string& message);

// Calls as a window makes them; ports are the test's own numbers. `kind`: "desktop", "file",
// "camera", "forward", "rdp" or "terminal".
std::string addSession(uint8_t seed, const std::string& peer, const std::string& password = "",
                       const std::string& kind = "desktop");
void startSession(int64_t port, uint8_t seed, const std::string& peer);
void closeSession(int64_t port, uint8_t seed);
// A sync call's record, described, and freed.
std::string syncRecord(WireSyncReturn record);

std::string inputLog(const std::string& peer);

}  // namespace standin_test
