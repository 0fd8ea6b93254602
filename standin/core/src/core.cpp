/*
 * Runs each incoming call under mutex_: the call is logged, answered by a scripted reply or by its
 * registered handler, and its reply is queued before the events it caused. Simulation tasks change
 * the same state through locked, so they never interleave with a call. Sync records are tracked
 * apart under recordsMutex_, which may be taken while mutex_ is held but not the other way round.
 */
#include "core.h"

namespace standin_core {
namespace {

constexpr size_t kCallLogLimit = 1 << 16;

// An argument that the type word requires but the UI did not send, or a malformed session id.
std::optional<Error> checkArgs(const OpInfo& info, const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view word = info.argWords[i];
    const bool missing = std::holds_alternative<std::monostate>(args[i]) && word != "optional_text";
    // The missing test comes first because std::get throws when the argument holds no byte vector.
    const bool badId =
        word == "session_id" && !missing && std::get<std::vector<uint8_t>>(args[i]).size() != 16;
    if (missing || badId) {
      return Error{"INVALID_ARGUMENT",
                   std::string(info.name) + ": argument " + std::string(info.argNames[i]) +
                       (missing ? " is missing" : " is not a 16-byte session id"),
                   {}};
    }
  }
  return std::nullopt;
}

Error unserved(const OpInfo& info) {
  return Error{"UNSERVED", std::string(info.name) + " is not served by the stand-in core", {}};
}

// An exception inside the core, as the operation's error.
Error failure(const OpInfo& info, const std::string& what) {
  return Error{"INTERNAL", std::string(info.name) + " failed: " + what, {}};
}

Value errorMessage(const Error& e) {
  // The leading 1 marks an error; enter puts 0 in the same place for a successful async reply.
  return Array{int32_t{1}, e.code, e.message, e.details};
}

}  // namespace

Core& Core::instance() {
  static Core core;
  return core;
}

Core::Core()
    : poster_([this](int64_t port) {
        // mutex_ is not recursive, so this callback must run on a thread that does not already
        // hold it.
        std::lock_guard lock(mutex_);
        state_.dropPort(port);
      }),
      sim_([this](const Simulation::Task& task) { locked(task); }) {
  serveStartup(registry_);
  serveSessions(registry_);
  serveSessionView(registry_);
  serveSessionInput(registry_);
  serveSessionOptions(registry_);
  serveSessionFiles(registry_);
  serveSessionTerminals(registry_);
  serveSessionForwards(registry_);
  serveConnectionManager(registry_);
  serveOptionStores(registry_);
  serveIdentity(registry_);
  serveAppFacts(registry_);
  servePlatform(registry_);
  servePeers(registry_);
  serveNetwork(registry_);
  restartPersistentState(state_, true);
}

void Core::locked(const Simulation::Task& task) {
  std::lock_guard lock(mutex_);
  // The task runs with mutex_ held, so it must not call back into methods that lock it, such as
  // script or callLog.
  task(state_, [this](int64_t port, Value message) { poster_.post(port, std::move(message)); });
}

void Core::enterAsync(OpId op, int64_t port, Args args) {
  enter(op, port, std::move(args));
}
void Core::enterStream(OpId op, int64_t port, Args args) {
  enter(op, port, std::move(args));
}
WireSyncReturn Core::enterSync(OpId op, Args args) {
  // A sync call has no reply port; its answer is the returned record, and 0 only fills the
  // parameter.
  return enter(op, 0, std::move(args));
}

WireSyncReturn Core::enter(OpId op, int64_t port, Args args) {
  const OpInfo& info = opInfo(op);
  std::lock_guard lock(mutex_);
  log(op, args);

  // A script replaces the argument check and the handler, so the state stays as it was, though the
  // call is already logged. Its messages are copied, not moved, because the script answers every
  // later call of this operation until it is removed.
  if (auto it = scripted_.find(op); it != scripted_.end()) {
    if (info.mode == Mode::sync) return it->second.record ? makeRecord(*it->second.record) : nullptr;
    for (const Value& message : it->second.posts) poster_.post(port, message);
    return nullptr;
  }

  std::vector<std::pair<int64_t, Value>> after;
  Answer result = answer(op, port, args, after);
  WireSyncReturn record = nullptr;
  // A sync call gets {value, true} or {message, false}. An async call gets a message either way,
  // while a stream call gets one only for an error, as its events are its answer.
  if (auto* error = std::get_if<Error>(&result)) {
    if (info.mode == Mode::sync)
      record = makeRecord(Array{error->message, false});
    else
      poster_.post(port, errorMessage(*error));
  } else if (info.mode == Mode::sync) {
    record = makeRecord(Array{std::move(std::get<Value>(result)), true});
  } else if (info.mode == Mode::async) {
    poster_.post(port, Array{int32_t{0}, std::move(std::get<Value>(result))});
  }
  // These go last so that the receiver sees the reply before the events the call caused.
  for (auto& [target, message] : after) poster_.post(target, std::move(message));
  return record;
}

