/*
 * Gives the session tests a simulated computer to talk to and short ways to call the core.
 * useFixture writes the computers into a temporary directory and points the core at them.
 * addSession, startSession and closeSession then drive a session by its seed. What comes back is
 * compared as text: syncRecord turns sync records into it, and eventOf, isEvent and isItem pick
 * events and items out of a stream's messages.
 */
#include "simulated.h"

#include <fstream>
#include <sstream>

namespace standin_test {

TempDir::TempDir() {
  // mkdtemp writes the real name over the six X's, so it needs a buffer it may change.
  std::string pattern = (fs::temp_directory_path() / "standin-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void useFixture(const TempDir& dir, const json& fixture) {
  for (const auto& c : fixture.value("computers", json::array()))
    if (c.contains("files")) fs::create_directories(dir.path() / c["files"].get<std::string>());
  const fs::path file = dir.path() / "fixture.json";
  // The stream is a temporary, so the file is closed and complete before the core is told of it.
  std::ofstream(file) << fixture.dump(2);
  const json config = {{"fixture", file.string()}};
  ASSERT_TRUE(symbol<bool(const char*)>("standin_configure")(config.dump().c_str()));
}

json eventOf(const std::string& message) {
  static const std::string prefix = "[0,[0,\"";
  static const std::string suffix = "\"]]";
  // Anything without the event prefix gives null. From [0,[0,"{}"]] the middle {} is left, and
  // broken JSON gives a discarded value instead of throwing.
  if (message.size() < prefix.size() + suffix.size() || message.compare(0, prefix.size(), prefix) != 0)
    return nullptr;
  return json::parse(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()), nullptr,
                     false);
}

std::string eventName(const std::string& message) {
  const json e = eventOf(message);
  return e.is_object() ? e.value("name", "") : "";
}

std::function<bool(const std::string&)> isEvent(const std::string& name) {
  return [name](const std::string& m) { return eventName(m) == name; };
}

std::function<bool(const std::string&)> isItem(const std::string& message) {
  return [message](const std::string& m) { return m == message; };
}

std::string addSession(uint8_t seed, const std::string& peer, const std::string& password,
                       const std::string& kind) {
  auto* add = symbol<WireSyncReturn(wire_uint_8_list*, wire_uint_8_list*, bool, bool, bool, bool, bool,
                                    wire_uint_8_list*, bool, wire_uint_8_list*, bool, wire_uint_8_list*)>(
      "wire_session_add_sync");
  // "rdp" sets two flags, since it is also a forward.
  return syncRecord(add(sessionId(seed), text(peer), kind == "file", kind == "camera",
                        kind == "forward" || kind == "rdp", kind == "rdp", kind == "terminal", text(""),
                        false, text(password), false, nullptr));
}

void startSession(int64_t port, uint8_t seed, const std::string& peer) {
  symbol<void(int64_t, wire_uint_8_list*, wire_uint_8_list*)>("wire_session_start")(port, sessionId(seed),
                                                                                    text(peer));
}

void closeSession(int64_t port, uint8_t seed) {
  symbol<void(int64_t, wire_uint_8_list*)>("wire_session_close")(port, sessionId(seed));
}

std::string syncRecord(WireSyncReturn record) {
  // The text has to be made first, because the record is gone once freed.
  std::string out = describe(record);
  symbol<void(WireSyncReturn)>("free_WireSyncReturn")(record);
  return out;
}

std::string inputLog(const std::string& peer) {
  char* log = symbol<char*(const char*)>("standin_input_log")(peer.c_str());
  std::string out = log;
  symbol<void(char*)>("standin_free_text")(log);
  return out;
}

}  // namespace standin_test
