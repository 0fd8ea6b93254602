/*
 * Keeps one decision, whether the page holds the remote keyboard, in step with focus, window, tab,
 * pointer and application state. Triggers update a few flags and call sync(), which passes them to
 * syncMacOSRemoteKeyboardFocus; that function reports a change through setHeld and returns the new
 * state to store. Holding needs the node's focus, so gaining it often takes two passes: the first
 * asks for focus, and the later focus event syncs again and takes the keyboard. Full-screen
 * changes add a delayed restore, identified by a token so that a newer one or a cancel makes older
 * timers do nothing.
 */
#include "features/remote_desktop/view/keyboard_grab.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "core/state_model.h"
#include "core/window_context.h"

namespace app::desktop::widgets {

namespace {

using State = AppLifecycleState;

bool hasPrimaryFocus(QWidget* node) {
  return node && node->hasFocus();
}

}  // namespace

// The enum's detached has no Qt counterpart, so this never returns it.
AppLifecycleState lifecycleStateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return State::resumed;
    case Qt::ApplicationInactive:
      return State::inactive;
    case Qt::ApplicationHidden:
      return State::hidden;
    case Qt::ApplicationSuspended:
      break;
  }
  return State::paused;
}

// Works out first whether the keyboard should be held, then whether it can be, which also needs
// focus. Example: the pointer enters with nothing grabbed and no focus. shouldHold is true but
// hold is false, so onChange stays silent, focus is requested, and the result is {false,
// allowInactiveLifecycle}. When the focus arrives, a second call finds hold true and reports
// (true, true).
MacOSKeyboardFocusResult syncMacOSRemoteKeyboardFocus(bool contextActive, bool allowInactiveLifecycle,
                                                      QWidget* node, bool grabbed, bool blocked,
                                                      std::optional<AppLifecycleState> lifecycle,
                                                      bool grabSuppressed, bool overlayBlocked,
                                                      bool pointerInView, bool reassert,
                                                      const std::function<void(bool, bool)>& onChange) {
  const bool hasFocus = hasPrimaryFocus(node);
  // A held keyboard may stay held while the application is only in the background.
  const bool keep =
      grabbed && hasFocus && contextActive && (lifecycle == State::hidden || lifecycle == State::inactive);
  // The tests run from strictest to weakest. Paused and detached refuse even when
  // allowInactiveLifecycle is set; the other non-resumed states refuse unless that flag or `keep`
  // lets them through. An unknown lifecycle (nullopt) blocks nothing.
  bool shouldHold;
  if (lifecycle == State::paused || lifecycle == State::detached)
    shouldHold = false;
  else if (!allowInactiveLifecycle && lifecycle && *lifecycle != State::resumed && !keep)
    shouldHold = false;
  else if (!contextActive || blocked || overlayBlocked || grabSuppressed)
    shouldHold = false;
  else
    shouldHold = pointerInView || grabbed;
  const bool hold = shouldHold && hasFocus;
  if ((hold != grabbed || (hold && reassert)) && onChange) onChange(hold, hold ? pointerInView : false);

  // Stays false unless focus is requested below, because only that pending focus event has a use
  // for the allowance.
  bool allowance = false;
  if (!shouldHold) {
    if (hasFocus) node->clearFocus();
  } else if (!hasFocus && node) {
    // Focus changes are told later, as the toolkit this mirrors tells them.
    QPointer<QWidget> target(node);
    QTimer::singleShot(0, node, [target] {
      if (target) target->setFocus(Qt::OtherFocusReason);
    });
    allowance = allowInactiveLifecycle;
  }
  return {hold, allowance};
}

void handleMacOSKeyboardLifecycleTransition(bool grabbed, std::optional<AppLifecycleState> previous,
                                            const std::function<void()>& release,
                                            const std::function<void()>& resume,
                                            std::optional<AppLifecycleState> next) {
  // Repeated reports of one state are ignored, so the keyboard is neither released twice nor
  // reasserted needlessly.
  if (previous == next) return;
  if (next != State::resumed) {
    if (grabbed) release();
    return;
  }
  resume();
}

KeyboardGrab::KeyboardGrab(WindowContext& ctx, QWidget* focusNode, Page page, QObject* parent)
    : QObject(parent), m_ctx(ctx), m_node(focusNode), m_page(std::move(page)) {
  // Without an application object lifecycleState stays empty, which the sync treats as no
  // restriction.
  if (qGuiApp) {
    lifecycleState = lifecycleStateOf(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { didChangeAppLifecycleState(lifecycleStateOf(state)); });
  }
}

