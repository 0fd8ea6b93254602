// A file-transfer window's context and session against the stand-in core, with
// the window's clock faked, and a way to await a task that may fail.
#pragma once

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <standin_core/test_control.h>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"
#include "core/window_context.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/session_hooks.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace ft_test {

struct Window {
  explicit Window(int windowId = 1) : ctx(windowId) {
    runner_test::ensureApp();
    ctx.setClock(clock);
    initialised = runner_test::finished(ctx.platformFFI().init("file transfer"));
  }
  app::WindowContext ctx;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
  bool initialised = false;
};

// The message boxes the session was asked to show.
class RecordingUi : public app::models::SessionUi {
 public:
  explicit RecordingUi(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}
  void msgBox(const app::models::MsgBox& box) override {
    m_log->push_back("msgbox:" + box.type + "|" + box.title + "|" + box.text + "|" + box.link);
  }

 private:
  std::shared_ptr<QStringList> m_log;
};

// A file-transfer session with the stand-in's computer `peerId`.
struct Session {
  Session(Window& w, const QString& peerId) : window(w), peerId(peerId) {
    ffi = std::make_shared<app::models::FFI>(w.ctx);
    ffi->setUi(std::make_unique<RecordingUi>(boxes));
  }
  // Starts it and waits until the computer let it in.
  bool start() {
    app::models::StartOptions o;
    o.isFileTransfer = true;
    ffi->start(peerId, o);
    ffi->ffiModel->updateEventListener(ffi->sessionId, peerId);
    return runner_test::spinUntil([&] { return ffi->ffiModel->peerInfo->isSet.value(); });
  }

  Window& window;
  QString peerId;
  std::shared_ptr<QStringList> boxes = std::make_shared<QStringList>();
  std::shared_ptr<app::models::FFI> ffi;
};

// A fixture of one computer whose files are the folder "remote" of `dir`;
// "local" is there for this side's files.
inline nlohmann::json computer(const char* id, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"id", id}, {"files", "remote"}, {"home", "/"}};
  c.update(extra);
  return c;
}

inline bool useComputers(const QTemporaryDir& dir, const nlohmann::json& computers) {
  QDir(dir.path()).mkpath("remote");
  QDir(dir.path()).mkpath("local");
  return app::testing::useCoreFixture(dir.path().toStdString(), {{"computers", computers}});
}

inline void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The arguments of each call of `op` so far.
inline std::vector<nlohmann::json> calls(const std::string& op) {
  std::vector<nlohmann::json> out;
  for (const auto& call : app::testing::coreCallLog())
    if (call["op"] == op) out.push_back(call["args"]);
  return out;
}

// What a task ended with, once it ended.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::optional<QString> error;
  bool done() const { return value || error; }
  QCoro::Task<> running;
};

// Held weakly: a test may let its outcome go while the task still waits, and
// the task's end must then write nowhere.
template <class T>
QCoro::Task<> collect(QCoro::Task<T> task, std::weak_ptr<Outcome<T>> out) {
  try {
    T value = co_await std::move(task);
    if (auto o = out.lock()) o->value = std::move(value);
  } catch (const std::exception& e) {
    if (auto o = out.lock()) o->error = QString::fromUtf8(e.what());
  } catch (const app::models::CallCancelled&) {
    if (auto o = out.lock()) o->error = QStringLiteral("cancelled");
  }
}

// Starts `task`; it runs on while the test drives the event loop and the clock.
template <class T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  out->running = collect(std::move(task), std::weak_ptr<Outcome<T>>(out));
  return out;
}

// A task without a value ends with true.
inline QCoro::Task<bool> ended(QCoro::Task<void> task) {
  co_await std::move(task);
  co_return true;
}
inline std::shared_ptr<Outcome<bool>> launch(QCoro::Task<void> task) {
  return launch(ended(std::move(task)));
}

template <class T>
bool settle(const std::shared_ptr<Outcome<T>>& out) {
  return runner_test::spinUntil([&] { return out->done(); });
}

}  // namespace ft_test
