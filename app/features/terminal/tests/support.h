// A terminal window's context against the stand-in core, whose computers run
// real shells on ptys, with the window's clock faked.
#pragma once

#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/window_context.h"
#include "features/terminal/model/terminal_model.h"
#include "session/model.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace terminal_test {

constexpr const char* kPeer = "400500700";
constexpr const char* kOtherPeer = "400500701";
// Its user accepts each session by hand.
constexpr const char* kAskingPeer = "400500702";

struct Window {
  explicit Window(int windowId = 1) : ctx(windowId) {
    runner_test::ensureApp();
    ctx.setClock(clock);
    initialised = runner_test::finished(ctx.platformFFI().init("terminal"));
  }
  app::WindowContext ctx;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  bool initialised = false;
};

// Two computers whose shells are /bin/sh in their home folders.
inline bool useShells(const QTemporaryDir& dir) {
  QDir(dir.path()).mkpath("home");
  nlohmann::json computers = nlohmann::json::array();
  for (const char* id : {kPeer, kOtherPeer, kAskingPeer})
    computers.push_back({{"id", id}, {"files", "home"}, {"home", "/"}, {"shell", "/bin/sh"}});
  computers[2]["accept"] = "user";
  return app::testing::useCoreFixture(dir.path().toStdString(), {{"computers", computers}});
}

// The arguments of each call of `op` so far.
inline std::vector<nlohmann::json> calls(const std::string& op) {
  std::vector<nlohmann::json> out;
  for (const auto& call : app::testing::coreCallLog())
    if (call["op"] == op) out.push_back(call["args"]);
  return out;
}

// What the screen and history hold, lines joined with "\n".
inline QString screenText(const app::models::VelmoranTerminal& t) {
  QStringList lines;
  for (int i = 0; i < t.lineCount(); ++i) lines << t.lineText(i);
  return lines.join('\n');
}

inline bool showsText(const app::models::VelmoranTerminal& t, const QString& text) {
  return runner_test::spinUntil([&] { return screenText(t).contains(text); });
}

}  // namespace terminal_test
