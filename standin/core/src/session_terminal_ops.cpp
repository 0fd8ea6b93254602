// Terminals of a session: each a shell of the simulated computer on a real pty, its output sent
// to the session's windows as it comes. With the peer option "terminal-persistent" on, a shell
// outlives the connection: its output is kept (bounded) and replayed when a later connection
// opens the same terminal.
#include <algorithm>

#include "connections.h"
#include "core.h"
#include "file_system.h"
#include "terminal.h"

namespace standin_core {
namespace {

// Output kept for a terminal while no connection shows it; the oldest goes first.
constexpr size_t kKeptOutput = 256 * 1024;
// Used instead of the plain reconnect message only when there is missed output to replay.
constexpr const char* kReplayMessage = "Reconnected to existing terminal with pending output";

// Names a terminal shown by a connection, such as "link/3/terminal/1". The key holds the link and
// not the session, so the sessions of one link share their terminals.
std::string liveKey(uint64_t link, int64_t terminalId) {
  return "link/" + std::to_string(link) + "/terminal/" + std::to_string(terminalId);
}

// The closing slashes matter: the prefix for peer "12" cannot match keys of peer "123", and what
// follows it is the bare terminal id that persistentIds parses.
std::string keptPrefix(const std::string& peerId) {
  return "kept/" + peerId + "/terminal/";
}

std::string keptKey(const std::string& peerId, int64_t terminalId) {
  return keptPrefix(peerId) + std::to_string(terminalId);
}

// Where a shell's output goes; read and changed with the core's state locked.
struct Route {
  uint64_t link = 0;  // 0 while kept without a connection
  std::string key;    // where the shell is kept in the simulation
  std::string kept;   // output while no connection showed it
};

// A shell with its route, kept in the simulation.
class Terminal : public Resource {
 public:
  Terminal(std::shared_ptr<Shell> shell, std::shared_ptr<Route> route)
      : shell(std::move(shell)), route(std::move(route)) {}
  // Closing the resource ends the shell, so a terminal that should live on must be moved with take
  // and keep, not closed.
  void close() override { shell->close(); }

