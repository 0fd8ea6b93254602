// Bound key combinations are caught in the key path and run their action here
// instead of reaching the simulated computer: once, with their repeats and
// key-up swallowed, some at the key-up, after releasing what the peer holds.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QStringList>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/local_ui_shortcuts.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/view/toolbar_controls.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "support/qt_app.h"

namespace input_test {
namespace {

using namespace app::models;

// In these tests Meta serves as the "primary" modifier of the bindings.
const X11Key kMetaLeft{Qt::Key_Meta, 125 + 8, 0xffe7};
const X11Key kAltLeft{Qt::Key_Alt, 56 + 8, 0xffe9};
const X11Key kShift{Qt::Key_Shift, 42 + 8, 0xffe1};
const X11Key kS{Qt::Key_S, 31 + 8, 0x73, "s"};
const X11Key kW{Qt::Key_W, 17 + 8, 0x77, "w"};
const X11Key kV{Qt::Key_V, 47 + 8, 0x76, "v"};
const X11Key kR{Qt::Key_R, 19 + 8, 0x72, "r"};
const X11Key kK{Qt::Key_K, 37 + 8, 0x6b, "k"};
const X11Key kKeyX{Qt::Key_X, 45 + 8, 0x78, "x"};

// toggle_mute is bound twice, with Alt alone and with Alt and Shift, since a Windows peer needs a
// different release sequence for each. refresh has no modifiers and is there to show that such a
// binding does not match.
const char* const kBindings = R"({"enabled":true,"bindings":[
  {"action":"screenshot","mods":["primary","alt"],"key":"s"},
  {"action":"close_tab","mods":["primary"],"key":"w"},
  {"action":"toggle_view_only","mods":["primary","shift"],"key":"v"},
  {"action":"refresh","mods":[],"key":"r"},
  {"action":"toggle_mute","mods":["alt"],"key":"x"},
  {"action":"toggle_mute","mods":["alt","shift"],"key":"x"},
  {"action":"send_clipboard_keystrokes","mods":["alt"],"key":"k"}]})";

// The handlers only note their names in ran, so a test can tell which action ran and how often
// without carrying it out. Tests that need a real effect register their own handler after open.
class LocalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useInputFixture(dir);
  }
  void TearDown() override { standin_reset(); }

  // Starts the session, stores the bindings and registers the recording handlers.
  // send_clipboard_keystrokes gets none here; the test that uses it supplies one.
  std::unique_ptr<InputSession> open(const char* peer, const QString& option = kBindings) {
    auto s = std::make_unique<InputSession>(window, peer);
    s->start();
    // simplified() folds the line breaks of the literal into single spaces; the JSON keeps its
    // meaning, as no string in it holds a run of spaces.
    EXPECT_TRUE(runner_test::finished(
        window.ctx.bind().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), option.simplified())));
    ShortcutModel& shortcuts = shortcutModelOf(s->ffi());
    for (const char* action : {"screenshot", "close_tab", "toggle_view_only", "refresh", "toggle_mute"})
      shortcuts.registerHandler(action, [this, action]() -> QCoro::Task<void> {
        // action points to a string literal and ran belongs to the fixture, so both outlive the
        // loop and the session that calls the handler.
        ran << action;
        co_return;
      });
    return s;
  }
  // A raw key of the older form, through the window's keyboard state.
  void raw(InputSession& s, const X11Key& key, bool down) {
    // No repeat flag is passed. A second down of a key that is still held has to be recognised as
    // a repeat from the keyboard state.
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, key.qtKey, key.modifiers, key.keycode,
                key.keysym, key.state, key.text);
    if (auto t = windowKeyboardState(window.ctx).translate(e)) s.input->handleRawKeyEvent(t->raw);
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
  QStringList ran;
};

