// Calls into the stand-in core by operation name with JSON arguments, as a window
// would make them, and reads replies, records and events back as JSON. Each test gets
// its own home folder (where the core keeps its files) and may restart the core,
// in this process or as a new one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <core_abi/value_object.h>

namespace standin_test {

using json = nlohmann::json;

// A value object as JSON; typed data becomes {"bytes": [..]} or {"int32s": [..]}.
json toJson(const gs_vo* vo);

using Calls = std::vector<std::pair<std::string, json>>;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path configDir() const { return home_ / "Library/Preferences/com.tulvane.Velmoran"; }

  // Calls wire_<op>. Arguments in table order: texts as strings (null for an absent optional
  // text), text lists and int32 lists as arrays, session ids as canonical text, numbers and
  // booleans as themselves.
  // The reply: async [0, value] or [1, code, message, details]; sync [value, ok].
  json call(const std::string& op, const json& args = json::array());
  // The value of a successful reply (a failed one fails the test and answers null).
  json value(const std::string& op, const json& args = json::array());
  // The error code of an async reply, or the message of a failed sync record.
  std::string error(const std::string& op, const json& args = json::array());

  // Global events the core posted to a window of this app type since the last read.
  std::vector<json> events(const std::string& appType = "main");
  // Writes the client fixture and restarts the core with it.
  void useClient(const json& client);
  // Forgets all in-memory state and reads the files again, in this process.
  void restart();
  // Replies of these calls made by a new process on the same files.
  std::vector<json> inNewProcess(const Calls& calls);

 private:
  std::filesystem::path home_;
  std::map<std::string, int64_t> streams_;
  int64_t nextPort_ = 1000;
};

}  // namespace standin_test
