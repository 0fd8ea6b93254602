// A connection-manager window's context against the stand-in core, with a
// fake clock, its global container following the "cm" event stream, and
// recorders in place of what the window's start-up would do to the window.
#pragma once

#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "session/chat_model.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/server_model.h"
#include "session/tests/session/session_support.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace cm_test {

using json = nlohmann::json;

// Builds connection records and events in the form the core writes, and a window context that
// receives them. A record is dumped to text inside its event, so the models have to parse it. The
// window class loads the test core, installs the fake clock, starts the global container and
// replaces the window's actions with functions that add lines to a log. Tests then send events,
// move time with tick and count lines. The record here leaves out is_terminal, avatar and
// privacy_mode, which a reader has to accept as missing.
inline json client(int id, const std::string& peer, bool authorized = false) {
  return json{{"id", id},
              {"authorized", authorized},
              {"is_file_transfer", false},
              {"is_view_camera", false},
              {"port_forward", ""},
              {"name", "Peer " + peer},
              {"peer_id", peer},
              {"keyboard", true},
              {"clipboard", true},
              {"audio", true},
              {"file", true},
              {"restart", true},
              {"recording", false},
              {"block_input", false},
              {"disconnected", false},
              {"from_switch", false},
              {"in_voice_call", false},
              {"incoming_voice_call", false}};
}

// A value that is not an object, such as a list, comes out as an empty object.
inline QJsonObject obj(const json& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).object();
}

// {"client": <record as text>}.
inline QJsonObject clientEvent(const json& record) {
  return obj(json{{"client", record.dump()}});
}

class CmWindow {
 public:
  // The order matters: the test core is reset and given its fixture, and the clock and window type
  // are set, before the bridge and the global container start, so both start against the prepared
  // state. The recorders go in last, since they need the server model.
  explicit CmWindow(const json& fixture = json{{"computers", json::array()}}) : ctx(1) {
    runner_test::ensureApp();
    standin_reset();
    EXPECT_TRUE(dir.isValid());
    EXPECT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    ctx.setClock(clock);
    ctx.boot().windowDesktopType = app::DesktopType::cm;
    EXPECT_TRUE(runner_test::finished(ctx.platformFFI().init("cm")));
    app::initGlobalFFI(ctx);
    global().ffiModel->updateEventListener(global().sessionId, QString());
    app::models::ServerModel& s = server();
    // The recorders hold this, so the window object has to stay where it was built. Show, hide and
    // resize are coroutines that finish without waiting.
    s.window.show = [this]() -> QCoro::Task<void> {
      log << "show";
      co_return;
    };
    s.window.hide = [this]() -> QCoro::Task<void> {
      log << "hide";
      co_return;
    };
    s.window.close = [this] { log << "close"; };
    s.window.onTop = [this] { log << "onTop"; };
    s.window.minimise = [this] { log << "minimise"; };
    s.window.resize = [this](int width) -> QCoro::Task<void> {
      log << QStringLiteral("resize:%1").arg(width);
      co_return;
    };
  }
  // The core's state is shared by the whole process, so it is cleared here as well, for the next
  // test.
  ~CmWindow() { standin_reset(); }

  app::models::FFI& global() { return *ctx.globalFFI(); }
  app::models::ServerModel& server() { return app::models::ServerModel::of(ctx); }
  // Moves the clock first and then runs what has come due. With 0ms it lets pending work run while
  // time stands still.
  void tick(std::chrono::milliseconds by) {
    clock->advance(by);
    runner_test::drain();
  }
  // Counts whole lines, so a resize has to be asked for with its width, as in "resize:700".
  int count(const QString& line) const { return int(log.count(line)); }

  // Declared before the context and so destroyed after it, which keeps the fixture's folder in
  // place for as long as the context exists.
  QTemporaryDir dir;
  app::WindowContext ctx;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  QStringList log;
};

}  // namespace cm_test
