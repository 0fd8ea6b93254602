// The core: takes every call in, applies it to the state under one lock, and queues the reply
// and the events it caused on the poster, in that order.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "call.h"
#include "poster.h"
#include "simulation.h"
#include "state.h"

namespace standin_core {

// An answer set by a test in place of the operation's own: raw messages to post (async and
// stream), or the raw sync record (none: a null record).
struct Scripted {
  std::vector<Value> posts;
  std::optional<Value> record;
};

struct LoggedCall {
  OpId op;
  Args args;
};

class Core {
 public:
  static Core& instance();

  void enterAsync(OpId op, int64_t port, Args args);
  void enterStream(OpId op, int64_t port, Args args);
  WireSyncReturn enterSync(OpId op, Args args);
  // The operation's error for a call that threw before or after its handler ran.
  WireSyncReturn fail(OpId op, int64_t port, const std::string& what);
  void freeSyncRecord(WireSyncReturn record);

  Poster& poster() { return poster_; }
  Simulation& simulation() { return sim_; }

  // Runs a task with the state locked; its posts go straight to the poster.
  void locked(const Simulation::Task& task);

  // ---- test control ----
  void reset();
  void script(OpId op, std::optional<Scripted> answer);
  // Posts an event text to the global streams addressed; answers how many got it.
  int injectGlobalEvent(const std::string& target, const std::string& json);
  // Posts an event item to every stream of the session; -1 when there is no such session.
  int injectSessionEvent(const std::string& sessionId, const Value& event);
  std::vector<LoggedCall> callLog();
  template <typename F>
  auto withState(F&& f) {
    std::lock_guard lock(mutex_);
    return f(static_cast<const State&>(state_));
  }
  struct RecordCounters {
    int64_t live = 0;
    int64_t badFrees = 0;
  };
  RecordCounters recordCounters();

 private:
  Core();
  // Runs the call under the lock and queues what it posts. Answers the sync record for sync calls.
  WireSyncReturn enter(OpId op, int64_t port, Args args);
  Answer answer(OpId op, int64_t port, Args& args, std::vector<std::pair<int64_t, Value>>& after);
  WireSyncReturn makeRecord(const Value& record);
  void log(OpId op, const Args& args);

  std::mutex mutex_;
  State state_;
  Registry registry_;
  std::map<OpId, Scripted> scripted_;
  std::vector<LoggedCall> callLog_;

  std::mutex recordsMutex_;
  std::unordered_set<WireSyncReturn> liveRecords_;
  int64_t badFrees_ = 0;

  Poster poster_;
  Simulation sim_;  // last: its thread stops first, and posts until then
};

// Served operations, one function per family (`<family>_ops.cpp`). Serving one more operation is
// one `r.serve(OpId::<name>, handler)` in its family's function; a new family adds its function
// here and one call in Core's constructor.
void serveStartup(Registry& registry);
void serveSessions(Registry& registry);
void serveSessionView(Registry& registry);
void serveSessionInput(Registry& registry);
void serveSessionOptions(Registry& registry);
void serveSessionFiles(Registry& registry);
void serveSessionTerminals(Registry& registry);
void serveSessionForwards(Registry& registry);
void serveConnectionManager(Registry& registry);
void serveOptionStores(Registry& registry);
// A user default as main_get_user_default_option answers it.
std::string userDefaultOption(State& state, const std::string& key);
void serveIdentity(Registry& registry);
void serveAppFacts(Registry& registry);
void servePlatform(Registry& registry);
void servePeers(Registry& registry);
void serveNetwork(Registry& registry);

}  // namespace standin_core
