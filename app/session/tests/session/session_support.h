// A session container against the stand-in core, with recorders in place of
// the parts built around it (dialogs and window, picture models, input), a
// fake clock, and the window's per-peer states registered.
#pragma once

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <standin_core/test_control.h>
#include <QFuture>
#include <QJsonDocument>
#include <QPromise>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/bridge/bridge_types.h"
#include "core/clock.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/session_hooks.h"
#include "support/qt_app.h"
#include "testing/fake_clock.h"

namespace session_test {

using app::models::FFI;

// What the session asked of its dialogs and window, one line each.
class RecordingUi : public app::models::SessionUi {
 public:
  explicit RecordingUi(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}
  std::optional<app::models::MsgBox> lastBox;
  std::optional<app::models::RelayHint> lastHint;
  std::function<void()> loadingCancel;

  void dismissAll() override { add("dismissAll"); }
  void dismissByTag(const QString& tag) override { add("dismiss:" + tag); }
  void msgBox(const app::models::MsgBox& box) override {
    lastBox = box;
    add("msgbox:" + box.type + "|" + box.title + "|" + box.text +
        (box.reconnectSeconds ? "|reconnect " + QString::number(*box.reconnectSeconds) : QString()));
  }
  void showLoading(const QString& text, std::function<void()> cancel) override {
    loadingCancel = std::move(cancel);
    add("loading:" + text);
  }
  void showToast(const QString& type, const QString& text, std::chrono::milliseconds d) override {
    add(QStringLiteral("toast:%1|%2|%3").arg(type, text).arg(d.count()));
  }
  void enterPassword() override { add("enterPassword"); }
  void wrongPassword(const QString& type, const QString&, const QString& text) override {
    add("wrongPassword:" + type + "|" + text);
  }
  void enter2Fa() override { add("enter2Fa"); }
  void enterUserLogin() override { add("enterUserLogin"); }
  void enterUserLoginAndPassword() override { add("enterUserLoginAndPassword"); }
  void waitAccept(const QString& type, const QString&, const QString&) override { add("waitAccept:" + type); }
  void windowsSessions(const QString&, const QString&, const QString& json) override {
    add("windowsSessions:" + json);
  }
  void relayHint(const app::models::RelayHint& hint) override {
    lastHint = hint;
    add("relayHint:" + hint.type + "|" + hint.text);
  }
  void waitingForImage(const QString&, const QString&, const QString& text) override {
    add("waitingForImage:" + text);
  }
  void onBlock(const QString& type, const QString&, const QString&) override { add("onBlock:" + type); }
  void waitUac(const QString& type) override { add("waitUac:" + type); }
  void elevationError(const QString& type, const QString&, const QString& text) override {
    add("elevationError:" + type + "|" + text);
  }
  void closeConnection(std::optional<QString> tabId) override {
    add("closeConnection:" + tabId.value_or(""));
  }
  void windowOnTop() override { add("windowOnTop"); }
  void closeAllWindows() override { add("closeAllWindows"); }
  void setClipboardText(const QString& text) override { add("clipboard:" + text); }

 private:
  void add(const QString& line) { m_log->push_back(line); }
  std::shared_ptr<QStringList> m_log;
};

// What the picture and input models were told.
class RecordingPicture : public app::models::PictureHooks {
 public:
  explicit RecordingPicture(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}
  ~RecordingPicture() override { release(); }
  int frames = 0;
  QCoro::Task<void> onRgba(int display, std::span<const std::uint8_t> bytes) override {
    ++frames;
    m_log->push_back(QStringLiteral("frame:%1:%2").arg(display).arg(bytes.size()));
    // A held frame is not released, so the computer sends no other.
    if (m_hold) co_await m_hold->future();
  }
  // Holds the next frame until `release`.
  void hold() {
    m_hold.emplace();
    m_hold->start();
  }
  void release() {
    if (m_hold) m_hold->finish();
  }
  void setCurrentCursorId(const QString& id) override { m_log->push_back("cursorId:" + id); }
  void updateCursorId(const QJsonObject&) override { m_log->push_back("updateCursorId"); }
  QCoro::Task<void> updateCursorPosition(const QJsonObject& e, const QString&) override {
    m_log->push_back("cursorPosition:" + e.value("x").toString() + "," + e.value("y").toString());
    co_return;
  }
  void setUseTextureRender(bool on) override { m_log->push_back(QStringLiteral("textureRender:%1").arg(on)); }

 private:
  std::shared_ptr<QStringList> m_log;
  std::optional<QPromise<void>> m_hold;
};

class RecordingInput : public app::models::InputHooks {
 public:
  explicit RecordingInput(std::shared_ptr<QStringList> log) : m_log(std::move(log)) {}
  bool relative = false;
  bool isRelativeMouseMode() const override { return relative; }
  bool setRelativeMouseMode(bool on) override {
    relative = on;
    m_log->push_back(QStringLiteral("relativeMouseMode:%1").arg(on));
    return true;
  }
  void exitRelativeMouseModeWithKeyRelease() override { m_log->push_back("exitRelativeMouseMode"); }

 private:
  std::shared_ptr<QStringList> m_log;
};

// Collects the warnings the program logs.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList warnings() const;
};

// One window of the remote-desktop kind with its core binding opened.
class SessionWindow {
 public:
  explicit SessionWindow(int windowId = 1);
  app::WindowContext ctx;
  std::shared_ptr<app::models::FakeClock> clock = std::make_shared<app::models::FakeClock>();
};

// A session container with its recorders, in a window.
struct Session {
  Session(SessionWindow& window, const QString& peerId);
  // Starts the session to the peer and waits until the core let it in (its
  // first frame was taken), unless `untilConnected` is false.
  void start(app::models::StartOptions options = {}, bool untilConnected = true);
  // Hands one event to the session as the core would, and waits until handled.
  void event(const nlohmann::json& e);
  bool has(const QString& line) const { return log->contains(line); }
  bool waitFor(const QString& line);

  SessionWindow& window;
  QString peerId;
  std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
  std::shared_ptr<FFI> ffi;
  RecordingUi* ui = nullptr;
  RecordingPicture* picture = nullptr;
  RecordingInput* input = nullptr;
};

// The calls the stand-in received, by operation name.
std::vector<nlohmann::json> calls(const std::string& op);

}  // namespace session_test
