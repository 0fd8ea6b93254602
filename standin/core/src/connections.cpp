/*
 * Simulates the connections this computer makes to the fixture's computers. A session is one
 * window, and several can share a Link, which holds the peer, the login phase and the displays.
 * addSession() or addExistingSession() must come first; listening then starts connect(), and the
 * link moves through password, second factor and the user's consent to connected, skipping steps
 * the computer does not ask for. login(), secondFactor() and computerActs() push it on, and
 * toLink() tells the link's windows. Links and sessions live in state.world, while remembered
 * passwords and options live in state.own.
 */
#include "connections.h"

#include <random>

#include "core.h"
#include "frames.h"

namespace standin_core {

Value eventItem(const Json& event) {
  return Array{int32_t{0}, event.dump()};
}

Json namedEvent(const char* name) {
  return Json{{"name", name}};
}

// Holds the call by reference, so the returned Post must not be kept beyond that call.
Post afterReply(Call& c) {
  return [&c](int64_t port, Value message) { c.postAfter(port, std::move(message)); };
}

// Fills in the default fixture on first use. Code that reads the fixture should come through here,
// because state.world.fixture may still be unset.
World& world(State& state) {
  World& w = state.world;
  if (!w.fixture) w.fixture = defaultFixture();
  return w;
}

// Looks for the full text first and only then for the part before the '?': "123?k=1" finds "123"
// unless a computer has that whole text as its id. Answers nullptr for an unknown computer.
const ComputerSpec* computer(State& state, const std::string& peerId) {
  const auto& computers = world(state).fixture->computers;
  auto it = computers.find(peerId);
  // A peer text with a query (a grant's key) names the computer before it.
  if (it == computers.end() && peerId.find('?') != std::string::npos)
    it = computers.find(peerId.substr(0, peerId.find('?')));
  return it == computers.end() ? nullptr : &it->second;
}

SimSession* simSession(State& state, const std::string& sessionId) {
  auto it = state.world.sessions.find(sessionId);
  return it == state.world.sessions.end() ? nullptr : &it->second;
}

// Goes from session to link id to link, and answers nullptr if either step fails. The pointer
// leads into the map and dangles once detach() erases the link.
Link* linkOf(State& state, const std::string& sessionId) {
  SimSession* s = simSession(state, sessionId);
  if (s == nullptr) return nullptr;
  auto it = state.world.links.find(s->link);
  return it == state.world.links.end() ? nullptr : &it->second;
}

namespace {

std::optional<std::string> lookUp(const std::map<std::string, std::string>& options, const std::string& key) {
  auto it = options.find(key);
  return it == options.end() ? std::nullopt : std::optional(it->second);
}

std::string peerIdOf(State& state, const std::string& sessionId) {
  auto it = state.sessions.find(sessionId);
  return it == state.sessions.end() ? std::string() : it->second.peerId;
}

// An empty value removes the key, so an option cleared this way reads back as absent, not as an
// empty text.
void store(std::map<std::string, std::string>& options, const std::string& key, const std::string& value) {
  if (value.empty())
    options.erase(key);
  else
    options[key] = value;
}

}  // namespace

std::optional<std::string> peerOption(State& state, const std::string& sessionId, const std::string& key) {
  const PeerRecord* peer = state.own.peer(peerIdOf(state, sessionId));
  return peer == nullptr ? std::nullopt : lookUp(peer->options, key);
}

void setPeerOption(State& state, const std::string& sessionId, const std::string& key,
                   const std::string& value) {
  store(state.own.edit(peerIdOf(state, sessionId)).options, key, value);
  state.own.save();
}

std::optional<std::string> peerUiOption(State& state, const std::string& sessionId, const std::string& key) {
  const PeerRecord* peer = state.own.peer(peerIdOf(state, sessionId));
  return peer == nullptr ? std::nullopt : lookUp(peer->uiOptions, key);
}

void setPeerUiOption(State& state, const std::string& sessionId, const std::string& key,
                     const std::string& value) {
  store(state.own.edit(peerIdOf(state, sessionId)).uiOptions, key, value);
  state.own.save();
}

// Reaches each stream the window has open. A session without streams, or one that is not
// registered, gets nothing, and the item is not kept for later.
void toSession(State& state, const Post& post, const std::string& sessionId, const Value& item) {
  auto it = state.sessions.find(sessionId);
  if (it == state.sessions.end()) return;
  for (int64_t port : it->second.streams) post(port, streamItem(item));
}

void toLink(State& state, const Post& post, const Link& link, const Value& item) {
  for (const std::string& sessionId : link.sessions) toSession(state, post, sessionId, item);
}

namespace {

std::string newConnSessionId() {
  static std::mt19937_64 random{std::random_device{}()};
  // The shift clears the top bit, so the number also fits a signed 64-bit integer, at most
  // 9223372036854775807.
  return std::to_string(random() >> 1);
}

// Takes a window off its link and ends the link with its last window. Calling it for an unknown
// session does nothing, which lets addSession() call it unconditionally.
void detach(State& state, const std::string& sessionId) {
  World& w = state.world;
  auto it = w.sessions.find(sessionId);
  if (it == w.sessions.end()) return;
  // Copied out because the next line erases the entry it is read from.
  const uint64_t linkId = it->second.link;
  w.sessions.erase(it);
  auto link = w.links.find(linkId);
  if (link == w.links.end()) return;
  link->second.sessions.erase(sessionId);
  if (link->second.sessions.empty()) {
    // The last window of a connection is gone: its shells (unless the computer keeps them),
    // tunnels and jobs end with it.
    keepTerminals(state, linkId, link->second);
    // The closing slash matters: without it the text for link 1 would also be the beginning of the
    // text for link 12.
    Core::instance().simulation().closeAll("link/" + std::to_string(linkId) + "/");
    dropJobs(state, linkId);
    // Comes last, since keepTerminals() is handed the link itself.
    w.links.erase(link);
  }
}

Json messageBox(const char* type, const char* title, const char* text, bool retry = false) {
  Json e = namedEvent("msgbox");
  e["type"] = type;
  e["title"] = title;
  e["text"] = text;
  e["link"] = "";
  // The flag is "true" or an empty text here, not "false".
  e["hasRetry"] = retry ? "true" : "";
  return e;
}

void admit(State& state, const Post& post, uint64_t linkId);

// The last step before the session is let in: the computer's user may have to accept it.
void admitOrWait(State& state, const Post& post, uint64_t linkId) {
  Link& link = state.world.links.at(linkId);
  // Uses the computer without a null check: connect() has turned unknown computers away before a
  // link gets this far.
  if (computer(state, link.peerId)->acceptByUser) {
    // The phase records what the link waits for. computerActs() takes "accept" and "refuse" only
    // in this one.
    link.phase = Link::Phase::waitingForUser;
    toLink(state, post, link,
           eventItem(messageBox("wait-remote-accept-nook", "Prompt",
                                "Please wait for the remote side to accept your session request...")));
    return;
  }
  admit(state, post, linkId);
}

// Reached once the password is settled or none is needed. An empty twoFactor means the computer
// asks for no code, and the link goes straight on to the consent step.
void askSecondFactorOrAdmit(State& state, const Post& post, uint64_t linkId) {
  Link& link = state.world.links.at(linkId);
  const ComputerSpec* c = computer(state, link.peerId);
  if (!c->twoFactor.empty()) {
    link.phase = Link::Phase::twoFactor;
    toLink(state, post, link, eventItem(messageBox("input-2fa", "2FA code", "")));
    return;
  }
  admitOrWait(state, post, linkId);
}

// Everything is granted at the start. The grants are sent and not stored in the link; later
// changes come through the "permission" act.
Json permissions() {
  Json e = namedEvent("permission");
  for (const char* key : {"keyboard", "clipboard", "audio", "file", "restart", "recording", "privacy_mode"})
    e[key] = "true";
  return e;
}

// Lets the link in: marks it connected, remembers the computer and announces it in a fixed order,
// connection_ready, then peer_info, then the permissions. After that the kind decides what starts.
void admit(State& state, const Post& post, uint64_t linkId) {
  Link& link = state.world.links.at(linkId);
  const ComputerSpec& c = *computer(state, link.peerId);
  link.phase = Link::Phase::connected;
  // Drawn anew at each admission, so a link that drops and reconnects gets another id.
  link.connSessionId = newConnSessionId();
  rememberConnection(state.own, link.peerId, c.username, c.hostname, c.platform);
  state.own.save();
  Json ready = namedEvent("connection_ready");
  ready["secure"] = "true";
  ready["direct"] = "true";
  ready["stream_type"] = "";
  toLink(state, post, link, eventItem(ready));
  toLink(state, post, link, eventItem(peerInfo(c, link)));
  toLink(state, post, link, eventItem(permissions()));
  if (link.kind == Kind::portForward) startForwards(state, post, linkId);
  if (link.kind == Kind::fileTransfer) offerLastJob(state, post, link);
  // The remaining kinds have no picture, so they stop before the image message, the cursors and
  // the frame feeds.
  if (link.kind != Kind::desktop && link.kind != Kind::viewCamera) return;
  toLink(state, post, link,
         eventItem(messageBox("success", "Successful", "Connected, waiting for image...")));
  for (const std::string& sessionId : link.sessions) {
    sendCursors(state, post, sessionId);
    startFeeds(state, post, sessionId);
  }
}

}  // namespace

// Registers a window on a new link of its own. Nothing is sent yet: the window has to listen
// first, and sessionListened() then connects.
void addSession(State& state, const std::string& sessionId, const std::string& peerId, Kind kind, bool rdp,
                std::string password, std::optional<std::string> connToken) {
  // A session id used before leaves its old link first, which ends that link if this was its last
  // window.
  detach(state, sessionId);
  World& w = world(state);
  // Ids count up and are not reused, so an id kept from an ended link cannot lead to a newer one.
  const uint64_t linkId = w.nextLink++;
  Link& link = w.links[linkId];
  link.peerId = peerId;
  link.kind = kind;
  link.rdp = rdp;
  link.password = std::move(password);
  link.connToken = std::move(connToken);
  link.sessions.insert(sessionId);
  SimSession& s = w.sessions[sessionId];
  s.link = linkId;
  // An unknown computer still gets a link, just without displays; connect() reports it as an error
  // once the window listens.
  if (const ComputerSpec* c = computer(state, peerId); c != nullptr && kind == Kind::viewCamera) {
    // A camera session reports the computer's cameras as its displays.
    for (const CameraSpec& camera : c->cameras) {
      // Displays and camera names grow together, so index i in one belongs to index i in the
      // other.
      link.displays.push_back(DisplaySpec{.width = camera.width, .height = camera.height});
      link.cameras.push_back(camera.name);
    }
    link.platformAdditions = c->platformAdditions;
    s.shown = {0};
  } else if (c != nullptr) {
    // The link gets its own copy, separate from the fixture's. displayJson() can therefore report
    // a size shown on this link next to the computer's native one.
    link.displays = c->displays;
    link.platformAdditions = c->platformAdditions;
    s.shown = {c->currentDisplay};
  }
  state.sessions[sessionId].peerId = peerId;
}

// Puts a window on a connection that is already open, without another login. Answers an empty text
// on success and the reason otherwise.
std::string addExistingSession(State& state, const std::string& sessionId, const std::string& peerId,
                               const std::vector<int32_t>& displays, bool viewCamera) {
  World& w = world(state);
  const Kind kind = viewCamera ? Kind::viewCamera : Kind::desktop;
  for (auto& [linkId, link] : w.links) {
    // The kind must match as well as the peer: a desktop window does not join a camera link, and a
    // link still logging in is passed over.
    if (link.peerId != peerId || link.kind != kind || link.phase != Link::Phase::connected) continue;
    // Checked before anything changes, so a bad index leaves the session where it was. With two
    // displays, 0 and 1 pass and 2 answers "no display 2".
    for (int32_t d : displays)
      if (d < 0 || d >= static_cast<int>(link.displays.size())) return "no display " + std::to_string(d);
    detach(state, sessionId);
    link.sessions.insert(sessionId);
    SimSession& s = w.sessions[sessionId];
    s.link = linkId;
    s.shown.assign(displays.begin(), displays.end());
    state.sessions[sessionId].peerId = peerId;
    return "";
  }
  return "no connection to " + peerId;
}

// Listening is what starts a connection: on an idle link, new or dropped, it connects. On a
// connected link the new port is told about the frames. In the phases between, the port is sent
// nothing here and waits for the next event.
void sessionListened(State& state, const Post& post, const std::string& sessionId, int64_t port) {
  Link* link = linkOf(state, sessionId);
  if (link == nullptr) return;
  if (link->phase == Link::Phase::idle) {
    connect(state, post, state.world.sessions.at(sessionId).link);
  } else if (link->phase == Link::Phase::connected) {
    announceFrames(state, post, sessionId, port);
  }
}

void closeSession(State& state, const std::string& sessionId) {
  detach(state, sessionId);
}

namespace {

bool accepts(State& state, const ComputerSpec& c, const std::string& peerId, const std::string& given) {
  // A computer with a control token does not compare its password at all; the given text then has
  // to pass as a token for this peer.
  if (!c.controlToken) return given == c.password;
  return claimControlToken(world(state).fixture->controlTokens, given, peerId);
}

}  // namespace

// Tries to get in without asking: with no password needed, with the one given for the link, or
// with the remembered one. Otherwise the link stays in the password phase until login() brings an
// answer.
void connect(State& state, const Post& post, uint64_t linkId) {
  Link& link = state.world.links.at(linkId);
  const ComputerSpec* c = computer(state, link.peerId);
  if (c == nullptr) {
    toLink(state, post, link, eventItem(messageBox("error", "Connection Error", "ID does not exist")));
    return;
  }
  if (c->password.empty() && !c->controlToken) return askSecondFactorOrAdmit(state, post, linkId);
  const PeerRecord* peer = state.own.peer(link.peerId);
  std::string given = link.password;
  // The link's own password goes first. The remembered one is tried only when none was given, and
  // not for control tokens, which login() does not store.
  if (given.empty() && peer != nullptr && !c->controlToken) given = peer->hash;
  // Set before the check, so that after a missing or wrong password the link is already ready for
  // login().
  link.phase = Link::Phase::password;
  if (given.empty()) {
    toLink(state, post, link, eventItem(messageBox("input-password", "Password Required", "")));
  } else if (!accepts(state, *c, link.peerId, given)) {
    toLink(state, post, link,
           eventItem(messageBox("re-input-password", "Connection Error", "Wrong Password")));
  } else {
    // Kept so that a reconnect of the same link can use it without asking again.
    link.password = given;
    askSecondFactorOrAdmit(state, post, linkId);
  }
}

void login(State& state, const Post& post, uint64_t linkId, const std::string& password, bool remember) {
  Link& link = state.world.links.at(linkId);
  // A late or repeated answer finds the link in another phase and is ignored, so it cannot restart
  // the login.
  if (link.phase != Link::Phase::password) return;
  const ComputerSpec& c = *computer(state, link.peerId);
  // A wrong password leaves the phase as it is, so the user can try again.
  if (!accepts(state, c, link.peerId, password)) {
    toLink(state, post, link,
           eventItem(messageBox("re-input-password", "Connection Error", "Wrong Password")));
    return;
  }
  // A used control token is worth nothing later.
  state.own.edit(link.peerId).hash = remember && !c.controlToken ? password : std::string();
  // Without `remember` the stored text is empty, which also forgets a password remembered earlier.
  state.own.save();
  // The link keeps the password even when it is not remembered, so reconnecting works for as long
  // as the link exists.
  link.password = password;
  askSecondFactorOrAdmit(state, post, linkId);
}

// Takes a code only while the link waits for one. A wrong code asks again and keeps the phase; the
// right one leads to the consent step.
void secondFactor(State& state, const Post& post, uint64_t linkId, const std::string& code) {
  Link& link = state.world.links.at(linkId);
  if (link.phase != Link::Phase::twoFactor) return;
  if (code != computer(state, link.peerId)->twoFactor) {
    toLink(state, post, link, eventItem(messageBox("input-2fa", "Connection Error", "Wrong 2FA Code")));
    return;
  }
  admitOrWait(state, post, linkId);
}

// The place and size come from `shown`, the original size from `native`. A 1920x1080 display shown
// at 1280x720 gives width 1280 and original_width 1920.
Json displayJson(const DisplaySpec& shown, const DisplaySpec& native) {
  Json d = {{"x", shown.x},
            {"y", shown.y},
            {"width", shown.width},
            {"height", shown.height},
            {"cursor_embedded", shown.cursorEmbedded ? 1 : 0},
            {"original_width", native.width},
            {"original_height", native.height}};
  // Left out when no scaled width is set, so its absence means no scaling was given.
  if (shown.scaledWidth > 0) d["scaled_width"] = shown.scaledWidth;
  return d;
}

Json peerInfo(const ComputerSpec& c, const Link& link) {
  Json displays = Json::array();
  for (size_t i = 0; i < link.displays.size(); ++i)
    displays.push_back(displayJson(link.displays[i], c.displays[i]));
  Json resolutions = Json::array();
  for (const Resolution& r : c.resolutions) resolutions.push_back({{"width", r.width}, {"height", r.height}});
  Json e = namedEvent("peer_info");
  e["version"] = c.version;
  e["username"] = c.username;
  e["hostname"] = c.hostname;
  e["platform"] = c.platform;
  e["sas_enabled"] = "false";
  e["current_display"] = std::to_string(c.currentDisplay);
  // Lists and objects go in as JSON text, because the event's members are texts; the receiver
  // parses them a second time.
  e["displays"] = displays.dump();
  e["features"] = Json{{"privacy_mode", true}}.dump();
  e["resolutions"] = resolutions.dump();
  e["platform_additions"] = link.platformAdditions;
  return e;
}

namespace {

// "true" / "false" texts of a JSON object of bools, as the permission event carries them.
Json permissionEvent(const Json& given) {
  Json e = namedEvent("permission");
  for (const auto& [key, value] : given.items()) {
    // Throws before any event is returned, so a mistyped permission is not sent half converted.
    if (!value.is_boolean()) throw std::invalid_argument("permission " + key + " is not a bool");
    e[key] = value.get<bool>() ? "true" : "false";
  }
  return e;
}

// The quality figures as texts; the frame rates per display go as the JSON text of an object.
Json qualityEvent(const Json& given) {
  Json e = namedEvent("update_quality_status");
  // Strings are copied as they are, because dump() would put quotes round them; a number such as
  // 30 becomes the text "30".
  for (const auto& [key, value] : given.items())
    e[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return e;
}

}  // namespace

// Plays what happens on the computer's side on each link to that peer, and answers how many links
// it took effect on. Each act applies only in certain phases; links in others are passed over.
int computerActs(State& state, const Post& post, const std::string& peerId, const std::string& text) {
  const Json act = Json::parse(text);
  const std::string what = act.at("act").get<std::string>();
  // Sets a form for the peer and not for a link, so it works with no connection open and answers
  // 1.
  if (what == "terminal_output") {
    setTerminalOutputForm(state, peerId, act);
    return 1;
  }
  // Checked up front, so an unknown act throws even when there is no link for the loop to visit.
  if (what != "drop" && what != "accept" && what != "refuse" && what != "permission" && what != "quality" &&
      what != "restart" && what != "uac" && what != "elevation" && what != "chat")
    throw std::invalid_argument("unknown act " + what);
  // Collects ids first and looks each link up again below, so the loop holds no iterator into the
  // map while calls such as admit() run.
  std::vector<uint64_t> links;
  for (auto& [id, link] : world(state).links)
    if (link.peerId == peerId) links.push_back(id);
  int reached = 0;
  for (uint64_t id : links) {
    Link& link = state.world.links.at(id);
    if (what == "drop") {
      // An idle link has no connection to lose; it gets no message and is not counted.
      if (link.phase == Link::Phase::idle) continue;
      // The frames in flight stay readable until released; no new ones come until a reconnect.
      link.phase = Link::Phase::idle;
      // Its transfers break off; an unfinished one is offered again when it connects.
      dropJobs(state, id);
      const std::string text = act.value("text", "Connection reset by peer");
      toLink(state, post, link,
             eventItem(messageBox("error", "Connection Error", text.c_str(), act.value("retry", true))));
    } else if (what == "accept" || what == "refuse") {
      if (link.phase != Link::Phase::waitingForUser) continue;
      if (what == "accept") {
        // Password and second factor lie behind a link that waits for the user, so it can be
        // admitted directly.
        admit(state, post, id);
      } else {
        // Back to idle, so the next listen starts the whole login again.
        link.phase = Link::Phase::idle;
        toLink(state, post, link, eventItem(messageBox("error", "Connection Error", "Connection refused")));
      }
    } else {
      if (link.phase != Link::Phase::connected) continue;
      if (what == "permission") {
        toLink(state, post, link, eventItem(permissionEvent(act.at("permissions"))));
      } else if (what == "quality") {
        toLink(state, post, link, eventItem(qualityEvent(act.at("quality"))));
      } else if (what == "chat") {
        // Its user writes in the session's chat.
        Json e = namedEvent("chat_client_mode");
        e["text"] = act.at("text").get<std::string>();
        toLink(state, post, link, eventItem(e));
      } else if (what == "uac") {
        // A consent prompt (or an elevated window) takes the input on the computer.
        const std::string type = act.value("type", "on-uac");
        toLink(state, post, link,
               eventItem(messageBox(type.c_str(), "Prompt", "Please wait for confirmation of UAC...")));
      } else if (what == "elevation") {
        // The computer's user answered an elevation request.
        if (act.value("ok", true)) {
          Json e = namedEvent("cancel_msgbox");
          // The tag names the message box to take down.
          e["tag"] = "wait-uac";
          toLink(state, post, link, eventItem(e));
        } else {
          const std::string text = act.value("text", "Failed to elevate");
          toLink(state, post, link,
                 eventItem(messageBox("elevation-error", "Elevation Error", text.c_str())));
        }
      } else {
        // The restart ends the connection; idle lets a window that listens again connect anew.
        link.phase = Link::Phase::idle;
        toLink(state, post, link,
               eventItem(messageBox("restarting", "Restarting remote device", "remote_restarting_tip")));
      }
    }
    // Skipped links do not get here, so 0 means that no link to this peer was in a phase the act
    // applies to.
    ++reached;
  }
  return reached;
}

Error noSession(const std::string& sessionId) {
  return Error{"NO_SESSION", "session " + sessionId + " is not registered", {}};
}

// Wraps a handler that needs a link. The link is looked up at each call, not when the handler is
// made, so a session closed meanwhile answers NO_SESSION instead of reaching a stale link.
Handler onLink(std::function<Answer(Call&, Link&)> f) {
  return [f = std::move(f)](Call& c) -> Answer {
    const std::string sessionId = c[arg::shared::sessionId];
    Link* link = linkOf(c.state(), sessionId);
    if (link == nullptr) return noSession(sessionId);
    return f(c, *link);
  };
}

// Logs under the peer, not the session, so the windows on one computer share one log in the order
// of their input; "session" tells them apart. Unregistered sessions are ignored.
void logInput(State& state, const std::string& sessionId, Json entry) {
  auto it = state.sessions.find(sessionId);
  if (it == state.sessions.end()) return;
  Json line = {{"session", sessionId}};
  // Members of the entry win over those already in the line, so an entry with its own "session"
  // would replace the one set here.
  line.update(entry);
  std::string text = line.dump();
  // The simulated screen reads the text first, because the next line moves it into the log.
  state.world.screens[it->second.peerId].follow(text);
  state.world.inputLog[it->second.peerId].push_back(std::move(text));
}

}  // namespace standin_core
