// Whether a remote page holds the remote keyboard, and taking it back after
// the window changes full-screen state. The page sends keys to its peer only
// while it holds the keyboard: its key focus node has the focus, the window is
// focused, its tab is selected, nothing covers the session and the application
// is active. Holding is told to the session's input model (enterOrLeave); on
// Linux the focus node also grabs the keyboard from the rest of the program.
//
// Use: the page makes one KeyboardGrab over its key focus node, routes the
// node's focus changes to onFocusChange, and calls the trigger below that
// matches each of its events (pointer down in the image, entering and leaving
// it, window focus, blur, minimise, full screen, tab selection, the final
// release). Application state changes arrive on their own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <optional>

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };
// Active is resumed, inactive inactive, hidden hidden and suspended paused.
AppLifecycleState lifecycleStateOf(Qt::ApplicationState state);

struct MacOSKeyboardFocusResult {
  // The keyboard is held now.
  bool grabbed = false;
  // What the focus change this call asked for should sync with.
  bool allowInactiveLifecycle = false;
};

// Decides whether to hold the keyboard, asks for or drops the node's focus, and
// calls `onChange(grab, pointerInsideImage)` at most once when the holding
// changes or a held keyboard is reasserted. The focus is asked for on a later
// turn of the event loop, as focus changes are told.
MacOSKeyboardFocusResult syncMacOSRemoteKeyboardFocus(bool contextActive, bool allowInactiveLifecycle,
                                                      QWidget* focusNode, bool grabbed, bool blocked,
                                                      std::optional<AppLifecycleState> lifecycle,
                                                      bool grabSuppressed, bool overlayBlocked,
                                                      bool pointerInView, bool reassert,
                                                      const std::function<void(bool, bool)>& onChange);

// Releases a held keyboard when the application leaves the resumed state and
// resumes on its return.
void handleMacOSKeyboardLifecycleTransition(bool grabbed, std::optional<AppLifecycleState> previous,
                                            const std::function<void()>& release,
                                            const std::function<void()>& resume,
                                            std::optional<AppLifecycleState> next);

// The pending keyboard restore after a full-screen transition: only the latest
// one counts.
struct MacOSFullScreenFocusRecovery {
  int counter = 0;
  std::optional<int> pendingToken;
  int queue() {
    pendingToken = ++counter;
    return counter;
  }
  void cancel() { pendingToken.reset(); }
  bool consume(int token) {
    if (pendingToken != token) return false;
    pendingToken.reset();
    return true;
  }
};

class KeyboardGrab : public QObject {
  Q_OBJECT
 public:
  // What only the page knows.
  struct Page {
    // The page's tab is the selected one (always true without tabs).
    std::function<bool()> isSelectedTab;
    // The recovery overlay is up or the session is closed.
    std::function<bool()> blocked;
    // The middle layer of the page's overlay blocks input.
    std::function<bool()> overlayBlocked;
    // The session's input model: the keyboard entered (true) or left the view.
    std::function<void(bool grab, bool pointerInsideImage)> enterOrLeave;
    // The session is in relative mouse mode.
    std::function<bool()> relativeMouseMode;
    // The window got the focus in relative mouse mode; runs before the keyboard syncs.
    std::function<void()> relativeWindowFocus;
  };
  KeyboardGrab(WindowContext& ctx, QWidget* focusNode, Page page, QObject* parent = nullptr);
  ~KeyboardGrab() override;

  // The page's state, read by its other parts.
  bool windowBlurred = false;
  bool grabSuppressed = false;
  bool keyboardGrabbed = false;
  bool inputReleased = false;
  bool pendingAllowInactiveLifecycle = false;
  // The page's view binds its pointer-over-image state to this.
  QProperty<bool> pointerInView{false};
  std::optional<AppLifecycleState> lifecycleState;
  MacOSFullScreenFocusRecovery fullScreenFocusRecovery;

  bool isContextActive() const;
  void sync(bool reassert = false, bool allowInactiveLifecycle = false);
  // The focus node's focus changed; handled on a later turn of the event loop.
  void onFocusChange(bool focused);
  void didChangeAppLifecycleState(AppLifecycleState state);
  void scheduleAfterFullScreen(int token, bool allowHiddenLifecycle = false);
  void restoreAfterFullScreen(bool allowHidden, int token);

  // ---- the page's triggers
  // A pointer went down in the image (not on the quality monitor).
  void onPointerDown();
  void onEnterView();
  void onLeaveView();
  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  // The window entered or left full screen.
  void onFullScreenChanged();
  void onTabSelected(bool selected);
  // The page gives its input up for good.
  void release();

 private:
  void focusChanged(bool focused);
  void setHeld(bool grab, bool pointerInsideImage);

  WindowContext& m_ctx;
  QPointer<QWidget> m_node;
  Page m_page;
};

}  // namespace app::desktop::widgets
