/*
 * Forgets a closed port in all listener lists and decides which windows an event is meant for.
 */
#include "state.h"

#include <algorithm>

namespace standin_core {

void State::dropPort(int64_t port) {
  std::erase_if(globalStreams, [&](const GlobalStream& s) { return s.port == port; });
  for (auto& [id, session] : sessions) std::erase(session.streams, port);
}

bool addressedTo(const std::string& target, const std::string& appType) {
  if (target.empty() || target == appType) return true;
  // The comma must follow directly: "remote" matches "remote,3", and "remote,3" does not match
  // "remote,31".
  return appType.size() > target.size() && appType.compare(0, target.size(), target) == 0 &&
         appType[target.size()] == ',';
}

}  // namespace standin_core