TEST_F(LocalShortcuts, AViewOnlySessionRunsTheActionOnceAndSendsNothing) {
  auto s = open(kMac);
  // View-only stops keys on their way to the peer but must not stop the match, so shortcuts still
  // work here.
  s->ffi().ffiModel->setViewOnly(s->ffi().id, true);
  press(s->scope, kMetaLeft);
  press(s->scope, kAltLeft);
  press(s->scope, kS);
  press(s->scope, kS, true);
  press(s->scope, kS, true);
  // The action must come while S is still down: waiting before the release proves that it runs at
  // the key-down.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  release(s->scope, kS);
  release(s->scope, kAltLeft);
  release(s->scope, kMetaLeft);
  runner_test::drain();
  EXPECT_EQ(ran, QStringList{"screenshot"});
  // Checked in both forms, because the releases that go before an action must not slip past the
  // view-only gate either.
  EXPECT_TRUE(inputLog(s->peer(), "key").empty());
  EXPECT_TRUE(inputLog(s->peer(), "input_key").empty()) << "no modifier key-ups in the key-event form";
}

TEST_F(LocalShortcuts, CloseTabRunsAtTheKeyUp) {
  auto s = open(kMac);
  s->ffi().ffiModel->setViewOnly(s->ffi().id, true);
  press(s->scope, kMetaLeft);
  press(s->scope, kW);
  // Gives an action that came too early the chance to show itself while W is still held.
  runner_test::drain();
  EXPECT_TRUE(ran.isEmpty());
  release(s->scope, kW);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  EXPECT_EQ(ran, QStringList{"close_tab"});
}

// The raw form matches every key before it leaves: a key that matches nothing
// reaches the peer.
TEST_F(LocalShortcuts, NothingMatchesWhenOffPassedThroughOrWithoutModifiers) {
  struct Case {
    const char* name;
    QString option;
    std::vector<X11Key> held;
    X11Key key;
  };
  // The flag must be a JSON boolean. The text "true" leaves the shortcuts off, although the
  // bindings themselves are unchanged.
  const QString off = QString(kBindings).replace(R"("enabled":true)", R"("enabled":"true")");
  const QString passThrough =
      QString(kBindings).replace(R"("enabled":true)", R"("enabled":true,"pass_through":true)");
  const std::vector<Case> cases = {
      {"enabled as a text", off, {kMetaLeft, kAltLeft}, kS},
      {"passed through", passThrough, {kMetaLeft, kAltLeft}, kS},
      {"a binding without modifiers", kBindings, {}, kR},
      {"an extra modifier", kBindings, {kMetaLeft, kShift, kAltLeft}, kS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_reset();
    useInputFixture(dir);
    ran.clear();
    auto s = open(kMac, c.option);
    // Set directly on the model, without the core, so that the raw keys are logged as input_key.
    s->input->keyboardMode = QStringLiteral("legacy");
    for (const auto& k : c.held) raw(*s, k, true);
    raw(*s, c.key, true);
    raw(*s, c.key, false);
    for (const auto& k : c.held) raw(*s, k, false);
    // A down and an up for each held key and for the key itself: 2 x (2 + 1) = 6 in the first two
    // cases, 2 for the lone R and 8 with the extra Shift.
    ASSERT_TRUE(waitForInputs(s->peer(), "input_key", 2 * (c.held.size() + 1)))
        << "every key reaches the peer";
    // The keys may arrive before a wrongly started action does, so the events are drained before
    // ran is checked.
    runner_test::drain();
    EXPECT_TRUE(ran.isEmpty());
  }
}

// In the raw form every key is matched before it leaves. For a Windows peer the
// Alt held for the combination is released behind a Control guard, so that the
// peer does not open its window menu, and only then does the action run.
TEST_F(LocalShortcuts, RawFormReleasesHeldModifiersBehindAGuardBeforeTheAction) {
  auto s = open(kWindows);
  s->input->keyboardMode = QStringLiteral("legacy");
  // Takes the length of the log at the moment the action runs. It must be 4: Alt down, then the
  // guard's down, Alt's up and the guard's up, all of them before the action.
  std::size_t sentWhenRan = 0;
  // Takes the place of the recording handler that open registered for the same action.
  shortcutModelOf(s->ffi()).registerHandler("toggle_mute", [&]() -> QCoro::Task<void> {
    sentWhenRan = inputLog(s->peer(), "input_key").size();
    ran << "toggle_mute";
    co_return;
  });
  raw(*s, kAltLeft, true);
  raw(*s, kKeyX, true);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  raw(*s, kKeyX, true);  // held: a repeat
  raw(*s, kKeyX, false);
  // The peer already had Alt released for it, but the physical key-up is still sent, as the fifth
  // record.
  raw(*s, kAltLeft, false);
  ASSERT_TRUE(waitForInputs(s->peer(), "input_key", 5));
  std::vector<std::string> keys;
  for (const auto& k : inputLog(s->peer(), "input_key"))
    keys.push_back(k["name"].get<std::string>() + (k["down"].get<bool>() ? " down" : " up"));
  EXPECT_EQ(keys, (std::vector<std::string>{"VK_MENU down", "VK_CONTROL down", "VK_MENU up", "VK_CONTROL up",
                                            "VK_MENU up"}))
      << "X, its repeat and its key-up never leave; Alt's own key-up follows later";
  EXPECT_EQ(ran, QStringList{"toggle_mute"});
  EXPECT_EQ(sentWhenRan, 4u);
  EXPECT_EQ(inputLog(s->peer(), "input_key")[1]["alt"], true)
      << "the guard goes down with Alt as the peer sees it";

  // With Shift held too the menu cannot open: no guard.
  ran.clear();
  // The log goes on from the first half, so the new records are cut out from this index.
  const std::size_t before = inputLog(s->peer(), "input_key").size();
  raw(*s, kAltLeft, true);
  raw(*s, kShift, true);
  raw(*s, kKeyX, true);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  // Two downs and two ups. A Control guard would appear between them and make the lists differ.
  ASSERT_TRUE(waitForInputs(s->peer(), "input_key", before + 4));
  keys.clear();
  for (const auto& k : inputLog(s->peer(), "input_key"))
    keys.push_back(k["name"].get<std::string>() + (k["down"].get<bool>() ? " down" : " up"));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + static_cast<long>(before), keys.end()),
            (std::vector<std::string>{"VK_MENU down", "VK_SHIFT down", "VK_MENU up", "VK_SHIFT up"}));
}