KeyboardGrab::~KeyboardGrab() {
  // Releases only a grab this node still owns; another widget may have taken the keyboard since.
  if (m_node && QWidget::keyboardGrabber() == m_node) m_node->releaseKeyboard();
}

// All three must hold: the window is focused in the shared state, it is not marked blurred here,
// and its tab is selected. A page without an isSelectedTab callback counts as selected.
bool KeyboardGrab::isContextActive() const {
  return m_ctx.stateGlobal().isFocused.value() && !windowBlurred &&
         (!m_page.isSelectedTab || m_page.isSelectedTab());
}

// Applies a change but does not record it: callers set keyboardGrabbed themselves. The input model
// is told even when the node is already gone.
void KeyboardGrab::setHeld(bool grab, bool pointerInsideImage) {
  if (m_page.enterOrLeave) m_page.enterOrLeave(grab, pointerInsideImage);
  if (!m_node) return;
  // Where no system grab exists for us, the node takes the program's keyboard.
  if (grab && m_node->isVisible())
    m_node->grabKeyboard();
  else if (!grab && QWidget::keyboardGrabber() == m_node)
    m_node->releaseKeyboard();
}

// Gathers the current flags and page answers and stores the outcome. It overwrites
// pendingAllowInactiveLifecycle each time, so a plain sync() after a focus request withdraws that
// request's allowance.
void KeyboardGrab::sync(bool reassert, bool allowInactiveLifecycle) {
  const bool blocked = inputReleased || (m_page.blocked && m_page.blocked());
  const bool overlay = m_page.overlayBlocked && m_page.overlayBlocked();
  const MacOSKeyboardFocusResult result =
      syncMacOSRemoteKeyboardFocus(isContextActive(), allowInactiveLifecycle, m_node, keyboardGrabbed,
                                   blocked, lifecycleState, grabSuppressed, overlay, pointerInView, reassert,
                                   [this](bool grab, bool inside) { setHeld(grab, inside); });
  keyboardGrabbed = result.grabbed;
  pendingAllowInactiveLifecycle = result.allowInactiveLifecycle;
}

void KeyboardGrab::onFocusChange(bool focused) {
  QTimer::singleShot(0, this, [this, focused] { focusChanged(focused); });
}

void KeyboardGrab::focusChanged(bool focused) {
  if (focused) {
    // Read and cleared before sync(), which writes the field again. With the allowance set, the
    // focus is one this class asked for, so a suppression left by an earlier focus loss is lifted.
    const bool allow = pendingAllowInactiveLifecycle;
    pendingAllowInactiveLifecycle = false;
    if (allow && isContextActive()) grabSuppressed = false;
    sync(false, allow);
    return;
  }
  // Told late: a click may have given the focus back meanwhile, and that is
  // what holds now.
  if (hasPrimaryFocus(m_node)) return;
  if (keyboardGrabbed) {
    setHeld(false, false);
    keyboardGrabbed = false;
  }
  // The focus went to another part of an active page: wait for the pointer.
  if (isContextActive()) grabSuppressed = true;
}

void KeyboardGrab::didChangeAppLifecycleState(AppLifecycleState state) {
  if (lifecycleState == state) return;
  const std::optional<AppLifecycleState> previous = lifecycleState;
  // Stored before the transition is handled, because the resume branch calls sync(), which reads
  // it.
  lifecycleState = state;
  handleMacOSKeyboardLifecycleTransition(
      keyboardGrabbed, previous,
      [this] {
        setHeld(false, false);
        keyboardGrabbed = false;
      },
      [this] { sync(true); }, state);
  // A waiting full-screen restore is scheduled again on inactive or resumed and dropped on paused
  // or detached. On hidden it is left pending, to be picked up at the next change.
  if (const std::optional<int> token = fullScreenFocusRecovery.pendingToken) {
    if (state == State::inactive || state == State::resumed)
      scheduleAfterFullScreen(*token);
    else if (state == State::paused || state == State::detached)
      fullScreenFocusRecovery.cancel();
  }
}

void KeyboardGrab::scheduleAfterFullScreen(int token, bool allowHiddenLifecycle) {
  // After the frame the transition causes, and then one more turn of the loop.
  auto afterFrame = [this, token, allowHiddenLifecycle] {
    QTimer::singleShot(0, this, [this, token, allowHiddenLifecycle] {
      if (m_node) restoreAfterFullScreen(allowHiddenLifecycle, token);
    });
  };
  if (m_node) m_node->update();
  QTimer::singleShot(0, this, afterFrame);
}

