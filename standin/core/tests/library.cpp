/*
 * Loads the core once per process, looks its functions up by name, and turns what it posts into
 * text that tests can compare. The callback registered by Inbox::install renders each message,
 * stores it with its port and wakes any waiting reader; the Inbox readers then remove entries from
 * that shared list. One mutex guards the list, the closed ports and the remembered test thread.
 * Install has to come before any reading, since it points the core at a temporary home, registers
 * the callback and clears that state.
 */
#include "library.h"

#include <text_util/hex.h>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace standin_test {

void* library() {
  static void* handle = [] {
    // RTLD_NOW binds every function at load, so an unresolved one fails here and not in the middle
    // of a test. The handle is never closed, which keeps looked-up addresses valid.
    void* h = dlopen(STANDIN_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) ADD_FAILURE() << dlerror();
    return h;
  }();
  return handle;
}

wire_uint_8_list* text(const std::string& s) {
  auto* record = symbol<wire_uint_8_list*(int32_t)>("new_uint_8_list_0")(static_cast<int32_t>(s.size()));
  for (size_t i = 0; i < s.size(); ++i) record->ptr[i] = static_cast<uint8_t>(s[i]);
  return record;
}

wire_uint_8_list* sessionId(uint8_t seed) {
  auto* record = symbol<wire_uint_8_list*(int32_t)>("new_uint_8_list_0")(16);
  // The cast wraps past 255: seed 250 gives 250 to 255, then 0 to 9. sessionIdText must build the
  // same bytes for the two to match.
  for (int i = 0; i < 16; ++i) record->ptr[i] = static_cast<uint8_t>(seed + i);
  return record;
}

std::string sessionIdText(uint8_t seed) {
  std::array<uint8_t, 16> bytes;
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return text_util::uuid_hex(bytes);
}

std::string describe(const gs_vo* vo) {
  std::ostringstream out;
  auto list = [&](const char* tag, auto* values, intptr_t n) {
    out << tag << '[';
    // Unary plus promotes uint8_t to int, so byte 65 prints as 65 and not as the letter A.
    for (intptr_t i = 0; i < n; ++i) out << (i ? "," : "") << +values[i];
    out << ']';
  };
  switch (vo->type) {
    case GS_NULL:
      out << "null";
      break;
    case GS_BOOL:
      out << (vo->value.as_bool ? "true" : "false");
      break;
    case GS_INT32:
      out << vo->value.as_int32;
      break;
    case GS_INT64:
      out << vo->value.as_int64 << 'L';
      break;
    case GS_DOUBLE:
      out << vo->value.as_double << 'd';
      break;
    case GS_STRING:
      out << '"' << vo->value.as_string << '"';
      break;
    case GS_ARRAY:
      out << '[';
      for (intptr_t i = 0; i < vo->value.as_array.length; ++i)
        out << (i ? "," : "") << describe(vo->value.as_array.values[i]);
      out << ']';
      break;
    case GS_TYPED_DATA: {
      const auto& t = vo->value.as_typed_data;
      if (t.type == GS_TD_UINT8)
        list("u8", t.values, t.length);
      else
        list("i32", reinterpret_cast<const int32_t*>(t.values), t.length);
      break;
    }
    case GS_EXTERNAL_TYPED_DATA: {
      const auto& e = vo->value.as_external_typed_data;
      list("ext", e.data, e.length);
      break;
    }
    default:
      out << "kind" << vo->type;
  }
  return out.str();
}

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<Posted> g_posted;
std::set<int64_t> g_closed;
std::thread::id g_testThread;

// Drops the external data the way a receiver does once it has read it.
void dropExternal(gs_vo* vo) {
  if (vo->type == GS_ARRAY)
    for (intptr_t i = 0; i < vo->value.as_array.length; ++i) dropExternal(vo->value.as_array.values[i]);
  if (vo->type == GS_EXTERNAL_TYPED_DATA)
    vo->value.as_external_typed_data.callback(vo->value.as_external_typed_data.data,
                                              vo->value.as_external_typed_data.peer);
}

bool post(int64_t port, gs_vo* message) {
  std::lock_guard lock(g_mutex);
  // Refusing leaves the message untouched: it is neither recorded nor are its external buffers
  // dropped here.
  if (g_closed.count(port)) return false;
  // The text is made before dropExternal runs, because describe still reads the external bytes.
  g_posted.push_back({port, describe(message), std::this_thread::get_id() == g_testThread});
  dropExternal(message);
  g_arrived.notify_all();
  return true;
}

}  // namespace

// Operations that keep state write under HOME: the tests get a home of their own.
void useTemporaryHome() {
  // Never freed: the folder goes at exit, after the statics.
  static const std::string& home = *[] {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer of its own.
    auto* path =
        new std::string((std::filesystem::temp_directory_path() / "standin-core-home-XXXXXX").string());
    if (::mkdtemp(path->data()) == nullptr) ADD_FAILURE() << "no temporary home";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    return path;
  }();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
}

void Inbox::install() {
  useTemporaryHome();
  symbol<void(gs_post_fn)>("glimmerstead_store_ui_post_cobject")(&post);
  symbol<void()>("standin_reset")();
  // Taken after the reset, not around it: post locks the same mutex, so a message posted during
  // the reset would otherwise block. Clearing afterwards also discards such messages.
  std::lock_guard lock(g_mutex);
  g_posted.clear();
  g_closed.clear();
  g_testThread = std::this_thread::get_id();
}

void Inbox::closePort(int64_t port) {
  std::lock_guard lock(g_mutex);
  g_closed.insert(port);
}

std::vector<Posted> Inbox::take() {
  symbol<void()>("standin_flush")();
  std::lock_guard lock(g_mutex);
  return std::exchange(g_posted, {});
}

std::vector<std::string> Inbox::messagesFor(int64_t port) {
  symbol<void()>("standin_flush")();
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  // The predicate also collects: it runs once per entry, copying the matches before they are
  // erased.
  std::erase_if(g_posted, [&](const Posted& p) {
    if (p.port == port) out.push_back(p.message);
    return p.port == port;
  });
  return out;
}

std::vector<std::string> Inbox::takeUntil(int64_t port, const std::function<bool(const std::string&)>& last,
                                          std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::string> out;
  // The lock is held except while waiting, so `last` must not call back into Inbox. The time limit
  // is fixed up front, so messages for other ports wake the loop without extending it.
  std::unique_lock lock(g_mutex);
  for (;;) {
    auto it = std::find_if(g_posted.begin(), g_posted.end(), [&](const Posted& p) { return p.port == port; });
    if (it != g_posted.end()) {
      out.push_back(it->message);
      g_posted.erase(it);
      if (last(out.back())) return out;
      continue;
    }
    if (g_arrived.wait_until(lock, until) == std::cv_status::timeout) return out;
  }
}

namespace {
std::string takeText(const char* name) {
  char* text = symbol<char*()>(name)();
  std::string out = text;
  // The text goes back to the core for freeing, after it was copied into out.
  symbol<void(char*)>("standin_free_text")(text);
  return out;
}
}  // namespace

std::string callLog() {
  return takeText("standin_call_log");
}
std::string state() {
  return takeText("standin_state");
}

standin_counters counters() {
  standin_counters c{};
  symbol<void(standin_counters*)>("standin_get_counters")(&c);
  return c;
}

}  // namespace standin_test