// A free function and not a capturing lambda: its parameters are copied into the coroutine frame
// and stay valid while it is suspended. The counter goes up at the call itself, since a QCoro task
// runs at once until its first wait.
QCoro::Task<void> heldRelease(int* started, QFuture<void> until) {
  ++*started;
  co_await until;
}

// Its releases start at the key-down; the typing waits for the key-up and for them.
TEST(ClipboardKeystrokesShortcut, RunsAtTheKeyUpOnceItsReleasesAreDone) {
  runner_test::ensureApp();
  // The dispatcher is driven without a session: the shared state, the match and the release are
  // all supplied by the test, so each step can be held back.
  auto shared = std::make_shared<LocalUiShortcutShared>();
  QStringList ran;
  auto dispatcher = std::make_shared<LocalUiShortcutDispatcher>(shared, [&](const QString& a) { ran << a; });
  QPromise<void> hold;
  hold.start();
  int started = 0;
  // Each call gives a task that ends only when hold is finished; started tells how many times a
  // release was asked for.
  auto release = [&started, &hold] { return heldRelease(&started, hold.future()); };
  auto match = [] { return std::optional<QString>(QStringLiteral("send_clipboard_keystrokes")); };
  app::native::RawKeyEvent key;
  // USB HID page 7, usage 0x0E, the K key. The repeat and the key-up reuse this event, as they are
  // recognised by belonging to the same key.
  key.data.physicalKey = 0x0007000E;
  EXPECT_TRUE(dispatcher->tryDispatchRaw(key, match, release));
  EXPECT_EQ(started, 1) << "released at the key-down";
  key.repeat = true;
  EXPECT_TRUE(dispatcher->tryDispatchRaw(key, match, release)) << "its repeat is swallowed";
  key.down = false;
  key.repeat = false;
  // No match is passed. The dispatcher must know from the key-down that this key-up is one to
  // swallow.
  EXPECT_TRUE(dispatcher->tryDispatchRaw(key)) << "its key-up too";
  runner_test::drain();
  EXPECT_TRUE(ran.isEmpty()) << "a release still under way holds the action";
  // The key-up has already come, so finishing the release is the last condition and the action
  // follows.
  hold.finish();
  EXPECT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  EXPECT_EQ(ran, QStringList{"send_clipboard_keystrokes"});
  // The repeat was swallowed without asking for a second release.
  EXPECT_EQ(started, 1);
}

