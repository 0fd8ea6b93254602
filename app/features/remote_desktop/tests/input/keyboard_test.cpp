// Keys typed into a session view reach the simulated computer once each, in
// typing order and in the form of the keyboard mode; keys held when the view
// loses the keyboard are released there once; nothing leaves a view-only,
// camera or paused session.
#include <gtest/gtest.h>

#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

#include "core/bridge/velmoran_impl.h"
#include "core/native/key_codes.h"
#include "features/remote_desktop/model/ordered_keyboard_dispatch.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "session/ffi_model.h"
#include "support/qt_app.h"

namespace input_test {
namespace {

using namespace app::models;
using namespace std::chrono_literals;

// Kernel input codes plus 8, with their X11 key symbols.
const X11Key kA{Qt::Key_A, 30 + 8, 0x61, "a"};
// The same physical key as kA, code 38, with Shift set in the X11 state. Both must arrive as usage
// 4; the symbol and the text are what turn the sent character from "a" into "A".
const X11Key kShiftedA{Qt::Key_A, 30 + 8, 0x41, "A", 0x01, Qt::ShiftModifier};
const X11Key kShiftLeft{Qt::Key_Shift, 42 + 8, 0xffe1};
const X11Key kDigit1{Qt::Key_1, 2 + 8, 0x31, "1"};
const X11Key kF5{Qt::Key_F5, 63 + 8, 0xffc2};
const X11Key kAltRight{Qt::Key_AltGr, 100 + 8, 0xffea};
const X11Key kControlLeft{Qt::Key_Control, 29 + 8, 0xffe3};
const X11Key kControlRight{Qt::Key_Control, 97 + 8, 0xffe4};
// It has no text, since a dead key types nothing by itself. It sits where the quote key is, and
// the tests expect it by that place: usage 52, or the name VK_QUOTE.
const X11Key kDeadAcute{Qt::Key_Dead_Acute, 40 + 8, 0xfe51};
const X11Key kJ{Qt::Key_J, 36 + 8, 0x6a, "j"};
const X11Key kX{Qt::Key_X, 45 + 8, 0x78, "x"};
const X11Key kScrollLock{Qt::Key_ScrollLock, 70 + 8, 0xff14};

// Starts and ends each test with a reset simulated computer, so that a test reads only its own
// records. Sessions are locals of the tests and go before window does; window goes before dir,
// because members are destroyed in reverse order of declaration.
class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    useInputFixture(dir);
  }
  void TearDown() override { standin_reset(); }

  // Stores the mode in the core first and then has the input model read it again, as the model
  // works from its own copy, keyboardMode. A failing ASSERT leaves only this helper: the calling
  // test runs on, already marked as failed.
  void setMode(InputSession& s, const QString& mode) {
    EXPECT_TRUE(runner_test::finished(s.ffi().bind().sessionSetKeyboardMode(s.ffi().sessionId, mode)));
    EXPECT_TRUE(runner_test::finished(s.input->updateKeyboardMode()));
    ASSERT_EQ(s.input->keyboardMode, mode);
  }

  QTemporaryDir dir;
  session_test::SessionWindow window;
};

// One record of the key-event form, as the computer logs it.
struct Sent {
  int usbHid;
  std::string character;
  bool down;
  // Compares all three fields, so one EXPECT_EQ on two vectors checks order, character and
  // direction together.
  friend bool operator==(const Sent&, const Sent&) = default;
};
// GoogleTest finds this operator through the namespace of Sent and prints readable records when
// two lists differ.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.usbHid << ", \"" << s.character << "\", " << (s.down ? "down" : "up") << "}";
}

// Keeps the order of the log and drops the other fields, such as lock_modes, which tests read from
// the log themselves.
std::vector<Sent> keysSent(const std::string& peer) {
  std::vector<Sent> out;
  for (const auto& e : inputLog(peer, "key"))
    out.push_back({e["usb_hid"].get<int>(), e["character"].get<std::string>(), e["down"].get<bool>()});
  return out;
}

