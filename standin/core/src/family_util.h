// Small helpers shared by the families that answer from options and files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core.h"

namespace standin_core {

// This device's UUID: base64 of the machine identifier, as stable as the machine.
std::string deviceUuid();

inline Error invalidArgument(std::string message) {
  return Error{"INVALID_ARGUMENT", std::move(message), {}};
}

inline std::string trueFalse(bool b) {
  return b ? "true" : "false";
}

inline std::string jsonText(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Queues a global event for the windows `target` addresses ("" for all, "main", "remote", ...),
// to go out after the call's reply.
inline void postGlobal(Call& c, const std::string& target, const nlohmann::json& event) {
  for (const GlobalStream& stream : c.state().globalStreams)
    if (addressedTo(target, stream.appType)) c.postAfter(stream.port, streamItem(jsonText(event)));
}

// The UI's ConnType index of a session to a simulated computer: default, file transfer,
// port forward, rdp, terminal, view camera; -1 for a session without a connection.
inline int connTypeOf(State& s, const std::string& sessionId) {
  auto sim = s.world.sessions.find(sessionId);
  if (sim == s.world.sessions.end()) return -1;
  auto link = s.world.links.find(sim->second.link);
  if (link == s.world.links.end()) return -1;
  switch (link->second.kind) {
    case Kind::desktop:
      return 0;
    case Kind::fileTransfer:
      return 1;
    case Kind::portForward:
      return link->second.rdp ? 3 : 2;
    case Kind::terminal:
      return 4;
    case Kind::viewCamera:
      return 5;
  }
  return -1;
}

// The application name the runner announces, "Velmoran" when it says nothing.
std::string appName();
// The API server in effect, without a trailing slash; empty for none.
std::string apiServer();

}  // namespace standin_core
