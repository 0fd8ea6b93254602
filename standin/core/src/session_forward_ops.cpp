// Port forwards of a session: kept in the peer's stored record, and while the session is
// connected each is a real loopback listener joined to a service of the simulated computer.
#include <algorithm>
#include <boost/system/system_error.hpp>

#include "connections.h"
#include "core.h"
#include "tunnels.h"

namespace standin_core {
namespace {

// The key under which a forward's listener is kept in the simulation, for example
// "link/7/forward/8080" for link 7 and local port 8080. Adding and removing must build it in the
// same way, because removal finds the listener by this text alone.
std::string forwardKey(uint64_t linkId, int64_t localPort) {
  return "link/" + std::to_string(linkId) + "/forward/" + std::to_string(localPort);
}

// The loopback port where the computer answers `host`:`port`, or 0 when nothing does.
uint16_t serviceOf(const ComputerSpec& computer, const std::string& host, int32_t port) {
  // The host is compared as exact text and the port must be among the computer's echo ports. Any
  // other target gives 0 before an echo server is looked up or started.
  const auto& echo = computer.echoPorts;
  if ((host != "localhost" && host != "127.0.0.1") || std::find(echo.begin(), echo.end(), port) == echo.end())
    return 0;
  Simulation& sim = Core::instance().simulation();
  const std::string key = "computer/" + computer.id + "/echo";
  // The cast gives null both when nothing is kept under the key and when something of another type
  // is. The first request then starts the server and keeps it, so later requests for this computer
  // share it. With echo ports 80 and 3389, both lead to the same loopback port.
  auto server = std::dynamic_pointer_cast<EchoServer>(sim.find(key));
  if (!server) {
    server = EchoServer::start(sim);
    sim.keep(key, server);
  }
  return server->port();
}

// Takes the wide type so that large values are still seen as such. The upper bound also matters to
// listen, which narrows the local port to 16 bits, where 65536 would turn into 0.
bool validPort(int64_t port) {
  return port > 0 && port <= 65535;
}

// Opens the listener of one forward. The link must exist, since at() throws for an unknown id,
// while a peer with no simulated computer is skipped silently.
void listen(State& state, const Post& post, uint64_t linkId, const PortForward& forward) {
  Link& link = state.world.links.at(linkId);
  const ComputerSpec* machine = computer(state, link.peerId);
  if (machine == nullptr) return;
  Simulation& sim = Core::instance().simulation();
  try {
    sim.keep(forwardKey(linkId, forward.localPort),
             startTunnel(sim, static_cast<uint16_t>(forward.localPort),
                         serviceOf(*machine, forward.remoteHost, forward.remotePort)));
  } catch (const boost::system::system_error& e) {
    // A port that can't be opened becomes an error box on the link instead of an exception, so
    // startForwards goes on to the next forward. The stored forward is left as it was.
    Json box = namedEvent("msgbox");
    box["type"] = "error";
    box["title"] = "Port forward";
    box["text"] = "Failed to listen on port " + std::to_string(forward.localPort) + ": " + e.code().message();
    box["link"] = "";
    box["hasRetry"] = "";
    toLink(state, post, link, eventItem(box));
  }
}

}  // namespace

void startForwards(State& state, const Post& post, uint64_t linkId) {
  Link& link = state.world.links.at(linkId);
  // An RDP link gets its one tunnel and returns, so the forwards stored for the peer are not
  // opened on it.
  if (link.rdp) {
    // No RDP client runs here: the port is there for one, and "New RDP" names it.
    const ComputerSpec* machine = computer(state, link.peerId);
    if (machine == nullptr) return;
    Simulation& sim = Core::instance().simulation();
    // Passes 0 as the local port and reads the real one back from the tunnel. The target is a live
    // service only if the computer lists 3389 among its echo ports.
    auto tunnel = startTunnel(sim, 0, serviceOf(*machine, "localhost", 3389));
    link.rdpPort = tunnel->port();
    sim.keep("link/" + std::to_string(linkId) + "/rdp", tunnel);
    return;
  }
  const PeerRecord* peer = state.own.peer(link.peerId);
  if (peer == nullptr) return;
  // Iterates over a copy, so the loop doesn't depend on the stored record staying unchanged while
  // listen works with the same state.
  const std::vector<PortForward> forwards = peer->portForwards;
  for (const PortForward& forward : forwards) listen(state, post, linkId, forward);
}

void serveSessionForwards(Registry& r) {
  r.serve(OpId::session_add_port_forward, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_add_port_forward;
            const PortForward forward{static_cast<int32_t>(c[a::localPort]), c[a::remoteHost],
                                      static_cast<int32_t>(c[a::remotePort])};
            if (!validPort(forward.localPort) || !validPort(forward.remotePort) || forward.remoteHost.empty())
              return Error{"INVALID_ARGUMENT", "not a port forward", {}};
            auto& forwards = c.state().own.edit(link.peerId).portForwards;
            // Keeps at most one forward per local port: adding 8080 to 80 and then 8080 to 3389
            // leaves only the second, placed at the end.
            std::erase_if(forwards, [&](const PortForward& f) { return f.localPort == forward.localPort; });
            forwards.push_back(forward);
            c.state().own.save();
            const uint64_t linkId = simSession(c.state(), c[a::sessionId])->link;
            // Before the link is connected, only the record changes; startForwards opens a
            // listener from it.
            if (link.phase == Link::Phase::connected) listen(c.state(), afterReply(c), linkId, forward);
            return Value{};
          }));
  r.serve(OpId::session_remove_port_forward, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_remove_port_forward;
            const int64_t localPort = c[a::localPort];
            // Removing a port that has no forward is no error: nothing is erased and the record is
            // saved all the same.
            std::erase_if(c.state().own.edit(link.peerId).portForwards,
                          [&](const PortForward& f) { return f.localPort == localPort; });
            c.state().own.save();
            Core::instance().simulation().close(
                forwardKey(simSession(c.state(), c[a::sessionId])->link, localPort));
            return Value{};
          }));
  r.serve(OpId::session_new_rdp, onLink([](Call& c, Link& link) -> Answer {
            logInput(c.state(), c[arg::session_new_rdp::sessionId],
                     {{"kind", "action"}, {"action", "new_rdp"}, {"port", link.rdpPort}});
            return Value{};
          }));
}

}  // namespace standin_core