// Letters, shifted letters, digits, F-keys, modifiers of both sides, a dead key
// and a held key in one typing session.
void typeTheTable(QWidget* w) {
  type(w, kA);
  // Shift is pressed and released by hand around the letter, so its down has to arrive before the
  // "A" and its up after it: 225 down, 4 down, 4 up, 225 up.
  press(w, kShiftLeft);
  type(w, kShiftedA);
  release(w, kShiftLeft);
  type(w, kDigit1);
  type(w, kF5);
  type(w, kAltRight);
  type(w, kControlLeft);
  type(w, kControlRight);
  type(w, kDeadAcute);
  press(w, kJ);
  // X11 repeats a held key as release and press pairs.
  release(w, kJ, true);
  // Only the repeated presses may show at the peer. One press, two release and press pairs and the
  // last release come out as three downs of usage 13 and a single up.
  press(w, kJ, true);
  release(w, kJ, true);
  press(w, kJ, true);
  release(w, kJ);
}

// The 22 records typeTheTable must produce, with keys given as USB HID usages: 4 is A, 30 is 1, 62
// is F5, and 224 to 230 are modifiers, left and right apart. The text goes with the down; an up
// has an empty character.
const std::vector<Sent> kTableSent = {
    {4, "a", true},  {4, "", false},   {225, "", true}, {4, "A", true},   {4, "", false},  {225, "", false},
    {30, "1", true}, {30, "", false},  {62, "", true},  {62, "", false},  {230, "", true}, {230, "", false},
    {224, "", true}, {224, "", false}, {228, "", true}, {228, "", false}, {52, "", true},  {52, "", false},
    {13, "j", true}, {13, "j", true},  {13, "j", true}, {13, "", false},
};

TEST_F(Keyboard, EveryModeSendsTheSameKeyRecordsInTypingOrder) {
  for (const QString mode : {"legacy", "map", "translate"}) {
    SCOPED_TRACE(mode.toStdString());
    // SetUp ran once for the whole test, so each mode needs its own reset; otherwise the records
    // of the mode before would be counted again.
    standin_reset();
    useInputFixture(dir);
    InputSession s(window, kMac);
    s.start();
    setMode(s, mode);
    typeTheTable(s.scope);
    // Keys are sent asynchronously, so the lists can be compared only after all 22 records have
    // arrived.
    ASSERT_TRUE(waitForInputs(s.peer(), "key", kTableSent.size()));
    EXPECT_EQ(keysSent(s.peer()), kTableSent);
    // The model's own list of held keys must be empty too, or a later loss of focus would release
    // keys that are already up.
    EXPECT_TRUE(s.input->keysDownAtPeer().empty());
    // Releases do not leave the modifier flags set.
    EXPECT_FALSE(s.input->alt || s.input->ctrl || s.input->shift || s.input->command);
    for (const auto& e : inputLog(s.peer(), "key")) EXPECT_EQ(e["lock_modes"], 0);
  }
}

