// The session registry: sessions the windows registered and the event streams they listen to.
// The simulated computer behind a session is not part of it.
#include "core.h"

namespace standin_core {

void serveSessions(Registry& r) {
  r.serve(OpId::session_add_sync, [](Call& c) -> Answer {
    c.state().sessions[c.sessionId(0)].peerId = c.text(1);
    return Value{std::string()};
  });
  r.serve(OpId::session_start, [](Call& c) -> Answer {
    auto it = c.state().sessions.find(c.sessionId(0));
    if (it == c.state().sessions.end())
      return Error{"NO_SESSION", "session " + c.sessionId(0) + " is not registered", {}};
    it->second.streams.push_back(c.port());
    return Value{};
  });
  r.serve(OpId::session_close, [](Call& c) -> Answer {
    auto it = c.state().sessions.find(c.sessionId(0));
    if (it == c.state().sessions.end()) return Value{};
    for (int64_t port : it->second.streams) c.postAfter(port, streamEnd());
    c.state().sessions.erase(it);
    return Value{};
  });
}

}  // namespace standin_core
