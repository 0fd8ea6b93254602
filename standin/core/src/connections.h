// Sessions to the simulated computers: finding them, telling their windows, connecting with
// password and second factor, and closing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "call.h"
#include "simulation.h"
#include "state.h"

namespace standin_core {

using Json = nlohmann::ordered_json;

// A session event item (EventToUI "event") of a JSON object.
Value eventItem(const Json& event);
// A session event JSON object with its name.
Json namedEvent(const char* name);

// Posts that go after the call's reply.
Post afterReply(Call& c);

World& world(State& state);  // loads the fixture on first use
const ComputerSpec* computer(State& state, const std::string& peerId);

SimSession* simSession(State& state, const std::string& sessionId);
Link* linkOf(State& state, const std::string& sessionId);
// Options the core keeps for the peer of a session, in the peer's stored record.
std::optional<std::string> peerOption(State& state, const std::string& sessionId, const std::string& key);
// Stores an option of the session's peer; "" removes it.
void setPeerOption(State& state, const std::string& sessionId, const std::string& key,
                   const std::string& value);
std::optional<std::string> peerUiOption(State& state, const std::string& sessionId, const std::string& key);
void setPeerUiOption(State& state, const std::string& sessionId, const std::string& key,
                     const std::string& value);

// An item to every window of one session, or of every session of a connection.
void toSession(State& state, const Post& post, const std::string& sessionId, const Value& item);
void toLink(State& state, const Post& post, const Link& link, const Value& item);

// Registers a session id on a new connection to the peer.
void addSession(State& state, const std::string& sessionId, const std::string& peerId, Kind kind, bool rdp,
                std::string password, std::optional<std::string> connToken);
// Registers a session id on the connection the peer already has; the error text, or "".
std::string addExistingSession(State& state, const std::string& sessionId, const std::string& peerId,
                               const std::vector<int32_t>& displays, bool viewCamera);
// A window listens to the session: the first one makes the connection.
void sessionListened(State& state, const Post& post, const std::string& sessionId, int64_t port);
void closeSession(State& state, const std::string& sessionId);
// Listens on the local ports of the peer's stored port forwards.
void startForwards(State& state, const Post& post, uint64_t linkId);
// Ends the file jobs of a connection, removing what they wrote halfway; an unfinished one is
// kept for the peer and offered to its next file-transfer session ("load_last_job").
void dropJobs(State& state, uint64_t linkId);
void offerLastJob(State& state, const Post& post, const Link& link);

// Connects (again) and asks for what the computer wants before it lets the session in.
void connect(State& state, const Post& post, uint64_t linkId);
void login(State& state, const Post& post, uint64_t linkId, const std::string& password, bool remember);
void secondFactor(State& state, const Post& post, uint64_t linkId, const std::string& code);

// What the computer itself does to its connections, as a JSON object with "act":
//   "drop" (the connection breaks; "text", "retry" [true] of the error message box),
//   "accept" / "refuse" (its user answers a session waiting for acceptance),
//   "permission" ("permissions": {name: bool}), "quality" ("quality": the figures),
//   "restart" (the computer restarts: the "restarting" message box, then the connection is gone).
// Answers how many connections it reached. Throws std::exception for a malformed act.
// The connection's shells stay with the computer when the peer option "terminal-persistent" is on.
void keepTerminals(State& state, uint64_t linkId, const Link& link);
// The act "terminal_output": {"chunk": N, "byte_list": bool}.
void setTerminalOutputForm(State& state, const std::string& peerId, const Json& act);
int computerActs(State& state, const Post& post, const std::string& peerId, const std::string& act);

// The peer_info event of a connection.
Json peerInfo(const ComputerSpec& computer, const Link& link);
Json displayJson(const DisplaySpec& shown, const DisplaySpec& native);

Error noSession(const std::string& sessionId);
// A handler of an operation on a registered session (its id the argument sessionId), given the
// session's connection; NO_SESSION for an unknown one.
Handler onLink(std::function<Answer(Call&, Link&)> f);

// Appends an entry to the computer's input log.
void logInput(State& state, const std::string& sessionId, Json entry);

}  // namespace standin_core
