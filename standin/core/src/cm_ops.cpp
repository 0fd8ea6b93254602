// The connection manager: incoming connections the simulated controllers hold to this
// computer, their permissions, chat and voice calls.
#include "cm_ops.h"

#include <algorithm>
#include <stdexcept>

#include "connections.h"
#include "core.h"

namespace standin_core {
namespace {

// The names cm_switch_permission accepts. Each one becomes a member of the connection's record, so
// a name missing here is rejected as an invalid argument.
const char* const kPermissions[] = {"keyboard", "clipboard", "audio",       "file",
                                    "restart",  "recording", "privacy_mode"};

// Loads the fixture's connections on first use. A flag marks this instead of an empty map, because
// the map also becomes empty when the last connection is removed, and the fixture's connections
// would then come back.
std::map<int, Incoming>& incoming(State& state) {
  World& w = world(state);
  if (!w.incomingLoaded) {
    for (const std::string& record : w.fixture->incoming)
      w.incoming[Json::parse(record)["id"].get<int>()].record = record;
    w.incomingLoaded = true;
  }
  return w.incoming;
}

// Returns a parsed copy. Edits to it are lost unless the text is written back, as changeRecord()
// does.
Json recordOf(const Incoming& connection) {
  return Json::parse(connection.record);
}

// A connection's record, changed by `change`; false when there is no such connection.
bool changeRecord(State& state, int64_t id, const std::function<void(Json&)>& change) {
  auto& all = incoming(state);
  auto it = all.find(static_cast<int>(id));
  if (it == all.end()) return false;
  // The change works on a copy that is stored only afterwards, so an exception in `change` leaves
  // the stored record as it was.
  Json record = recordOf(it->second);
  change(record);
  it->second.record = record.dump();
  return true;
}

// Writes to the input log of the computer named by the connection's "peer_id". It needs the
// record, so callers that erase the connection must log first; for an unknown id it does nothing.
void logFor(State& state, int64_t id, Json entry) {
  auto& all = incoming(state);
  auto it = all.find(static_cast<int>(id));
  if (it == all.end()) return;
  entry["id"] = id;
  state.world.inputLog[recordOf(it->second).value("peer_id", "")].push_back(entry.dump());
}

Json voiceState(const std::string& record) {
  Json e = namedEvent("update_voice_call_state");
  e["client"] = record;
  return e;
}

// `close` is true when cm_close_connection ends the connection here, and false when
// incomingChanged() reports a disconnect.
Json removed(int64_t id, bool close) {
  Json e = namedEvent("on_client_remove");
  e["id"] = std::to_string(id);
  e["close"] = close ? "true" : "false";
  return e;
}

// Makes a handler that records the call and changes nothing else. The pointer `kind` is kept, not
// its characters, so it must outlive the registry; string literals do.
Handler logged(const char* kind) {
  return [kind](Call& c) -> Answer {
    logFor(c.state(), c[arg::shared::connId], {{"kind", kind}});
    return Value{};
  };
}

void serveList(Registry& r) {
  r.serve(OpId::cm_get_config, [](Call& c) -> Answer {
    return Value{c[arg::cm_get_config::name] == "hide_cm" ? world(c.state()).fixture->hideCm : std::string()};
  });
  r.serve(OpId::cm_get_clients_state, [](Call& c) -> Answer {
    Json list = Json::array();
    // The map is ordered by id, so the list comes out in ascending id order whatever order the
    // connections arrived in.
    for (const auto& [id, connection] : incoming(c.state())) list.push_back(recordOf(connection));
    return Value{list.dump()};
  });
  r.serve(OpId::cm_check_clients_length, [](Call& c) -> Answer {
    const size_t count = incoming(c.state()).size();
    // Answers an empty value while the caller's count still holds, and otherwise the current count
    // as text: a caller that knows 2 when 3 are held gets "3".
    return count == c[arg::cm_check_clients_length::length] ? Value{} : Value{std::to_string(count)};
  });
  r.serve(OpId::cm_get_clients_length,
          [](Call& c) -> Answer { return Value{static_cast<int64_t>(incoming(c.state()).size())}; });
  r.serve(OpId::cm_remove_disconnected_connection, [](Call& c) -> Answer {
    auto& all = incoming(c.state());
    auto it = all.find(static_cast<int>(c[arg::cm_remove_disconnected_connection::connId]));
    // Erases an entry only when its record is already marked disconnected; a live connection and
    // an unknown id are left alone.
    if (it != all.end() && recordOf(it->second).value("disconnected", false)) all.erase(it);
    return Value{};
  });
}

void serveControl(Registry& r) {
  r.serve(OpId::cm_login_res, [](Call& c) -> Answer {
    namespace a = arg::cm_login_res;
    const int64_t id = c[a::connId];
    // Logged before the refusal below erases the record, since logFor() finds the computer through
    // it.
    logFor(c.state(), id, {{"kind", "login_answer"}, {"accepted", c[a::res]}});
    if (c[a::res])
      changeRecord(c.state(), id, [](Json& record) { record["authorized"] = true; });
    else
      incoming(c.state()).erase(static_cast<int>(id));
    return Value{};
  });
  r.serve(OpId::cm_switch_permission, [](Call& c) -> Answer {
    namespace a = arg::cm_switch_permission;
    const std::string& name = c[a::name];
    if (std::find(std::begin(kPermissions), std::end(kPermissions), name) == std::end(kPermissions))
      return Error{"INVALID_ARGUMENT", "no permission " + name, {}};
    // For an unknown connection changeRecord() changes nothing, and the call still answers
    // normally.
    changeRecord(c.state(), c[a::connId], [&](Json& record) { record[name] = c[a::enabled]; });
    return Value{};
  });
  r.serve(OpId::cm_send_chat, [](Call& c) -> Answer {
    namespace a = arg::cm_send_chat;
    logFor(c.state(), c[a::connId], {{"kind", "chat"}, {"text", c[a::msg]}});
    return Value{};
  });
  r.serve(OpId::cm_close_connection, [](Call& c) -> Answer {
    const int64_t id = c[arg::cm_close_connection::connId];
    // Has to precede the erase, or logFor() would no longer find the connection.
    logFor(c.state(), id, {{"kind", "closed"}});
    // Posts the removal only when an entry was really erased, so closing the same connection twice
    // announces it once.
    if (incoming(c.state()).erase(static_cast<int>(id)) > 0)
      toConnectionManager(c.state(), afterReply(c), removed(id, true));
    return Value{};
  });
  r.serve(OpId::cm_close_connection_window, logged("window_closed"));
  r.serve(OpId::cm_switch_back, logged("switch_back"));
  r.serve(OpId::cm_can_elevate,
          [](Call& c) -> Answer { return Value{world(c.state()).fixture->canElevate}; });
  r.serve(OpId::cm_elevate_portable, logged("elevate"));
}

void serveVoiceAndClicks(Registry& r) {
  r.serve(OpId::cm_handle_incoming_voice_call, [](Call& c) -> Answer {
    namespace a = arg::cm_handle_incoming_voice_call;
    const bool accept = c[a::accept];
    // Answering ends the ringing either way; `accept` decides only whether a call is running
    // afterwards. Both members change in one step, so the event below carries a consistent record.
    const bool known = changeRecord(c.state(), c[a::id], [&](Json& record) {
      record["incoming_voice_call"] = false;
      record["in_voice_call"] = accept;
    });
    // `known` proves the entry exists, so at() cannot throw. The record is read again because the
    // event must show the changed text.
    if (known)
      toConnectionManager(c.state(), afterReply(c),
                          voiceState(incoming(c.state()).at(static_cast<int>(c[a::id])).record));
    return Value{};
  });
  r.serve(OpId::cm_close_voice_call, [](Call& c) -> Answer {
    namespace a = arg::cm_close_voice_call;
    const bool known =
        changeRecord(c.state(), c[a::id], [](Json& record) { record["in_voice_call"] = false; });
    if (known)
      toConnectionManager(c.state(), afterReply(c),
                          voiceState(incoming(c.state()).at(static_cast<int>(c[a::id])).record));
    return Value{};
  });
  r.serve(OpId::cm_check_click_time, [](Call& c) -> Answer {
    auto& all = incoming(c.state());
    auto it = all.find(static_cast<int>(c[arg::cm_check_click_time::connId]));
    // Half of a pair: this stores the connection's click time, and cm_get_click_time returns the
    // stored value without naming a connection. An unknown id stores 0.
    c.state().world.lastClickTime = it == all.end() ? 0 : it->second.clickTime;
    return Value{};
  });
  r.serve(OpId::cm_get_click_time, [](Call& c) -> Answer { return Value{c.state().world.lastClickTime}; });
}

}  // namespace

void toConnectionManager(State& state, const Post& post, const Json& event) {
  for (const GlobalStream& stream : state.globalStreams)
    if (addressedTo("cm", stream.appType)) post(stream.port, streamItem(event.dump()));
}

// Merges the given members into the stored record, or into a new one, and then sends at most one
// event, chosen by what changed. The record is stored before any window is told.
int incomingChanged(State& state, const Post& post, const std::string& text) {
  const Json given = Json::parse(text);
  const int id = given.at("id").get<int>();
  auto& all = incoming(state);
  auto it = all.find(id);
  const bool added = it == all.end();
  Json base = given;
  // The click time is kept beside the record in Incoming and is not a member of it, so it is taken
  // out before a new record is built.
  base.erase("click_time");
  Json record = added ? Json::parse(incomingRecord(base.dump())) : recordOf(it->second);
  // For a new connection this copy already comes from the given members, so comparing with it need
  // not reveal a difference. That is why `added` is tested separately below.
  const Json before = record;
  double clickTime = added ? 0 : it->second.clickTime;
  for (const auto& [key, value] : given.items()) {
    if (key == "click_time") {
      clickTime = value.get<double>();
    } else {
      // Throws before the assignment to `all`, so one misspelt member rejects the whole change and
      // nothing is stored.
      if (!record.contains(key)) throw std::invalid_argument("no member " + key + " in a connection");
      record[key] = value;
    }
  }
  all[id] = Incoming{record.dump(), clickTime};
  int reached = 0;
  const Post counting = [&](int64_t port, Value message) {
    ++reached;
    post(port, std::move(message));
  };
  // The first matching branch wins. A known connection that gets "authorized" and "in_voice_call"
  // changed together sends just add_connection, whose client record holds both. A disconnect
  // outranks both, and its record stays in the list until cm_remove_disconnected_connection.
  if (record["disconnected"].get<bool>() && !before["disconnected"].get<bool>()) {
    toConnectionManager(state, counting, removed(id, false));
  } else if (added || record["authorized"] != before["authorized"]) {
    Json e = namedEvent("add_connection");
    e["client"] = record.dump();
    toConnectionManager(state, counting, e);
  } else if (record["incoming_voice_call"] != before["incoming_voice_call"] ||
             record["in_voice_call"] != before["in_voice_call"]) {
    toConnectionManager(state, counting, voiceState(record.dump()));
  }
  // Stays 0 when only other members changed, even though the record was updated.
  return reached;
}

void serveConnectionManager(Registry& r) {
  serveList(r);
  serveControl(r);
  serveVoiceAndClicks(r);
}

}  // namespace standin_core