  std::shared_ptr<Shell> shell;
  // Shared with the callbacks of the running shell: changing the link or key here redirects its
  // later output and its exit without restarting it.
  std::shared_ptr<Route> route;
};

// Common base of the "opened", "data", "error" and "closed" events, which differ in the fields
// their senders add.
Json response(const char* type, int64_t terminalId) {
  Json e = namedEvent("terminal_response");
  e["type"] = type;
  e["terminal_id"] = terminalId;
  return e;
}

// Failures leave `persistent` at its default, so the event still carries an empty list.
Json opened(int64_t terminalId, bool success, const std::string& message, Json persistent = Json::array()) {
  Json e = response("opened", terminalId);
  e["success"] = success;
  e["message"] = message;
  e["service_id"] = "";
  e["persistent_sessions"] = std::move(persistent);
  return e;
}

// The "data" events of `bytes` in the computer's output form.
std::vector<Json> dataEvents(const State& state, const std::string& peerId, int64_t terminalId,
                             const std::string& bytes) {
  TerminalOutputForm form;
  if (auto it = state.world.terminalForms.find(peerId); it != state.world.terminalForms.end())
    form = it->second;
  // A chunk of 0 means everything in one event. The minimum of 1 keeps the step above zero, and
  // empty input yields no events at all. With a chunk of 4, ten bytes become parts of 4, 4 and 2.
  const size_t step = form.chunk == 0 ? std::max<size_t>(bytes.size(), 1) : form.chunk;
  std::vector<Json> out;
  for (size_t at = 0; at < bytes.size(); at += step) {
    // The cut counts bytes, so it can fall inside a multi-byte character; a window has to join the
    // decoded parts before reading them as text.
    const std::string part = bytes.substr(at, step);
    Json e = response("data", terminalId);
    if (form.byteList) {
      Json list = Json::array();
      // Going through unsigned char keeps high bytes positive: 0xFF is listed as 255, not -1.
      for (unsigned char b : part) list.push_back(static_cast<int>(b));
      e["data"] = std::move(list);
    } else {
      e["data"] = base64(part);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Null means either that nothing is kept under the key or that the resource there is not a
// Terminal.
std::shared_ptr<Terminal> terminalAt(const std::string& key) {
  return std::dynamic_pointer_cast<Terminal>(Core::instance().simulation().find(key));
}

// Finds only terminals on the session's current link. One kept without a connection stays out of
// reach until openTerminal moves it to a live key. The session must exist.
std::shared_ptr<Terminal> terminalOf(Call& c, int64_t terminalId) {
  return terminalAt(liveKey(simSession(c.state(), c[arg::shared::sessionId])->link, terminalId));
}

// Looks up by peer id because keepTerminals has a link but no session to ask through. None means
// no record or no such option.
std::optional<std::string> optionOfPeer(State& state, const std::string& peerId, const std::string& key) {
  const PeerRecord* peer = state.own.peer(peerId);
  if (peer == nullptr) return std::nullopt;
  auto it = peer->options.find(key);
  return it == peer->options.end() ? std::nullopt : std::optional(it->second);
}

// The ids of the terminals the computer keeps for the peer, and those the connection shows.
Json persistentIds(uint64_t linkId, const std::string& peerId) {
  // The set sorts the ids and lists an id only once even if it is both kept and live.
  std::set<int64_t> ids;
  for (const std::string& prefix : {keptPrefix(peerId), "link/" + std::to_string(linkId) + "/terminal/"})
    for (const std::string& key : Core::instance().simulation().keys(prefix))
      ids.insert(std::stoll(key.substr(prefix.size())));
  return Json(std::vector<int64_t>(ids.begin(), ids.end()));
}

void startShell(Call& c, Link& link, uint64_t linkId, int64_t terminalId, unsigned rows, unsigned cols,
                const Post& post) {
  // Must not be null, since it is used below without a test; openTerminal checks the same lookup
  // before calling.
  const ComputerSpec* machine = computer(c.state(), link.peerId);
  Simulation& sim = Core::instance().simulation();
  // Both callbacks and the Terminal hold this one object, so the callbacks follow the terminal
  // from connection to connection.
  auto route = std::make_shared<Route>();
  route->link = linkId;
  route->key = liveKey(linkId, terminalId);
  // Copied because the output callback can run long after this call, when the Link reference may
  // no longer be valid.
  const std::string peerId = link.peerId;
  const Side side = Side::remote(*machine);
  // The shell starts in the home folder, or in the root of the computer's files when the home does
  // not resolve.
  const std::filesystem::path folder = side.resolve(machine->home).value_or(machine->files);
  auto shell = Shell::start(
      sim, machine->shell, folder, rows, cols,
      [route, peerId, terminalId](std::string bytes) {
        // Shell output arrives outside any call, so the callback takes the lock itself before it
        // reads the route or the links.
        Core::instance().simulation().locked([&](State& state, const Post& post) {
          auto it = state.world.links.find(route->link);
          // Output is stored when the route has no link, and also when its link is no longer in
          // the table.
          if (route->link == 0 || it == state.world.links.end()) {
            route->kept += bytes;
            // Drops from the front, so the newest 262144 bytes stay: a full buffer that gets 1000
            // more loses its oldest 1000.
            if (route->kept.size() > kKeptOutput) route->kept.erase(0, route->kept.size() - kKeptOutput);
            return;
          }
          for (Json& e : dataEvents(state, peerId, terminalId, bytes))
            toLink(state, post, it->second, eventItem(e));
        });
      },
      [route, terminalId](int exitCode) {
        Core::instance().simulation().locked([&](State& state, const Post& post) {
          // Gone before the windows hear of it, so that input after "closed" finds no terminal.
          Core::instance().simulation().close(route->key);
          // A shell that ends while no connection shows it has nobody to tell, so it goes without
          // a "closed" event.
          auto it = state.world.links.find(route->link);
          if (route->link == 0 || it == state.world.links.end()) return;
          Json e = response("closed", terminalId);
          e["exit_code"] = exitCode;
          toLink(state, post, it->second, eventItem(e));
        });
      });
  // Reached only if the start did not throw, so a failed start leaves nothing under the key.
  sim.keep(route->key, std::make_shared<Terminal>(std::move(shell), route));
  (void)post;
}

// Tries four cases in order: no connection, a terminal already live on this link, one kept from an
// earlier connection, and a new shell. Each reports through an "opened" event while the call
// itself returns an empty Value, even on failure.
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
  Simulation& sim = Core::instance().simulation();
  // The shell takes the size of the window that asked last. Output already sent is not repeated
  // for it.
  if (auto live = terminalOf(c, terminalId)) {
    live->shell->resize(rows, cols);
    toLink(c.state(), post, link,
           eventItem(opened(terminalId, true, "Reconnected to existing terminal",
                            persistentIds(linkId, link.peerId))));
    return Value{};
  }
  // take removes the entry from its kept key, so the terminal is never listed under both keys.
  if (auto kept = std::dynamic_pointer_cast<Terminal>(sim.take(keptKey(link.peerId, terminalId)))) {
    // A terminal the computer kept: this connection shows it from now on, after what it missed.
    kept->route->link = linkId;
    kept->route->key = liveKey(linkId, terminalId);
    // The buffer is emptied as it is read, so missed output is replayed once.
    const std::string missed = std::exchange(kept->route->kept, "");
    kept->shell->resize(rows, cols);
    // Must come before persistentIds below, or the reopened terminal would be absent from its own
    // answer.
    sim.keep(kept->route->key, kept);
    Json answer =
        opened(terminalId, true, missed.empty() ? "Reconnected to existing terminal" : kReplayMessage,
               persistentIds(linkId, link.peerId));
    // The "opened" event with this flag is sent before the data, so the window knows that the
    // first output is a replay.
    answer["replay_terminal_output"] = !missed.empty();
    toLink(c.state(), post, link, eventItem(answer));
    for (Json& e : dataEvents(c.state(), link.peerId, terminalId, missed))
      toLink(c.state(), post, link, eventItem(e));
    return Value{};
  }
  try {
    startShell(c, link, linkId, terminalId, rows, cols, post);
  } catch (const std::exception& e) {
    // The text of the exception becomes the message shown to the window.
    toLink(c.state(), post, link, eventItem(opened(terminalId, false, e.what())));
    return Value{};
  }
  toLink(c.state(), post, link, eventItem(opened(terminalId, true, "", persistentIds(linkId, link.peerId))));
  return Value{};
}

Error notOpen(int64_t terminalId) {
  return Error{"NO_TERMINAL", "terminal " + std::to_string(terminalId) + " is not open", {}};
}

}  // namespace

// Moves the terminals of a link to keys of its peer, where a later openTerminal finds them. It
// sees only those still under the link's keys, so it has to run before they are closed.
void keepTerminals(State& state, uint64_t linkId, const Link& link) {
  std::string keep = optionOfPeer(state, link.peerId, "terminal-persistent").value_or("");
  // The same rule as for the toggle: a stored "N" is not empty and so beats a user default of "Y".
  if (keep.empty()) keep = userDefaultOption(state, "terminal-persistent");
  if (keep != "Y") return;
  Simulation& sim = Core::instance().simulation();
  const std::string prefix = "link/" + std::to_string(linkId) + "/terminal/";
  for (const std::string& key : sim.keys(prefix)) {
    auto terminal = std::dynamic_pointer_cast<Terminal>(sim.take(key));
    if (!terminal) continue;
    const int64_t terminalId = std::stoll(key.substr(prefix.size()));
    // Link 0 makes the output callback collect instead of send, and the new key lets the exit
    // callback close the right entry.
    terminal->route->link = 0;
    terminal->route->key = keptKey(link.peerId, terminalId);
    sim.keep(terminal->route->key, terminal);
  }
}

// Replaces the whole form: a field absent from `act` returns to its default. Running shells follow
// at once, since dataEvents looks the form up for each piece of output.
void setTerminalOutputForm(State& state, const std::string& peerId, const Json& act) {
  TerminalOutputForm& form = state.world.terminalForms[peerId];
  form.chunk = act.value("chunk", size_t{0});
  form.byteList = act.value("byte_list", false);
}

void serveSessionTerminals(Registry& r) {
  r.serve(OpId::session_open_terminal, onLink(openTerminal));
  r.serve(OpId::session_send_terminal_input, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_send_terminal_input;
            const int64_t terminalId = c[a::terminalId];
            auto terminal = terminalOf(c, terminalId);
            if (!terminal) {
              // The peer tells the window too, as the real one does for a shell that ended.
              Json e = response("error", terminalId);
              e["message"] = "Terminal " + std::to_string(terminalId) + " is not open";
              toLink(c.state(), afterReply(c), link, eventItem(e));
              return notOpen(terminalId);
            }
            terminal->shell->write(c[a::data]);
            return Value{};
          }));
  r.serve(OpId::session_resize_terminal, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_resize_terminal;
            auto terminal = terminalOf(c, c[a::terminalId]);
            // Unlike for input, only the caller learns of the missing terminal; no event goes to
            // the windows.
            if (!terminal) return notOpen(c[a::terminalId]);
            terminal->shell->resize(static_cast<unsigned>(c[a::rows]), static_cast<unsigned>(c[a::cols]));
            return Value{};
          }));
  r.serve(OpId::session_close_terminal, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_close_terminal;
            const uint64_t linkId = simSession(c.state(), c[a::sessionId])->link;
            // Works on the live key only, so a terminal kept without a connection is not touched.
            Core::instance().simulation().close(liveKey(linkId, c[a::terminalId]));
            return Value{};
          }));
}

}  // namespace standin_core