TEST_F(LocalShortcuts, ClipboardKeystrokesTypeTheTextAfterTheHeldAltIsReleased) {
  auto s = open(kWindows);
  s->input->keyboardMode = QStringLiteral("legacy");
  // Set before the shortcut, as the text is read when the action runs.
  QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
  FFI& ffi = s->ffi();
  // Here the real action runs, so that the text can be followed to the peer.
  shortcutModelOf(ffi).registerHandler("send_clipboard_keystrokes", [&ffi]() -> QCoro::Task<void> {
    co_await app::desktop::widgets::sendClipboardKeystrokes(ffi);
  });
  raw(*s, kAltLeft, true);
  raw(*s, kK, true);
  ASSERT_TRUE(waitForInputs(s->peer(), "input_key", 4)) << "Alt down, and up again at once behind its guard";
  runner_test::drain();
  // If the text were typed while K is still physically down, the user's held key could mix with
  // it; the key-up is the signal to start.
  EXPECT_TRUE(inputLog(s->peer(), "string").empty()) << "nothing typed before the key-up";
  raw(*s, kK, false);
  ASSERT_TRUE(waitForInputs(s->peer(), "string", 1));
  raw(*s, kAltLeft, false);
  ASSERT_TRUE(waitForInputs(s->peer(), "input_key", 5));
  runner_test::drain();
  EXPECT_EQ(inputLog(s->peer(), "string")[0]["value"], "hello");
  std::vector<std::string> keys;
  for (const auto& k : inputLog(s->peer(), "input_key"))
    keys.push_back(k["name"].get<std::string>() + (k["down"].get<bool>() ? " down" : " up"));
  EXPECT_EQ(keys, (std::vector<std::string>{"VK_MENU down", "VK_CONTROL down", "VK_MENU up", "VK_CONTROL up",
                                            "VK_MENU up"}))
      << "K never leaves, its key-up neither";
}

TEST_F(LocalShortcuts, ModifiersHeldThroughViewOnlyArePressedAgainBeforeTheNextKey) {
  auto s = open(kMac);
  s->ffi().ffiModel->setViewOnly(s->ffi().id, true);
  // Does what the real action does, so that the session leaves view-only while Meta and Shift are
  // still held.
  shortcutModelOf(s->ffi()).registerHandler("toggle_view_only", [&]() -> QCoro::Task<void> {
    s->ffi().ffiModel->setViewOnly(s->ffi().id, false);
    ran << "toggle_view_only";
    co_return;
  });
  press(s->scope, kMetaLeft);
  press(s->scope, kShift);
  press(s->scope, kV);
  ASSERT_TRUE(runner_test::spinUntil([&] { return !ran.isEmpty(); }));
  // Belongs to the swallowed shortcut, so it must not be among the three records expected next.
  release(s->scope, kV);
  press(s->scope, kK);
  // The peer never got the downs of Meta and Shift, as view-only held them back. They must come
  // before K, or it would arrive as a plain letter.
  ASSERT_TRUE(waitForInputs(s->peer(), "key", 3));
  const auto keys = inputLog(s->peer(), "key");
  // A set, because the order of the two modifiers between themselves does not matter; that both
  // precede K does.
  const std::set<int> modifiers = {keys[0]["usb_hid"].get<int>(), keys[1]["usb_hid"].get<int>()};
  EXPECT_EQ(modifiers, (std::set<int>{0xE1, 0xE3})) << "left Shift and left Meta";
  EXPECT_EQ(keys[2]["usb_hid"], 0x0E);
  EXPECT_EQ(keys[2]["down"], true);
  EXPECT_TRUE(s->input->shift && s->input->command);
}

TEST_F(LocalShortcuts, AnActionWhoseSessionClosedDuringItsReleaseDoesNotRun) {
  auto s = open(kWindows);
  s->input->keyboardMode = QStringLiteral("legacy");
  raw(*s, kMetaLeft, true);
  raw(*s, kAltLeft, true);
  raw(*s, kS, true);
  // What closing the session does to the dispatcher, while the modifiers are
  // still being released.
  s->input->localUiShortcuts().clear();
  runner_test::drain();
  ASSERT_TRUE(waitForInputs(s->peer(), "input_key", 4));
  runner_test::drain();
  EXPECT_TRUE(ran.isEmpty());
}

}  // namespace
}  // namespace input_test
