// Test support for the bridge: the Qt event loop, waiting with a deadline, and
// the stand-in core's test control (the stand-in is linked into the test, as the
// core is into the runner, so the bridge finds it through the process's symbols).
#pragma once

#include <standin_core/test_control.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/event_loop.h"

namespace app::testing {

// Lets everything the core has queued so far reach the windows.
inline void drainCore() {
  standin_flush();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline void configureCore(const nlohmann::json& answers) {
  if (!standin_configure(nlohmann::json{{"answers", answers}}.dump().c_str()))
    throw std::runtime_error("the stand-in refused the answers " + answers.dump());
}

// Writes `fixture` (the computers the stand-in plays) as fixture.json in
// `folder` and has the core use it, with `answers` when given.
inline bool useCoreFixture(const std::string& folder, const nlohmann::json& fixture,
                           const nlohmann::json& answers = nullptr) {
  const std::string path = folder + "/fixture.json";
  if (!(std::ofstream(path) << fixture.dump())) return false;
  nlohmann::json config = {{"fixture", path}};
  if (!answers.is_null()) config["answers"] = answers;
  return standin_configure(config.dump().c_str());
}

inline nlohmann::json coreCallLog() {
  char* text = standin_call_log();
  auto log = nlohmann::json::parse(text);
  standin_free_text(text);
  return log;
}

inline standin_counters coreCounters() {
  standin_counters c{};
  standin_get_counters(&c);
  return c;
}

}  // namespace app::testing
