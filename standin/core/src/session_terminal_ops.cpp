// Terminals of a session: each a shell of the simulated computer on a real pty, its output sent
// to the session's windows as it comes.
#include "connections.h"
#include "core.h"
#include "file_system.h"
#include "terminal.h"

namespace standin_core {
namespace {

std::string terminalKey(uint64_t link, int64_t terminalId) {
  return "link/" + std::to_string(link) + "/terminal/" + std::to_string(terminalId);
}

Json response(const char* type, int64_t terminalId) {
  Json e = namedEvent("terminal_response");
  e["type"] = type;
  e["terminal_id"] = terminalId;
  return e;
}

Json opened(int64_t terminalId, bool success, const std::string& message) {
  Json e = response("opened", terminalId);
  e["success"] = success;
  e["message"] = message;
  e["service_id"] = "";
  e["persistent_sessions"] = Json::array();
  return e;
}

// From the simulation thread: an event to every window of the connection, if it is still there.
void toConnection(uint64_t linkId, Json event) {
  Core::instance().simulation().locked([&](State& state, const Post& post) {
    auto it = state.world.links.find(linkId);
    if (it != state.world.links.end()) toLink(state, post, it->second, eventItem(event));
  });
}

std::shared_ptr<Shell> shellOf(Call& c, int64_t terminalId) {
  const uint64_t linkId = simSession(c.state(), c[arg::shared::sessionId])->link;
  return std::dynamic_pointer_cast<Shell>(
      Core::instance().simulation().find(terminalKey(linkId, terminalId)));
}

Answer openTerminal(Call& c, Link& link) {
  namespace a = arg::session_open_terminal;
  const int64_t terminalId = c[a::terminalId];
  const unsigned rows = c[a::rows];
  const unsigned cols = c[a::cols];
  const uint64_t linkId = simSession(c.state(), c[a::sessionId])->link;
  const ComputerSpec* machine = computer(c.state(), link.peerId);
  const Post post = afterReply(c);
  if (machine == nullptr || link.phase != Link::Phase::connected) {
    toLink(c.state(), post, link, eventItem(opened(terminalId, false, "Not connected")));
    return Value{};
  }
  if (auto shell = shellOf(c, terminalId)) {
    shell->resize(rows, cols);
    toLink(c.state(), post, link, eventItem(opened(terminalId, true, "Reconnected to existing terminal")));
    return Value{};
  }
  Simulation& sim = Core::instance().simulation();
  const std::string key = terminalKey(linkId, terminalId);
  const Side side = Side::remote(*machine);
  const std::filesystem::path folder = side.resolve(machine->home).value_or(machine->files);
  try {
    auto shell = Shell::start(
        sim, machine->shell, folder, rows, cols,
        [linkId, terminalId](std::string bytes) {
          Json e = response("data", terminalId);
          e["data"] = base64(bytes);
          toConnection(linkId, e);
        },
        [linkId, terminalId, key](int exitCode) {
          // Gone before the windows hear of it, so that input after "closed" finds no terminal.
          Core::instance().simulation().close(key);
          Json e = response("closed", terminalId);
          e["exit_code"] = exitCode;
          toConnection(linkId, e);
        });
    sim.keep(key, shell);
  } catch (const std::exception& e) {
    toLink(c.state(), post, link, eventItem(opened(terminalId, false, e.what())));
    return Value{};
  }
  toLink(c.state(), post, link, eventItem(opened(terminalId, true, "")));
  return Value{};
}

Error notOpen(int64_t terminalId) {
  return Error{"NO_TERMINAL", "terminal " + std::to_string(terminalId) + " is not open", {}};
}

}  // namespace

void serveSessionTerminals(Registry& r) {
  r.serve(OpId::session_open_terminal, onLink(openTerminal));
  r.serve(OpId::session_send_terminal_input, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_send_terminal_input;
            auto shell = shellOf(c, c[a::terminalId]);
            if (!shell) return notOpen(c[a::terminalId]);
            shell->write(c[a::data]);
            return Value{};
          }));
  r.serve(OpId::session_resize_terminal, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_resize_terminal;
            auto shell = shellOf(c, c[a::terminalId]);
            if (!shell) return notOpen(c[a::terminalId]);
            shell->resize(static_cast<unsigned>(c[a::rows]), static_cast<unsigned>(c[a::cols]));
            return Value{};
          }));
  r.serve(OpId::session_close_terminal, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_close_terminal;
            const uint64_t linkId = simSession(c.state(), c[a::sessionId])->link;
            Core::instance().simulation().close(terminalKey(linkId, c[a::terminalId]));
            return Value{};
          }));
}

}  // namespace standin_core