// The raw form, fed from the same keys, takes the keyboard mode into account:
// "map" sends the platform's codes, the others the keys' names.
TEST_F(Keyboard, RawKeysTakeTheFormOfTheKeyboardMode) {
  InputSession s(window, kMac);
  s.start();
  // Takes the same road from Qt event to key as the window does, but passes on only the raw half
  // and calls the model directly, so keyboard focus plays no part. An event that translates to
  // nothing is skipped.
  auto feed = [&](const X11Key& key, QEvent::Type type, bool autoRepeat = false) {
    QKeyEvent e(type, key.qtKey, key.modifiers, key.keycode, key.keysym, key.state, key.text, autoRepeat);
    if (auto t = windowKeyboardState(window.ctx).translate(e)) s.input->handleRawKeyEvent(t->raw);
  };

  setMode(s, "map");
  feed(kA, QEvent::KeyPress);
  feed(kA, QEvent::KeyRelease);
  feed(kF5, QEvent::KeyPress);
  feed(kF5, QEvent::KeyRelease);
  ASSERT_TRUE(waitForInputs(s.peer(), "raw_key", 4));
  const auto raw = inputLog(s.peer(), "raw_key");
  EXPECT_EQ(raw[0]["name"], "a");
  EXPECT_EQ(raw[0]["platform_code"], 0x61);
  // The X11 code, 30 + 8 = 38, while platform_code is the key symbol. F5 below gives 63 + 8 = 71
  // in the same way.
  EXPECT_EQ(raw[0]["position_code"], 38);
  EXPECT_EQ(raw[0]["down"], true);
  EXPECT_EQ(raw[1]["down"], false);
  EXPECT_EQ(raw[2]["name"], "") << "F5 types nothing";
  EXPECT_EQ(raw[2]["platform_code"], 0xffc2);
  EXPECT_EQ(raw[2]["position_code"], 71);

  for (const QString mode : {"legacy", "translate"}) {
    SCOPED_TRACE(mode.toStdString());
    setMode(s, mode);
    // Both modes share one session and one log, so each mode reads from where the log ended before
    // it: the second starts 7 records after the first.
    const std::size_t before = inputLog(s.peer(), "input_key").size();
    feed(kControlRight, QEvent::KeyPress);
    feed(kJ, QEvent::KeyPress);
    feed(kJ, QEvent::KeyPress, true);
    feed(kJ, QEvent::KeyRelease);
    feed(kControlRight, QEvent::KeyRelease);
    feed(kDeadAcute, QEvent::KeyPress);
    feed(kDeadAcute, QEvent::KeyRelease);
    // Seven events were fed and each gives one record, the repeat included. The ASSERT also keeps
    // the indexes used below inside the log.
    ASSERT_TRUE(waitForInputs(s.peer(), "input_key", before + 7));
    const auto keys = inputLog(s.peer(), "input_key");
    auto at = [&](std::size_t i) { return keys[before + i]; };
    EXPECT_EQ(at(0)["name"], "RControl");
    EXPECT_EQ(at(0)["down"], true);
    EXPECT_EQ(at(1)["name"], "VK_J");
    EXPECT_EQ(at(1)["ctrl"], true) << "the modifier travels with the key";
    EXPECT_EQ(at(2)["press"], true) << "a repeat is a press";
    EXPECT_EQ(at(2)["down"], false);
    EXPECT_EQ(at(3)["down"], false);
    EXPECT_EQ(at(3)["press"], false);
    EXPECT_EQ(at(4)["name"], "RControl");
    // The flag is already cleared in the record of Control's own release.
    EXPECT_EQ(at(4)["ctrl"], false);
    EXPECT_EQ(at(5)["name"], "VK_QUOTE") << "the dead key is named by its place";
  }
}

TEST_F(Keyboard, KeysHeldWhenTheViewLosesTheKeyboardAreReleasedOnce) {
  InputSession s(window, kMac);
  // A second widget that can take the focus, in the same window. It belongs to s.top, which
  // deletes it.
  auto* other = new QPushButton("elsewhere", s.top.get());
  s.top->layout()->addWidget(other);
  s.start();

  // Released normally, right Alt leaves nothing owed.
  type(s.scope, kAltRight);
  press(s.scope, kAltRight);
  press(s.scope, kX);
  // Right Alt down and up, then right Alt and X down. All four must be out before the focus moves,
  // so that exactly two keys are held at that moment.
  ASSERT_TRUE(waitForInputs(s.peer(), "key", 4));
  other->setFocus();
  ASSERT_TRUE(runner_test::spinUntil([&] { return !s.scope->hasFocus(); }));
  ASSERT_TRUE(waitForInputs(s.peer(), "key", 6));
  // The physical releases come after the keyboard went back; they are not sent again.
  s.scope->setFocus();
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.scope->hasFocus(); }));
  // These two must add nothing. If they were sent, they would stand in the log before the records
  // of A, at places 7 and 8.
  release(s.scope, kX);
  release(s.scope, kAltRight);
  type(s.scope, kA);
  ASSERT_TRUE(waitForInputs(s.peer(), "key", 8));
  runner_test::drain();

  // The releases on focus loss come in the order of the presses, right Alt (230) before X (27),
  // and each comes once.
  const std::vector<Sent> expected = {{230, "", true},  {230, "", false}, {230, "", true}, {27, "x", true},
                                      {230, "", false}, {27, "", false},  {4, "a", true},  {4, "", false}};
  EXPECT_EQ(keysSent(s.peer()), expected);
  EXPECT_TRUE(inputLog(s.peer(), "enter_or_leave").empty())
      << "with the UI's input source only Windows peers hear of it";
  EXPECT_FALSE(s.input->alt);
}

