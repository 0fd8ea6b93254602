// What a session page does once its peer info is set and its first image has
// come, after the first connect and after every reconnect: the session's
// dialogs go (the connecting and login notices), unless privacy mode was just
// toggled in any session of the window, whose own notices then stay; and once
// the frame is drawn the page's middle layer stops blocking input. The remote
// page and the camera page take the same step.
#pragma once

#include <QProperty>
#include <functional>
#include <vector>

namespace app {
class WindowContext;
}

namespace app::models {

class CallScope;
class FFI;

struct FirstImagePage {
  // The page's middle layer; must outlive the page's scope.
  QProperty<bool>* middleBlocked = nullptr;
  // While it holds (the page recovers its connection), input stays blocked.
  std::function<bool()> recovering;
};

// True while a privacy-mode toggle of any session of the window is 3 s old or less.
bool privacyModeJustToggled(WindowContext& ctx);

// The step itself, for a page that has seen the condition come true.
void onFirstImageShown(FFI& ffi, CallScope& scope, FirstImagePage page);

// Takes the step each time peer info is set and the first image has come; the
// returned notifiers (kept by the page) stop it.
std::vector<QPropertyNotifier> followFirstImage(FFI& ffi, CallScope& scope, FirstImagePage page);

}  // namespace app::models
