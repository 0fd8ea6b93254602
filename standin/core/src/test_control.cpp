// The test-control entry points: JSON in and out, kept apart from the core's own calls.
#include <standin_core/test_control.h>

#include <vumo_common/config/identity.h>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "cm_ops.h"
#include "connections.h"
#include "core.h"
#include "export.h"

namespace standin_core {
namespace {

using json = nlohmann::ordered_json;

// Integers take the narrowest width that holds them: 5 becomes an int32, 3000000000 stays an
// int64. Arrays convert item by item through this same function, so the wrapper objects below also
// work inside nested arrays.
Value toValue(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return {};
    case json::value_t::boolean:
      return j.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      const auto n = j.get<int64_t>();
      if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
      return n;
    }
    case json::value_t::number_float:
      return j.get<double>();
    case json::value_t::string:
      return j.get<std::string>();
    case json::value_t::array: {
      Array a;
      for (const auto& item : j) a.push_back(toValue(item));
      return a;
    }
    case json::value_t::object:
      // Plain JSON cannot say which width or typed list is meant, so an object with exactly one
      // known key does: {"int64": 5} gives an int64 where a bare 5 would give an int32. With a
      // second key the size test fails and the object is refused.
      if (j.size() == 1 && j.contains("int64")) return j["int64"].get<int64_t>();
      if (j.size() == 1 && j.contains("bytes")) return Bytes{j["bytes"].get<std::vector<uint8_t>>()};
      if (j.size() == 1 && j.contains("int32s")) return Int32s{j["int32s"].get<std::vector<int32_t>>()};
      if (j.size() == 1 && j.contains("external_bytes"))
        return ExternalBytes{j["external_bytes"].get<std::vector<uint8_t>>()};
      throw std::invalid_argument("unknown value object " + j.dump());
    default:
      throw std::invalid_argument("unknown value " + j.dump());
  }
}

// The mode picks the shape: a sync operation answers through its record, the others through posts.
// The keys are tried in the order value, error, posts, record, and the first that fits wins; the
// rest are ignored.
Scripted toScripted(const OpInfo& info, const json& j) {
  Scripted s;
  const bool sync = info.mode == Mode::sync;
  if (j.contains("value")) {
    Value v = toValue(j["value"]);
    // The answer 7 becomes the record [7, true] for a sync operation and the post [0, 7]
    // otherwise.
    if (sync)
      s.record = Array{std::move(v), true};
    else
      s.posts.push_back(Array{int32_t{0}, std::move(v)});
  } else if (j.contains("error")) {
    const json& e = j["error"];
    const std::string message = e.value("message", "");
    // A sync failure is [message, false], which has no place for code and details, so they are
    // dropped. Otherwise the post is [1, code, message, details], where a missing code becomes an
    // empty text and missing details become null.
    if (sync)
      s.record = Array{message, false};
    else
      s.posts.push_back(Array{int32_t{1}, e.value("code", ""), message, toValue(e.value("details", json()))});
  } else if (j.contains("posts") && !sync) {
    // Raw posts are queued in the given order with no status number put in front, so each entry
    // must already have its full shape.
    for (const auto& m : j["posts"]) s.posts.push_back(toValue(m));
  } else if (j.contains("record") && sync) {
    // A null record is accepted as an answer and leaves the record as Scripted constructs it.
    if (!j["record"].is_null()) s.record = toValue(j["record"]);
  } else {
    // Posts for a sync operation and a record for any other also end here, because each is
    // accepted in one kind of mode only.
    throw std::invalid_argument("no answer for " + std::string(info.name) + " in " + j.dump());
  }
  return s;
}

json argToJson(std::string_view word, const Arg& arg) {
  return std::visit(
      [&](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          // Session ids are logged as text so they can be compared with the ids passed in; other
          // byte arguments become arrays of numbers.
          if (word == "session_id") return sessionIdText(v);
          return v;
        } else {
          return v;
        }
      },
      arg);
}

char* dupText(const json& j) {
  // The replace handler puts a substitute character for invalid UTF-8, where the default handler
  // would throw. The copy comes from malloc because standin_free_text gives it back with free, and
  // the extra byte holds the terminator.
  const std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

json stateJson(const State& s) {
  json streams = json::array();
  for (const auto& g : s.globalStreams) streams.push_back({{"port", g.port}, {"app_type", g.appType}});
  json sessions = json::object();
  for (const auto& [id, session] : s.sessions)
    sessions[id] = {{"peer_id", session.peerId}, {"streams", session.streams}};
  return {{"startup",
           {{"ipc_url_server", s.startup.ipcUrlServerStarted},
            {"cm_init", s.startup.cmInitialized},
            {"initialized", s.startup.initialized},
            {"device_id", s.startup.deviceId},
            {"device_name", s.startup.deviceName},
            {"home_dir", s.startup.homeDir},
            {"app_dir", s.startup.appDir},
            {"custom_client_config", s.startup.customClientConfig}}},
          {"global_streams", streams},
          {"sessions", sessions}};
}

}  // namespace
}  // namespace standin_core

using namespace standin_core;