TEST_F(Keyboard, LockKeysTravelWithEveryKey) {
  InputSession s(window, kMac);
  s.start();
  type(s.scope, kScrollLock);
  X11Key capsA = kA;
  // This state holds Caps Lock alone. The Scroll Lock bit has to come from the key typed before,
  // which the window's keyboard state remembers.
  capsA.state = 0x02;  // Caps Lock on
  capsA.text = "A";
  type(s.scope, capsA);
  ASSERT_TRUE(waitForInputs(s.peer(), "key", 4));
  const auto keys = inputLog(s.peer(), "key");
  // Records 0 and 1 are the down and up of Scroll Lock itself, so 2 is the down of A.
  EXPECT_EQ(keys[2]["usb_hid"], 4);
  EXPECT_EQ(keys[2]["lock_modes"], 10) << "Caps Lock (2) and Scroll Lock (8)";
}

// Each gate still reports the key handled and sends nothing.
TEST_F(Keyboard, GatedSessionsSendNoKey) {
  struct Case {
    const char* name;
    // Applied after the session has started, so each gate closes on a session that could already
    // send.
    std::function<void(InputSession&)> gate;
  };
  const std::vector<Case> cases = {
      {"view-only", [](InputSession& s) { s.ffi().ffiModel->setViewOnly(s.ffi().id, true); }},
      {"camera", [](InputSession& s) { s.ffi().connType = ConnType::viewCamera; }},
      {"paused", [](InputSession& s) { s.input->setRecoveryPaused(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin_reset();
    useInputFixture(dir);
    InputSession s(window, kMac);
    s.start();
    c.gate(s);
    // Goes straight to the model to read its return value; the key typed on the widget afterwards
    // covers the ordinary path.
    app::native::KeyEvent down;
    down.physicalKey = app::native::hidKey(0x04);
    down.logicalKey = {Qt::Key_A};
    down.character = "a";
    EXPECT_TRUE(s.input->handleKeyEvent(down));
    type(s.scope, kA);
    runner_test::drain();
    // With nothing expected there is no count to wait for. An idle queue after the drain shows
    // that no key is still on its way to the log.
    EXPECT_TRUE(s.input->keyboardDispatch.idle());
    EXPECT_TRUE(inputLog(s.peer(), "key").empty());
  }
}

TEST_F(Keyboard, AnotherInputSourceSendsNoKey) {
  // SetUp has already installed the default input source; the fixture is laid down again with
  // another one before the session opens.
  standin_reset();
  useInputFixture(dir, "Input source 1");
  InputSession s(window, kMac);
  s.start();
  type(s.scope, kA);
  type(s.scope, kDigit1);
  runner_test::drain();
  EXPECT_TRUE(inputLog(s.peer(), "key").empty());
}

TEST_F(Keyboard, MobileButtonsTapTheirKeysAndButtons) {
  {
    // The block ends this session before the one with the older peer opens on the same window.
    InputSession s(window, kAndroid);
    s.start();
    s.input->onMobilePower();
    ASSERT_TRUE(waitForInputs(s.peer(), "key", 1));
    EXPECT_EQ(inputLog(s.peer(), "key")[0]["character"], "ui_key");
    EXPECT_EQ(inputLog(s.peer(), "key")[0]["usb_hid"], 0x66);
    // The window's clock moves only when told to, so the two sides of the 100 ms limit can be
    // tested exactly.
    window.clock->advance(99ms);
    runner_test::drain();
    EXPECT_EQ(inputLog(s.peer(), "key").size(), 1u) << "the key is up 100 ms later, not before";
    window.clock->advance(1ms);
    ASSERT_TRUE(waitForInputs(s.peer(), "key", 2));
    EXPECT_EQ(inputLog(s.peer(), "key")[1]["down"], false);

    s.input->onMobileBack();
    s.input->onMobileApps();
    // Three messages come without the clock moving: both downs, then the up of Back. Only the
    // wheel button's up has to wait for the 500 ms.
    ASSERT_TRUE(waitForInputs(s.peer(), "mouse", 3));
    window.clock->advance(500ms);
    ASSERT_TRUE(waitForInputs(s.peer(), "mouse", 4));
    std::vector<std::string> sent;
    for (const auto& m : inputLog(s.peer(), "mouse")) sent.push_back(m["msg"].dump());
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"type":"down","buttons":"back"})", R"({"type":"down","buttons":"wheel"})",
                        R"({"type":"up","buttons":"back"})", R"({"type":"up","buttons":"wheel"})"}))
        << "Back taps the back button; the apps button holds the wheel button for 500 ms";
  }
  InputSession old(window, kOldAndroid);
  old.start();
  old.input->onMobileBack();
  ASSERT_TRUE(waitForInputs(old.peer(), "mouse", 2));
  EXPECT_EQ(inputLog(old.peer(), "mouse")[0]["msg"]["buttons"], "right")
      << "peers before 1.3.8 go back by right click";
}