Answer Core::answer(OpId op, int64_t port, Args& args, std::vector<std::pair<int64_t, Value>>& after) {
  const OpInfo& info = opInfo(op);
  if (auto error = checkArgs(info, args)) return *error;
  const Handler& handler = registry_.handler(op);
  if (!handler) return unserved(info);
  Call call(op, port, args, state_);
  try {
    Answer result = handler(call);
    // Reached when the handler returns, even with an Error; if it throws, its queued events are
    // dropped and only the failure is reported.
    after = std::move(call.after());
    return result;
  } catch (const std::exception& e) {
    return failure(info, e.what());
  } catch (...) {
    return failure(info, "unknown error");
  }
}

// Takes neither mutex_ nor a script into account, so it also works for a call that never got as
// far as enter.
WireSyncReturn Core::fail(OpId op, int64_t port, const std::string& what) {
  const OpInfo& info = opInfo(op);
  const Error error = failure(info, what);
  if (info.mode == Mode::sync) return makeRecord(Array{error.message, false});
  poster_.post(port, errorMessage(error));
  return nullptr;
}

WireSyncReturn Core::makeRecord(const Value& record) {
  WireSyncReturn vo = toValueObject(record);
  std::lock_guard lock(recordsMutex_);
  liveRecords_.insert(vo);
  return vo;
}

void Core::freeSyncRecord(WireSyncReturn record) {
  {
    // The entry goes before the memory does. Were the record freed first, a new one could get the
    // same address and lose its own entry here.
    std::lock_guard lock(recordsMutex_);
    // A record freed twice, or never handed out, is counted and left alone.
    if (liveRecords_.erase(record) == 0) {
      ++badFrees_;
      return;
    }
  }
  freeValueObject(record, true);
}

Core::RecordCounters Core::recordCounters() {
  std::lock_guard lock(recordsMutex_);
  return {static_cast<int64_t>(liveRecords_.size()), badFrees_};
}

void Core::log(OpId op, const Args& args) {
  // Dropping the older half at once, 32768 of 65536 entries, spares shifting the whole vector on
  // every call once the log is full.
  if (callLog_.size() >= kCallLogLimit)
    callLog_.erase(callLog_.begin(), callLog_.begin() + kCallLogLimit / 2);
  // Passwords, PINs, codes and tokens never reach the log.
  Args kept = args;
  const OpInfo& info = opInfo(op);
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string_view name = info.argNames[i];
    // The match is on the argument's exact name, so an operation with a secret under another name
    // needs that name added here.
    if ((name == "password" || name == "pin" || name == "code" || name == "token") &&
        std::holds_alternative<std::string>(kept[i]))
      kept[i] = std::string("<secret>");
  }
  callLog_.push_back({op, std::move(kept)});
}

void Core::reset() {
  // Shells, sockets and jobs of the simulated computers end before their state goes.
  sim_.stop();
  // mutex_ is not held up to this point: simulation tasks and the poster's port callback both take
  // it, so waiting for them while holding it could deadlock.
  sim_.restart();
  poster_.discardQueued();
  poster_.flush();
  {
    std::lock_guard lock(mutex_);
    state_ = State{};
    restartPersistentState(state_, false);
    scripted_.clear();
    callLog_.clear();
  }
  {
    std::lock_guard lock(recordsMutex_);
    // liveRecords_ is kept, because records handed out before the reset can still be freed
    // afterwards.
    badFrees_ = 0;
  }
  poster_.rearm();
}

void Core::script(OpId op, std::optional<Scripted> answer) {
  std::lock_guard lock(mutex_);
  if (answer)
    scripted_[op] = std::move(*answer);
  else
    scripted_.erase(op);
}

int Core::injectGlobalEvent(const std::string& target, const std::string& json) {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const GlobalStream& stream : state_.globalStreams) {
    if (!addressedTo(target, stream.appType)) continue;
    poster_.post(stream.port, streamItem(json));
    ++count;
  }
  return count;
}

int Core::injectSessionEvent(const std::string& sessionId, const Value& event) {
  std::lock_guard lock(mutex_);
  auto it = state_.sessions.find(sessionId);
  // -1 means an unknown session; a known one without streams answers 0.
  if (it == state_.sessions.end()) return -1;
  for (int64_t port : it->second.streams) poster_.post(port, streamItem(event));
  return static_cast<int>(it->second.streams.size());
}

std::vector<LoggedCall> Core::callLog() {
  std::lock_guard lock(mutex_);
  return callLog_;
}

}  // namespace standin_core