// The fixture and all answers are read before the first is handed to the core, so an unknown
// operation name returns false with no answer scripted.
STANDIN_EXPORT bool standin_configure(const char* text) {
  try {
    const auto j = json::parse(text);
    std::optional<Fixture> fixture;
    if (j.contains("fixture")) fixture = loadFixture(j["fixture"].get<std::string>());
    std::vector<std::pair<OpId, std::optional<Scripted>>> answers;
    // This has to be a named variable: items() only refers to the JSON it walks, and a temporary
    // would be gone before the loop body runs.
    const json given = j.value("answers", json::object());
    for (const auto& [name, answer] : given.items()) {
      const auto op = findOp(name);
      if (!op) throw std::invalid_argument("unknown operation " + name);
      answers.emplace_back(*op,
                           answer.is_null() ? std::nullopt : std::optional(toScripted(opInfo(*op), answer)));
    }
    for (auto& [op, answer] : answers) Core::instance().script(op, std::move(answer));
    // The fixture goes in before the options below, which are written into the current fixture;
    // the other way round it would replace them.
    if (fixture)
      Core::instance().locked([&](State& s, const Post&) { s.world.fixture = std::move(fixture); });
    if (j.contains("buildin") || j.contains("fixed"))
      Core::instance().locked([&](State& s, const Post&) {
        World& w = world(s);
        const json builtins = j.value("buildin", json::object());
        const json fixed = j.value("fixed", json::array());
        for (const auto& [key, value] : builtins.items()) w.fixture->builtins[key] = value.get<std::string>();
        for (const auto& key : fixed) w.fixedOptions.insert(key.get<std::string>());
      });
    // Seeding comes last so that it takes the peers of a fixture given in the same call.
    if (j.value("seed_peers", false))
      Core::instance().locked([](State& s, const Post&) { seedPeers(s, world(s).fixture->peers); });
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_configure: %s\n", e.what());
    return false;
  }
}

STANDIN_EXPORT void standin_reset(void) {
  guarded(__func__, [] { Core::instance().reset(); });
}

STANDIN_EXPORT void standin_flush(void) {
  guarded(__func__, [] {
    Core::instance().poster().flush();
    // A new key pair is written by a thread of its own; another process must find it.
    vumo_common::config::detail::wait_for_key_pair_saves();
  });
}

STANDIN_EXPORT int standin_inject_global_event(const char* app_type, const char* text) {
  return guarded(__func__, -1, [&] {
    // A null app_type counts as an empty one; text is passed on as it is.
    return Core::instance().injectGlobalEvent(app_type != nullptr ? app_type : "", text);
  });
}

STANDIN_EXPORT int standin_inject_session_event(const char* session_id, const char* event_json) {
  try {
    // The event follows the rules of toValue, so a typed list needs its wrapper object here too.
    // Malformed JSON ends in the handler below and returns -1.
    return Core::instance().injectSessionEvent(session_id, toValue(json::parse(event_json)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_inject_session_event: %s\n", e.what());
    return -1;
  }
}

STANDIN_EXPORT char* standin_call_log(void) {
  return guarded(__func__, static_cast<char*>(nullptr), [] {
    json out = json::array();
    for (const LoggedCall& call : Core::instance().callLog()) {
      const OpInfo& info = opInfo(call.op);
      json args = json::object();
      // Names, words and arguments are matched by position, so the operation's argNames and
      // argWords need an entry for each logged argument, in the same order.
      for (size_t i = 0; i < call.args.size(); ++i)
        args[std::string(info.argNames[i])] = argToJson(info.argWords[i], call.args[i]);
      out.push_back({{"op", info.name}, {"args", std::move(args)}});
    }
    return dupText(out);
  });
}

STANDIN_EXPORT char* standin_state(void) {
  return guarded(__func__, static_cast<char*>(nullptr), [] {
    return dupText(Core::instance().withState([](const State& s) { return stateJson(s); }));
  });
}

STANDIN_EXPORT char* standin_input_log(const char* peer_id) {
  return guarded(__func__, static_cast<char*>(nullptr), [&] {
    json out = json::array();
    Core::instance().locked([&](State& s, const Post&) {
      // A null peer_id looks up the empty key, and a peer without logged input gives an empty
      // array instead of an error.
      auto it = s.world.inputLog.find(peer_id != nullptr ? peer_id : "");
      if (it == s.world.inputLog.end()) return;
      // Entries are stored as JSON text and parsed again here, so that they appear as nested
      // values and not as quoted strings.
      for (const std::string& entry : it->second) out.push_back(json::parse(entry));
    });
    return dupText(out);
  });
}

STANDIN_EXPORT int standin_incoming(const char* text) {
  // Stays -1 when the locked call throws, so the caller can tell a failure from the result of
  // incomingChanged.
  int reached = -1;
  try {
    Core::instance().locked([&](State& s, const Post& post) { reached = incomingChanged(s, post, text); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_incoming: %s\n", e.what());
  }
  return reached;
}

STANDIN_EXPORT int standin_technician(int64_t conn_id, const char* act) {
  int reached = -1;
  try {
    Core::instance().locked(
        [&](State& s, const Post& post) { reached = technicianActs(s, post, conn_id, act); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_technician: %s\n", e.what());
  }
  return reached;
}

STANDIN_EXPORT int standin_computer(const char* peer_id, const char* act) {
  int reached = -1;
  try {
    Core::instance().locked([&](State& s, const Post& post) {
      reached = computerActs(s, post, peer_id != nullptr ? peer_id : "", act);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "standin_computer: %s\n", e.what());
  }
  return reached;
}

// Takes the texts returned by standin_call_log, standin_state and standin_input_log. Null is fine,
// since free ignores it.
STANDIN_EXPORT void standin_free_text(char* text) {
  std::free(text);
}

STANDIN_EXPORT void standin_get_counters(standin_counters* out) {
  guarded(__func__, [&] {
    const auto posts = Core::instance().poster().counters();
    // The fields below are filled by position and must keep the order of standin_counters. They
    // come from separate calls, so under load they may describe slightly different moments.
    const auto records = Core::instance().recordCounters();
    *out = {posts.posted,
            posts.refused,
            records.live,
            records.badFrees,
            argumentRecordsOutstanding(),
            externalBytesOutstanding()};
  });
}
