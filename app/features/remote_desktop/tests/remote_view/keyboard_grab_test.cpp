// When a remote page holds the remote keyboard: the decision itself as a
// table, and the page's reactions to focus, pointer, application state and
// full-screen changes in a shown window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/state_model.h"
#include "features/remote_desktop/view/keyboard_grab.h"
#include "session/tests/session/session_support.h"
#include "support/qt_app.h"

namespace remote_test {
namespace {

using app::desktop::widgets::AppLifecycleState;
using app::desktop::widgets::KeyboardGrab;
using app::desktop::widgets::syncMacOSRemoteKeyboardFocus;
using Strings = std::vector<std::string>;
using L = AppLifecycleState;

// The page's key focus node: tells its focus changes.
class Node : public QWidget {
 public:
  Node() { setFocusPolicy(Qt::StrongFocus); }
  std::function<void(bool)> onFocus;

 protected:
  void focusInEvent(QFocusEvent*) override {
    // The hook is optional. The decision table leaves it empty, so focus changes there cause no
    // reaction of their own.
    if (onFocus) onFocus(true);
  }
  void focusOutEvent(QFocusEvent*) override {
    if (onFocus) onFocus(false);
  }
};

class Page : public ::testing::Test {
 protected:
  // The layout hands node and field to top, which deletes them with itself, so the raw pointers
  // need no cleanup. The window must be shown and active before any test moves the focus, because
  // Qt gives keyboard focus only inside the active window.
  Page() {
    runner_test::ensureApp();
    auto* layout = new QVBoxLayout(&top);
    node = new Node;
    field = new QLineEdit;
    layout->addWidget(node);
    layout->addWidget(field);
    top.resize(400, 300);
    top.show();
    QApplication::setActiveWindow(&top);
    window.ctx.stateGlobal().isFocused = true;
  }
  // Drains after the request so that whatever the focus change queued has run before the caller
  // checks anything.
  void focus(QWidget* w) {
    w->setFocus();
    runner_test::drain();
  }