// The queue itself, with a core that answers when told.
TEST(OrderedKeyboardDispatchTest, SendsOneAtATimeInOrderPastFailuresAndDropsWhatWasDiscarded) {
  // There is no fixture here, yet the awaited futures resume through the event loop, which needs
  // an application object.
  runner_test::ensureApp();
  OrderedKeyboardDispatch dispatch;
  std::vector<std::string> log;
  // An entry appears when an operation starts, so the test can both see that it runs and decide
  // when it ends.
  std::map<std::string, std::shared_ptr<QPromise<void>>> pending;
  auto op = [&](std::string name, bool fail = false) {
    // The queue calls this only when its turn comes, so "start" marks the real start and not the
    // send. The body reads name and fail after the wait, so the callable must stay alive until its
    // task is done.
    return [&, name, fail]() -> QCoro::Task<void> {
      log.push_back("start " + name);
      auto promise = std::make_shared<QPromise<void>>();
      promise->start();
      pending[name] = promise;
      co_await promise->future();
      log.push_back("end " + name);
      if (fail) throw std::runtime_error("the core refused " + name);
    };
  };
  // The first operation starts inside send, before the event loop turns, which is why the log can
  // be checked right away.
  dispatch.send(op("a", true));
  dispatch.send(op("b"));
  EXPECT_EQ(log, (std::vector<std::string>{"start a"})) << "b waits for a";
  pending["a"]->finish();
  ASSERT_TRUE(runner_test::spinUntil([&] { return pending.count("b") > 0; }))
      << "a failure does not stop the queue";
  // At the discard b is running and c is waiting. Only c is dropped: b runs to its end, and d,
  // sent later, is queued as usual.
  dispatch.send(op("c"));
  dispatch.discardPending();
  dispatch.send(op("d"));
  pending["b"]->finish();
  ASSERT_TRUE(runner_test::spinUntil([&] { return pending.count("d") > 0; }));
  pending["d"]->finish();
  ASSERT_TRUE(runner_test::spinUntil([&] { return dispatch.idle(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"start a", "end a", "start b", "end b", "start d", "end d"}))
      << "c was queued before the discard and never started";
}

}  // namespace
}  // namespace input_test