void KeyboardGrab::restoreAfterFullScreen(bool allowHidden, int token) {
  // Only the latest token counts: if token 1 is waiting and another change queues 2, the timer for
  // 1 stops here.
  if (fullScreenFocusRecovery.pendingToken != token) return;
  // Returns without consuming the token, so the restore can still happen once the application is
  // no longer hidden.
  if (!allowHidden && lifecycleState == State::hidden) return;
  const bool active = isContextActive();
  const bool assumePointer =
      !pointerInView && allowHidden && m_ctx.stateGlobal().fullscreen.value() && active;
  const bool overlay = m_page.overlayBlocked && m_page.overlayBlocked();
  const bool canRestore = active && !overlay && (pointerInView || assumePointer);
  // The token is consumed even when the restore is not possible, so a blocked attempt is not
  // repeated later by itself.
  if (!fullScreenFocusRecovery.consume(token) || !canRestore) return;
  if (assumePointer) pointerInView = true;
  grabSuppressed = false;
  m_ctx.stateGlobal().getInputSource(true);
  sync(true, true);
}

// A press in the image counts as proof of window focus and pointer position, and lifts any
// suppression. With "Input source 2" an already held keyboard is not reasserted; with other
// sources it is.
void KeyboardGrab::onPointerDown() {
  if (!m_ctx.stateGlobal().isFocused.value()) m_ctx.stateGlobal().isFocused = true;
  pointerInView = true;
  grabSuppressed = false;
  const QString source = m_ctx.stateGlobal().getInputSource(true);
  sync(source != QLatin1String("Input source 2"), true);
}

void KeyboardGrab::onEnterView() {
  pointerInView = true;
  grabSuppressed = false;
  m_ctx.stateGlobal().getInputSource(true);
  sync(false, true);
}

void KeyboardGrab::onLeaveView() {
  pointerInView = false;
  sync();
}

// Outside relative mouse mode this does not lift the suppression set by a blur, so a normal window
// waits for the pointer to enter or press. In full screen the queued restore lifts it, and may
// assume the pointer is inside.
void KeyboardGrab::onWindowFocus() {
  windowBlurred = false;
  m_ctx.stateGlobal().getInputSource(true);
  m_ctx.stateGlobal().isFocused = true;
  const bool relative = m_page.relativeMouseMode && m_page.relativeMouseMode();
  if (m_ctx.stateGlobal().fullscreen.value() && !relative) {
    const int token = fullScreenFocusRecovery.queue();
    scheduleAfterFullScreen(token, true);
  }
  if (relative && !(m_page.overlayBlocked && m_page.overlayBlocked())) {
    pointerInView = true;
    grabSuppressed = false;
  }
  if (relative && m_page.relativeWindowFocus) m_page.relativeWindowFocus();
  sync(true, true);
}

// Keeps pointerInView, unlike minimising, but suppresses grabbing. The sync then finds the context
// inactive, lets a held keyboard go and drops the node's focus.
void KeyboardGrab::onWindowBlur() {
  windowBlurred = true;
  fullScreenFocusRecovery.cancel();
  grabSuppressed = true;
  m_ctx.stateGlobal().isFocused = false;
  sync();
}

void KeyboardGrab::onWindowMinimize() {
  fullScreenFocusRecovery.cancel();
  windowBlurred = true;
  pointerInView = false;
  m_ctx.stateGlobal().isFocused = false;
  sync();
}

void KeyboardGrab::onFullScreenChanged() {
  // Queueing replaces any older token. If the application is paused or detached, the new one is
  // cancelled too, leaving nothing pending.
  const int token = fullScreenFocusRecovery.queue();
  if (lifecycleState == State::paused || lifecycleState == State::detached) {
    fullScreenFocusRecovery.cancel();
    return;
  }
  scheduleAfterFullScreen(token);
}

void KeyboardGrab::onTabSelected(bool selected) {
  if (selected) {
    // Runs on the next turn of the loop, so isSelectedTab is asked after the current selection
    // event has been handled. Leaving a tab syncs at once.
    QTimer::singleShot(0, this, [this] { sync(true); });
    return;
  }
  fullScreenFocusRecovery.cancel();
  sync();
}

void KeyboardGrab::release() {
  fullScreenFocusRecovery.cancel();
  pendingAllowInactiveLifecycle = false;
  // Nothing in this class sets this back, and sync() counts it as blocked, so later triggers
  // cannot take the keyboard again. The input model is told to let go even if nothing was held.
  inputReleased = true;
  grabSuppressed = true;
  setHeld(false, false);
  keyboardGrabbed = false;
  if (m_node && m_node->hasFocus()) m_node->clearFocus();
}

}  // namespace app::desktop::widgets