  session_test::SessionWindow window;
  QWidget top;
  Node* node;
  QLineEdit* field;
};

// Each row puts the focus in place, makes one call with the given state and checks the returned
// hold, the callback and where the focus ends. In "no focus yet" the call only asks for the focus:
// hold is false and the callback stays silent, but after the drain the node has the focus. The
// grab itself is left to a later call.
TEST_F(Page, TheDecisionAsATable) {
  struct Case {
    const char* name;
    bool hasFocus, grabbed, active, allowInactive;
    std::optional<L> lifecycle;
    bool blocked, overlay, suppressed, pointerInView, reassert;
    bool hold;
    // Both callback arguments as text, the grab first and the pointer's place second. "true false"
    // is an enter with the pointer outside the image.
    std::string change;  // the callback's call, "" for none
    bool focusAfter;
    // Expected allowInactiveLifecycle of the result. It stays true just in the row still waiting
    // for the focus; a grab uses the permission up and a refusal drops it.
    bool allowance;
  };
  const std::optional<L> R = L::resumed;
  const Case cases[] = {
      {"pointer in, focused", true, false, true, false, R, false, false, false, true, false, true,
       "true true", true, false},
      {"no focus yet: asks for it", false, false, true, true, R, false, false, false, true, false, false, "",
       true, true},
      {"held stays held off the image", true, true, true, false, R, false, false, false, false, false, true,
       "", true, false},
      {"reassert enters again", true, true, true, false, R, false, false, false, false, true, true,
       "true false", true, false},
      {"released stays released off it", true, false, true, false, R, false, false, false, false, false,
       false, "", false, false},
      {"held through inactive", true, true, true, false, L::inactive, false, false, false, true, false, true,
       "", true, false},
      {"not taken while inactive", true, false, true, false, L::inactive, false, false, false, true, false,
       false, "", false, false},
      {"taken while inactive when allowed", true, false, true, true, L::inactive, false, false, false, true,
       false, true, "true true", true, false},
      {"paused never holds", true, true, true, true, L::paused, false, false, false, true, false, false,
       "false false", false, false},
      {"detached never holds", true, false, true, true, L::detached, false, false, false, true, false, false,
       "", false, false},
      {"blocked", true, true, true, true, R, true, false, false, true, false, false, "false false", false,
       false},
      {"overlay", true, true, true, true, R, false, true, false, true, false, false, "false false", false,
       false},
      {"suppressed", true, true, true, true, R, false, false, true, true, false, false, "false false", false,
       false},
      {"window or tab not active", true, true, false, true, R, false, false, false, true, false, false,
       "false false", false, false},
      {"state not known yet", true, false, true, false, std::nullopt, false, false, false, true, false, true,
       "true true", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting focus goes to the text field, not nowhere, so a row that expects the node
    // focused proves that the call moved it.
    focus(c.hasFocus ? static_cast<QWidget*>(node) : field);
    std::string change;
    const auto result = syncMacOSRemoteKeyboardFocus(
        c.active, c.allowInactive, node, c.grabbed, c.blocked, c.lifecycle, c.suppressed, c.overlay,
        c.pointerInView, c.reassert, [&](bool grab, bool in) {
          // Appended, not assigned, so a second callback within one call would lengthen the text
          // and fail the row.
          change += std::string(grab ? "true" : "false") + (in ? " true" : " false");
        });
    // Focus requests can be queued, so hasFocus() is read after the loop has run; the returned
    // values are already final.
    runner_test::drain();
    EXPECT_EQ(result.grabbed, c.hold);
    EXPECT_EQ(change, c.change);
    EXPECT_EQ(node->hasFocus(), c.focusAfter);
    EXPECT_EQ(result.allowInactiveLifecycle, c.allowance);
  }
}

// Wires a KeyboardGrab to the shown node the way a page does. The hooks read the fixture's flags
// at the time of the question, so a test changes the page's state by setting a flag, and the enter
// and leave calls are logged as text.
class Grab : public Page {
 protected:
  Grab() {
    grab = std::make_unique<KeyboardGrab>(
        window.ctx, node,
        KeyboardGrab::Page{
            [this] { return selected; },
            [this] { return blocked; },
            [this] { return overlay; },
            [this](bool enter, bool inside) {
              // A leave is logged without the pointer's place, so tests can't tell leaves inside
              // and outside the image apart.
              calls.push_back(enter ? (inside ? "enter in" : "enter out") : "leave");
            },
            [] { return false; },
        });
    // Written to the field directly and not through didChangeAppLifecycleState, so no reaction
    // runs and the log starts empty.
    grab->lifecycleState = L::resumed;
    node->onFocus = [this](bool focused) { grab->onFocusChange(focused); };
    focus(field);
  }
  // The grab is a member of this class and dies before top, which still owns the node. A focus-out
  // sent while top is torn down would otherwise reach a destroyed grab.
  ~Grab() override { node->onFocus = nullptr; }
  // Pointer into the image, and the focus change it asks for.
  void enter() {
    // Entering only requests the focus; the drain lets it arrive, and onFocusChange then leads to
    // the grab.
    grab->onEnterView();
    runner_test::drain();
  }

  std::unique_ptr<KeyboardGrab> grab;
  bool selected = true, blocked = false, overlay = false;
  Strings calls;
};

TEST_F(Grab, EnteringAsksForTheFocusAndTheFocusChangeGrabs) {
  grab->onEnterView();
  EXPECT_TRUE(calls.empty()) << "not before the node has the focus";
  EXPECT_FALSE(grab->keyboardGrabbed);
  runner_test::drain();
  EXPECT_EQ(calls, Strings{"enter in"});
  EXPECT_TRUE(grab->keyboardGrabbed);
  EXPECT_EQ(QWidget::keyboardGrabber(), node);

  // Leaving the image keeps it; the window losing focus lets it go.
  grab->onLeaveView();
  EXPECT_TRUE(grab->keyboardGrabbed);
  grab->onWindowBlur();
  runner_test::drain();
  // The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(calls, (Strings{"enter in", "leave"}));
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  EXPECT_FALSE(node->hasFocus());
  // Back with the pointer outside: nothing is taken until it comes in.
  focus(field);
  grab->onWindowFocus();
  runner_test::drain();
  // Still two entries: the pointer left before the blur, so focus alone is no reason to grab.
  EXPECT_EQ(calls.size(), 2u);
  enter();
  EXPECT_EQ(calls.back(), "enter in");
}

TEST_F(Grab, TheApplicationGoingInactiveReleasesAndResumingTakesItBack) {
  enter();
  ASSERT_TRUE(grab->keyboardGrabbed);
  grab->didChangeAppLifecycleState(L::inactive);
  // Checked without a drain: the release has to happen inside the call, while taking the keyboard
  // back below may wait for the loop.
  EXPECT_EQ(calls, (Strings{"enter in", "leave"}));
  EXPECT_FALSE(grab->keyboardGrabbed);
  grab->didChangeAppLifecycleState(L::inactive);
  EXPECT_EQ(calls.size(), 2u) << "the same state again is no change";
  grab->didChangeAppLifecycleState(L::resumed);
  runner_test::drain();
  EXPECT_EQ(calls, (Strings{"enter in", "leave", "enter in"}));
}

TEST_F(Grab, ATextFieldTakingTheFocusSuppressesGrabbingUntilThePointerComesBack) {
  enter();
  focus(field);
  EXPECT_EQ(calls, (Strings{"enter in", "leave"}));
  EXPECT_TRUE(grab->grabSuppressed);
  grab->sync(true, true);
  runner_test::drain();
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(field->hasFocus());
  // The pointer coming in lifts the suppression that the explicit sync above could not get past.
  enter();
  EXPECT_EQ(calls.back(), "enter in");
  EXPECT_TRUE(node->hasFocus());
}

TEST_F(Grab, NothingIsGrabbedWhileBlockedAndTheNodeDropsItsFocus) {
  // Runs the same steps with each flag alone, so neither can hide behind the other. Both are false
  // again after the loop.
  for (bool* flag : {&blocked, &overlay}) {
    *flag = true;
    focus(node);
    enter();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(node->hasFocus());
    *flag = false;
  }
  grab->release();
  EXPECT_EQ(calls, Strings{"leave"}) << "the final release always tells the session";
  // No flag blocks any more, so only the earlier release can be what stops this grab.
  enter();
  EXPECT_EQ(calls, Strings{"leave"}) << "a released page grabs no more";
}

TEST_F(Grab, OnlyTheLatestFullScreenChangeRestoresAndHiddenWaits) {
  enter();
  // Lets the grab go first and empties the log, so that what is counted later comes from the
  // restore alone.
  grab->didChangeAppLifecycleState(L::inactive);
  calls.clear();
  grab->didChangeAppLifecycleState(L::hidden);
  grab->onFullScreenChanged();
  grab->onFullScreenChanged();
  runner_test::drain();
  EXPECT_TRUE(calls.empty());
  // Each full-screen change takes the next token, so the second one replaces 1 with 2. The drain
  // could not use it up, because the application is hidden.
  ASSERT_EQ(grab->fullScreenFocusRecovery.pendingToken, 2);
  // Coming back restores once, with the later token.
  grab->didChangeAppLifecycleState(L::resumed);
  runner_test::drain();
  EXPECT_FALSE(grab->fullScreenFocusRecovery.pendingToken);
  EXPECT_EQ(calls, (Strings{"enter in", "enter in"})) << "the resume, then the restore's reassert";
  grab->restoreAfterFullScreen(false, 1);
  runner_test::drain();
  EXPECT_EQ(calls.size(), 2u) << "a stale token does nothing";
}

// No enter or leave of the pointer is reported here; pointerInView can only come from the
// full-screen flag at the focus's return.
TEST_F(Grab, InFullScreenFocusComingBackAssumesThePointerIsInTheView) {
  window.ctx.stateGlobal().fullscreen = true;
  grab->onWindowBlur();
  grab->onWindowFocus();
  runner_test::drain();
  EXPECT_TRUE(grab->pointerInView);
  EXPECT_EQ(calls, Strings{"enter in"});
  EXPECT_TRUE(grab->keyboardGrabbed);
}

// The counter goes to 1 with the first change and to 2 with the one made while paused, although
// neither token survives. Tokens are therefore not reused after a cancelled restore.
TEST_F(Grab, PausedNeverGrabsAndCancelsAPendingRestore) {
  grab->onFullScreenChanged();
  grab->didChangeAppLifecycleState(L::paused);
  EXPECT_FALSE(grab->fullScreenFocusRecovery.pendingToken);
  enter();
  EXPECT_TRUE(calls.empty());
  grab->onFullScreenChanged();
  EXPECT_FALSE(grab->fullScreenFocusRecovery.pendingToken) << "queued and dropped at once";
  EXPECT_EQ(grab->fullScreenFocusRecovery.counter, 2);
}

TEST_F(Grab, AnotherTabSelectedLetsGoAndSelectingItAgainReasserts) {
  enter();
  selected = false;
  // The flag is changed before the notice, because the grab asks the page through its hook whether
  // it is selected.
  grab->onTabSelected(false);
  runner_test::drain();
  EXPECT_EQ(calls, (Strings{"enter in", "leave"}));
  selected = true;
  // A press is enough to take the keyboard back once the page counts as selected. The later
  // onTabSelected(true) then enters once more although the keyboard is already held, which gives
  // the fourth entry.
  grab->onPointerDown();
  runner_test::drain();
  EXPECT_EQ(calls.back(), "enter in");
  grab->onTabSelected(true);
  runner_test::drain();
  EXPECT_EQ(calls, (Strings{"enter in", "leave", "enter in", "enter in"}));
}

}  // namespace
}  // namespace remote_test
