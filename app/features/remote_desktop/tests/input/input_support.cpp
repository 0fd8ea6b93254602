/*
 * Writes a core fixture of simulated computers, shows a session to one of them in a real widget
 * window, and sends that window synthetic key events. The fixture has to be chosen before a
 * session is built, and start has to succeed before keys are sent, since it waits for the first
 * picture and for the key focus. From there a key passes through the focus scope to the input
 * model, and the tests read its effect back from the computer's input log. Waiting is done by
 * spinning the event loop.
 */
#include "features/remote_desktop/tests/input/input_support.h"

#include <standin_core/test_control.h>
#include <QApplication>
#include <QVBoxLayout>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"

namespace input_test {

namespace {

// The computer gets one 400 x 300 display at the origin; `files` is the fixture's own directory,
// shared by the computers built here.
json computer(const char* id, const char* platform, const char* version, const std::string& files) {
  return {{"id", id},
          {"platform", platform},
          {"version", version},
          {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}})},
          {"fps", 10},
          {"files", files}};
}

json threeDisplays(const std::string& files) {
  json c = computer(kThreeDisplays, "Mac OS", "1.3.8", files);
  // Replaces the single display. Each x is the sum of the widths before it (0, 400, 800), so the
  // displays touch and span 1200 x 300.
  c["displays"] = json::array({{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}},
                               {{"x", 400}, {"y", 0}, {"width", 400}, {"height", 300}},
                               {{"x", 800}, {"y", 0}, {"width", 400}, {"height", 300}}});
  return c;
}

}  // namespace

void useInputFixture(QTemporaryDir& dir, const char* inputSource) {
  // A failed ASSERT returns from this function only; the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(dir.isValid());
  const std::string files = dir.path().toStdString();
  const json fixture = {
      {"computers",
       {computer(kMac, "Mac OS", "1.3.8", files), computer(kWindows, "Windows", "1.4.0", files),
        computer(kLinux, "Linux", "1.3.8", files), computer(kAndroid, "Android", "1.3.8", files),
        computer(kOldAndroid, "Android", "1.3.7", files), threeDisplays(files)}}};
  ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture,
                                           {{"main_get_input_source", {{"value", inputSource}}}}));
}

std::vector<json> inputLog(const std::string& peerId, const std::string& kind) {
  char* text = standin_input_log(peerId.c_str());
  const json log = json::parse(text);
  // The parsed log is a copy, so the core's buffer goes back to the core before the entries are
  // filtered.
  standin_free_text(text);
  std::vector<json> out;
  for (const auto& entry : log)
    if (kind.empty() || entry.value("kind", "") == kind) out.push_back(entry);
  return out;
}

bool waitForInputs(const std::string& peerId, const std::string& kind, std::size_t count) {
  // Counts what the whole log holds, not what arrived since the call, and more than `count`
  // entries also pass. A test that expects no extra entries must check the log itself.
  return runner_test::spinUntil([&] { return inputLog(peerId, kind).size() >= count; });
}

InputSession::InputSession(session_test::SessionWindow& window, const QString& peerId, QSize windowSize)
    : session(window, peerId) {
  using namespace app::models;
  // The session's own picture and input pointers are cleared once the real ones are installed, so
  // tests reach them through this class.
  picture = &installSessionPicture(*session.ffi);
  session.picture = nullptr;
  input = &installSessionInput(*session.ffi);
  session.input = nullptr;

  top = std::make_unique<QWidget>();
  top->resize(windowSize);
  auto* layout = new QVBoxLayout(top.get());
  layout->setContentsMargins(0, 0, 0, 0);
  FfiModel* model = session.ffi->ffiModel.get();
  app::desktop::widgets::RemoteImagePeer peer;
  // Read at each call, not copied now: the view is built before start, when the peer's information
  // has yet to arrive.
  peer.platform = [model] { return model->peerInfo->platform; };
  peer.currentDisplay = [model] { return model->peerInfo->currentDisplay; };
  view = new app::desktop::widgets::RemoteImageView(picture->image(), picture->canvas(), picture->cursor(),
                                                    peer);
  region = new app::common::RawPointerMouseRegion(*input, view);
  InputModel* in = input;
  scope = new app::common::RawKeyFocusScope(window.ctx, *input, region, [this, in](bool focused) {
    ++focusChanges;
    in->enterOrLeave(focused);
  });
  // The layout gives the scope to `top`, which then deletes it; the raw widget pointers of this
  // class dangle once `top` is reset.
  layout->addWidget(scope);
}

InputSession::~InputSession() {
  // The widgets go first because they refer to the picture and the input model installed on the
  // session. The close is skipped when a test already closed it, and the last drain handles events
  // still queued.
  top.reset();
  if (session.ffi && !session.ffi->closed) runner_test::finished(session.ffi->close());
  runner_test::drain();
}

void InputSession::start() {
  top->show();
  QApplication::setActiveWindow(top.get());
  session.ffi->start(session.peerId, {});
  session.ffi->ffiModel->updateEventListener(session.ffi->sessionId, session.peerId);
  // Peer information alone is not enough: a frame must also have reached the image. On failure the
  // session's log is printed.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return session.ffi->ffiModel->peerInfo->isSet && !session.ffi->ffiModel->waitingForFirstImage() &&
           picture->image().framesShown() > 0;
  })) << session.log->join("\n").toStdString();
  // Without focus on the scope, enterOrLeave may not have run and keys would not be a fair test.
  ASSERT_TRUE(runner_test::spinUntil([&] { return scope->hasFocus(); }));
}

namespace {
void sendKey(QWidget* target, QEvent::Type type, const X11Key& key, bool autoRepeat) {
  // The X11 key code, symbol and state travel as Qt's native scan code, virtual key and modifiers.
  // sendEvent delivers before it returns, so the event can live on the stack.
  QKeyEvent event(type, key.qtKey, key.modifiers, key.keycode, key.keysym, key.state, key.text, autoRepeat);
  QApplication::sendEvent(target, &event);
}
}  // namespace

void press(QWidget* target, const X11Key& key, bool autoRepeat) {
  sendKey(target, QEvent::KeyPress, key, autoRepeat);
}

void release(QWidget* target, const X11Key& key, bool autoRepeat) {
  sendKey(target, QEvent::KeyRelease, key, autoRepeat);
}

void type(QWidget* target, const X11Key& key) {
  // Both events carry the same state bits. For a key that changes them, such as a lock key, call
  // press and release with a separate X11Key each.
  press(target, key);
  release(target, key);
}

}  // namespace input_test
