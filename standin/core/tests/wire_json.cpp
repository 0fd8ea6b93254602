/*
 * Turns JSON arguments into calls of the library's wire functions, through a table generated from
 * the operation list, and turns the answers back into JSON. A sync operation returns a record,
 * which is converted and freed at once; an async one answers on a port of its own, where the
 * posting callback files the reply until a flush and a take fetch it. The fixture resets the core
 * and reopens its event streams on fresh ports. It can also run calls in a child process of the
 * same test binary, which shares the files but no memory.
 */
#include "wire_json.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include <core_abi/operation_table.h>
#include "library.h"

extern char** environ;

namespace standin_test {
namespace {

// Guards g_posts, so that collect may be called from whichever thread the core posts on.
std::mutex g_mutex;
std::map<int64_t, std::vector<json>> g_posts;

// The message is copied into JSON before the return, so no pointer into it is kept. The conversion
// needs no shared state and stays outside the lock.
bool collect(int64_t port, gs_vo* message) {
  json j = toJson(message);
  std::lock_guard lock(g_mutex);
  g_posts[port].push_back(std::move(j));
  return true;
}

// The flush must come before the lock: collect takes the same mutex, so a flush that waits for
// posts while holding it would never end. The exchange leaves an empty list, so each post is read
// once.
std::vector<json> take(int64_t port) {
  symbol<void()>("standin_flush")();
  std::lock_guard lock(g_mutex);
  return std::exchange(g_posts[port], {});
}

// ---- arguments ----
wire_uint_8_list* textArg(const json& j) {
  return text(j.get<std::string>());
}
wire_uint_8_list* optionalTextArg(const json& j) {
  return j.is_null() ? nullptr : textArg(j);
}
wire_uint_8_list* bytesArg(const json& j) {
  const auto bytes = j.get<std::vector<uint8_t>>();
  auto* record = symbol<wire_uint_8_list*(int32_t)>("new_uint_8_list_0")(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), record->ptr);
  return record;
}
// Drops the dashes and reads two hex digits per byte: "0a-1f" becomes "0a1f" and then 10 and 31.
wire_uint_8_list* sessionIdArg(const json& j) {
  std::string hex = j.get<std::string>();
  std::erase(hex, '-');
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytesArg(bytes);
}
wire_StringList* textListArg(const json& j) {
  auto* list = symbol<wire_StringList*(int32_t)>("new_StringList_0")(static_cast<int32_t>(j.size()));
  for (size_t i = 0; i < j.size(); ++i) list->ptr[i] = textArg(j[i]);
  return list;
}
wire_int_32_list* int32ListArg(const json& j) {
  auto* list = symbol<wire_int_32_list*(int32_t)>("new_int_32_list_0")(static_cast<int32_t>(j.size()));
  for (size_t i = 0; i < j.size(); ++i) list->ptr[i] = j[i].get<int32_t>();
  return list;
}
// Each argument word of the operation table is pasted onto this prefix to pick its converter, so a
// new word in the table needs an entry here.
#define STANDIN_ARG_text textArg
#define STANDIN_ARG_optional_text optionalTextArg
#define STANDIN_ARG_bytes bytesArg
#define STANDIN_ARG_session_id sessionIdArg
#define STANDIN_ARG_text_list textListArg
#define STANDIN_ARG_int32_list int32ListArg
#define STANDIN_ARG_bool(j) (j).get<bool>()
#define STANDIN_ARG_int32(j) (j).get<int32_t>()
#define STANDIN_ARG_uint32(j) (j).get<uint32_t>()
#define STANDIN_ARG_uint64(j) (j).get<uint64_t>()
#define STANDIN_ARG_int64(j) (j).get<int64_t>()
#define STANDIN_ARG_uint(j) (j).get<uintptr_t>()

// Arguments are read in separate statements, which fixes their order; i++ inside the call's own
// argument list would have none. Too few arguments make at() throw.
#define STANDIN_DECLARE(word, name) GLIM_CTYPE_##word a_##name = STANDIN_ARG_##word(args.at(i++));
#define STANDIN_PASS(word, name) a_##name
// The comma expression makes the call and then yields a null record, which tells runCalls to look
// for the reply on the port.
#define STANDIN_INVOKE_async(fn, port, ...) (fn(port __VA_OPT__(, ) __VA_ARGS__), WireSyncReturn(nullptr))
#define STANDIN_INVOKE_stream STANDIN_INVOKE_async
#define STANDIN_INVOKE_sync(fn, port, ...) fn(__VA_ARGS__)

// One signature for all operations; sync tells value and error which shape of reply to expect.
struct Thunk {
  bool sync;
  std::function<WireSyncReturn(int64_t, const json&)> call;
};

// The table is built on first use, one entry per line of the operation list. An entry looks up its
// library symbol only when it is called.
const std::map<std::string, Thunk>& thunks() {
  static const std::map<std::string, Thunk> table = {
#define GLIM_OP(mode, wire, camel, result, ...)                                                       \
  {#wire,                                                                                             \
   {std::string_view(#mode) == "sync",                                                                \
    [](int64_t port_, [[maybe_unused]] const json& args) -> WireSyncReturn {                          \
      [[maybe_unused]] size_t i = 0;                                                                  \
      GLIM_MAP(STANDIN_DECLARE, __VA_ARGS__)                                                          \
      using Fn = GLIM_WIRE_RETURN_##mode(GLIM_WIRE_PARAMS(mode, __VA_ARGS__));                        \
      auto* fn = symbol<Fn>("wire_" #wire);                                                           \
      (void)port_;                                                                                    \
      return STANDIN_INVOKE_##mode(fn, port_ __VA_OPT__(, GLIM_MAP_LIST(STANDIN_PASS, __VA_ARGS__))); \
    }}},
#include <core_abi/operations.def>
#undef GLIM_OP
  };
  return table;
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// An unknown name throws, so a misspelt operation cannot pass for one that gave no reply.
const Thunk& thunk(const std::string& op) {
  auto it = thunks().find(op);
  if (it == thunks().end()) throw std::invalid_argument("no operation " + op);
  return it->second;
}

WireSyncReturn wireCall(const std::string& op, const json& args, int64_t port) {
  return thunk(op).call(port, args);
}

// Runs the calls and answers their replies; the core must be installed already.
std::vector<json> runCalls(const Calls& calls, int64_t& nextPort) {
  std::vector<json> replies;
  for (const auto& [op, args] : calls) {
    // A port of its own for each call keeps a late post of one from being taken as the reply to
    // another.
    const int64_t port = nextPort++;
    WireSyncReturn record = wireCall(op, args, port);
    if (record != nullptr) {
      replies.push_back(toJson(record));
      symbol<void(WireSyncReturn)>("free_WireSyncReturn")(record);
    } else {
      // Only the first post counts as the reply; without one the reply is null, which keeps
      // replies and calls in step.
      auto posted = take(port);
      replies.push_back(posted.empty() ? json() : posted.front());
    }
  }
  return replies;
}

}  // namespace

// Follows arrays recursively. A null pointer and an unknown kind become marker texts, so a failing
// test shows them and neither is mistaken for a real null.
json toJson(const gs_vo* vo) {
  if (vo == nullptr) return "<null record>";
  switch (vo->type) {
    case GS_NULL:
      return nullptr;
    case GS_BOOL:
      return vo->value.as_bool;
    case GS_INT32:
      return vo->value.as_int32;
    case GS_INT64:
      return vo->value.as_int64;
    case GS_DOUBLE:
      return vo->value.as_double;
    case GS_STRING:
      return vo->value.as_string;
    case GS_ARRAY: {
      json out = json::array();
      for (intptr_t i = 0; i < vo->value.as_array.length; ++i)
        out.push_back(toJson(vo->value.as_array.values[i]));
      return out;
    }
    // The length counts elements, not bytes, which is why it is added after the cast to int32.
    case GS_TYPED_DATA: {
      const auto& t = vo->value.as_typed_data;
      if (t.type == GS_TD_UINT8) return {{"bytes", std::vector<uint8_t>(t.values, t.values + t.length)}};
      const auto* ints = reinterpret_cast<const int32_t*>(t.values);
      return {{"int32s", std::vector<int32_t>(ints, ints + t.length)}};
    }
    default:
      return "<kind " + std::to_string(vo->type) + ">";
  }
}

// mkdtemp fills in the X's within the string itself, so pattern then holds the real path. HOME,
// the cleared variables and the callback must be in place before restart, which lets the core
// start afresh and post.
void CoreTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "standin-core-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  ::setenv("HOME", home_.c_str(), 1);
  ::unsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
  ::unsetenv("GLIMMERSTEAD_APP_NAME");
  symbol<void(gs_post_fn)>("glimmerstead_store_ui_post_cobject")(&collect);
  restart();
}

// The core is reset before its folder goes. The error code keeps a failed removal from throwing.
void CoreTest::TearDown() {
  symbol<void()>("standin_reset")();
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

// Port numbers only grow, so a post meant for an old stream cannot reach a new one: the first
// start takes 1000 to 1002, and a second with no calls between takes 1003 to 1005.
void CoreTest::restart() {
  symbol<void()>("standin_reset")();
  {
    std::lock_guard lock(g_mutex);
    g_posts.clear();
  }
  streams_.clear();
  for (const char* appType : {"main", "cm", "remote,3"}) {
    const int64_t port = nextPort_++;
    streams_[appType] = port;
    symbol<void(int64_t, wire_uint_8_list*)>("wire_start_global_event_stream")(port, text(appType));
  }
}

// The variable stays set, so later restarts in the same test keep this client; the next SetUp
// clears it.
void CoreTest::useClient(const json& client) {
  const auto path = home_ / "fixture.json";
  writeAll(path, json{{"client", client}}.dump());
  ::setenv("GLIMMERSTEAD_STANDIN_FIXTURE", path.c_str(), 1);
  restart();
}

json CoreTest::call(const std::string& op, const json& args) {
  return runCalls({{op, args}}, nextPort_).front();
}

// The value sits at index 0 of a sync reply and index 1 of an async one: ["",true] gives "", and
// [0,null] gives null. The size is tested first because indexing a const array past its end is
// undefined.
json CoreTest::value(const std::string& op, const json& args) {
  const json reply = call(op, args);
  const bool sync = thunk(op).sync;
  const bool ok = reply.is_array() && reply.size() == 2 && (sync ? reply[1] == true : reply[0] == 0);
  EXPECT_TRUE(ok) << op << args.dump() << " answered " << reply.dump();
  return ok ? reply[sync ? 0 : 1] : json();
}

// Mirrors value: ["text",false] gives "text", and [1,"NO_TERMINAL",null,null] gives "NO_TERMINAL".
std::string CoreTest::error(const std::string& op, const json& args) {
  const json reply = call(op, args);
  const bool sync = thunk(op).sync;
  const bool failed = reply.is_array() && (sync ? reply.size() == 2 && reply[1] == false : reply[0] == 1);
  EXPECT_TRUE(failed) << op << args.dump() << " answered " << reply.dump();
  return failed ? reply[sync ? 0 : 1].get<std::string>() : std::string();
}

// The payload is JSON text inside the JSON item, hence the second parse. An app type without a
// stream makes at() throw.
std::vector<json> CoreTest::events(const std::string& appType) {
  std::vector<json> out;
  for (const json& item : take(streams_.at(appType))) {
    EXPECT_TRUE(item.is_array() && item.size() == 2 && item[0] == 0) << item.dump();
    out.push_back(json::parse(item[1].get<std::string>()));
  }
  return out;
}

std::vector<json> CoreTest::inNewProcess(const Calls& calls) {
  symbol<void()>("standin_flush")();
  const auto script = home_ / "child-script.json";
  const auto result = home_ / "child-result.json";
  json list = json::array();
  for (const auto& [op, args] : calls) list.push_back({op, args});
  writeAll(script, list.dump());
  // Without this, a child that dies before writing would leave an earlier run's replies to be read
  // as its own.
  std::filesystem::remove(result);
  ::setenv("STANDIN_CHILD_SCRIPT", script.c_str(), 1);
  ::setenv("STANDIN_CHILD_RESULT", result.c_str(), 1);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The child's test is named as disabled so that normal runs skip it; this flag and the filter
  // run it alone.
  std::string all = "--gtest_also_run_disabled_tests";
  std::string filter = "--gtest_filter=DISABLED_ChildProcess.RunScript";
  char* argv[] = {self.data(), all.data(), filter.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unsetenv("STANDIN_CHILD_SCRIPT");
  ::unsetenv("STANDIN_CHILD_RESULT");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new process failed";
  // Parsing without exceptions turns a missing or broken result into a non-array, which is
  // answered with an empty list.
  const json replies = json::parse(readAll(result), nullptr, false);
  if (!replies.is_array()) return {};
  return replies.get<std::vector<json>>();
}

// The other half of inNewProcess: a fresh process runs the script on the same files.
TEST(DISABLED_ChildProcess, RunScript) {
  const char* script = std::getenv("STANDIN_CHILD_SCRIPT");
  const char* result = std::getenv("STANDIN_CHILD_RESULT");
  ASSERT_TRUE(script && result);
  symbol<void(gs_post_fn)>("glimmerstead_store_ui_post_cobject")(&collect);
  Calls calls;
  for (const json& c : json::parse(readAll(script))) calls.emplace_back(c[0].get<std::string>(), c[1]);
  // This process has its own g_posts and opens no event streams, so low port numbers clash with
  // nothing.
  int64_t port = 1;
  writeAll(result, json(runCalls(calls, port)).dump());
}

}  // namespace standin_test
