// A session to a simulated computer with its real input model, shown in a
// window: the remote view inside the pointer region inside the key focus
// scope, as the remote page builds them. What the computer received is read
// from its input log.
#pragma once

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/remote_input.h"
#include "session/tests/session/session_support.h"

namespace app::desktop::widgets {
class RemoteImageView;
}

namespace input_test {

using json = nlohmann::ordered_json;

// The simulated computers of these tests, one per peer platform.
inline const char* const kMac = "100000001";
inline const char* const kWindows = "100000002";
inline const char* const kLinux = "100000003";
inline const char* const kAndroid = "100000004";
inline const char* const kOldAndroid = "100000005";
// A Mac with three displays side by side.
inline const char* const kThreeDisplays = "100000006";

// Writes the fixture of those computers and chooses it; `inputSource` is what
// the core reports as the window's input source.
void useInputFixture(QTemporaryDir& dir, const char* inputSource = "Input source 2");

// What a computer received, in order; only the entries of `kind` when given.
std::vector<json> inputLog(const std::string& peerId, const std::string& kind = {});
// Waits until the computer has `count` entries of `kind`.
bool waitForInputs(const std::string& peerId, const std::string& kind, std::size_t count);

class InputSession {
 public:
  InputSession(session_test::SessionWindow& window, const QString& peerId, QSize windowSize = {640, 480});
  ~InputSession();
  // Connects and waits for the first frame.
  void start();

  session_test::Session session;
  app::models::SessionPicture* picture = nullptr;
  app::models::InputModel* input = nullptr;
  std::unique_ptr<QWidget> top;
  app::common::RawKeyFocusScope* scope = nullptr;
  app::common::RawPointerMouseRegion* region = nullptr;
  app::desktop::widgets::RemoteImageView* view = nullptr;
  // Focus changes of the scope go to enterOrLeave, as the remote page sends them.
  int focusChanges = 0;

  app::models::FFI& ffi() { return *session.ffi; }
  std::string peer() const { return session.peerId.toStdString(); }
};

// A key as X11 delivers it: the key code (the kernel's input code plus 8), the
// key symbol, the text, and the state bits of the modifiers and lock keys before the event.
struct X11Key {
  int qtKey;
  quint32 keycode;
  quint32 keysym;
  QString text;
  quint32 state = 0;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
// Sends a press or release of the key to `target`, as the window would.
void press(QWidget* target, const X11Key& key, bool autoRepeat = false);
void release(QWidget* target, const X11Key& key, bool autoRepeat = false);
// A press and its release.
void type(QWidget* target, const X11Key& key);

}  // namespace input_test
