// The stand-in core as the window tests drive it: linked into the test program
// as the core is into the runner.
#pragma once

#include <standin_core/test_control.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace app_test {

inline nlohmann::json callLog() {
  char* text = standin_call_log();
  auto log = nlohmann::json::parse(text);
  standin_free_text(text);
  return log;
}

// The operations called so far, in order.
inline std::vector<std::string> calledOps() {
  std::vector<std::string> ops;
  for (const auto& call : callLog()) ops.push_back(call["op"]);
  return ops;
}

inline void configureCore(const nlohmann::json& answers) {
  standin_configure(nlohmann::json{{"answers", answers}}.dump().c_str());
}

}  // namespace app_test
