// The control menu's dialogs on a connected session: the OS password with
// Auto Login, the session's note, switching sides, and the consent asked
// before typing on a Wayland peer.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "core/bridge/velmoran_impl.h"
#include "core/call_scope.h"
#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/in_session_dialogs.h"
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"
#include "kit/widgets/dialog.h"

namespace dialog_test {
namespace {

using namespace app::desktop::widgets;
using json = nlohmann::json;

// Works the control menu's dialogs on a connected session and checks what they store, send and
// close, then the consent asked before keystrokes go to a Wayland peer. InSession starts a session
// and waits until its connecting dialogs are gone; a test then opens a dialog, finds it by its
// tag, works it with keys or clicks and reads the result from the peer's options, the bridge call
// log or the tab closer. WaylandConsent builds on it and runs a typing coroutine behind the
// consent check, with a counter that shows whether and when it ran.
class InSession : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    s = std::make_unique<DialogSession>(w, "123456789");
    s->start({.password = QStringLiteral("glimmer")});
    ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().tags().isEmpty(); }));
  }
  void TearDown() override {
    s.reset();
    standin_reset();
  }
  app::WindowContext& ctx() { return w.window.ctx; }
  QUuid sid() const { return s->ffi->sessionId; }
  // The first value_or covers a failed call and the second an option that is not set. Both come
  // out as an empty string, so an expected "" means that nothing is stored.
  QString peerOption(const QString& key) {
    return runner_test::await(ctx().bind().sessionGetOption(sid(), key)).value_or(std::nullopt).value_or("");
  }
  QLineEdit* passwordField(QWidget* dialog) {
    auto* f = dialog->findChild<app::common::PasswordWidget*>("osPassword");
    return f ? f->field() : nullptr;
  }

  DialogWindow w;
  std::unique_ptr<DialogSession> s;
};

// Each row starts from a stored password "kept" with Auto Login on. " s3cret " is stored as
// "s3cret" and leads to one typing call, while three blanks trim to nothing, so the stored
// password is emptied and no call is made. A row opened with type false stores the password but
// makes no typing call.
TEST_F(InSession, OsPasswordIsStoredTrimmedAndTypedOnlyFromTheItem) {
  const struct Row {
    const char* name;
    bool type;
    std::optional<QString> preset;
    bool autoLogin;
    QString typed;
    QString stored;
    size_t typedLength;  // 0: nothing typed on the peer
  } rows[] = {
      {"item, stored password offered", true, std::nullopt, true, " s3cret ", "s3cret", 6},
      {"edit icon types nothing", false, std::nullopt, true, "other", "other", 0},
      {"Auto Login off is stored as nothing", true, QString("preset"), false, "preset", "preset", 6},
      {"blanks are stored empty and never typed", true, std::nullopt, true, "   ", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    (void)runner_test::finished(ctx().bind().sessionPeerOption(sid(), "os-password", "kept"));
    (void)runner_test::finished(ctx().bind().sessionPeerOption(sid(), "auto-login", "Y"));
    // The log goes on growing from row to row, so a row is judged by what it adds.
    const size_t typedBefore = calls("session_input_os_password").size();
    int done = 0;
    showSetOSPassword(ctx(), sid(), row.type, s->manager(), row.preset, [&] { ++done; });
    QWidget* dialog = s->waitForDialog("os-password");
    ASSERT_NE(dialog, nullptr);
    // A preset takes the place of the stored password in the field.
    EXPECT_EQ(passwordField(dialog)->text(), row.preset.value_or("kept"));
    auto* autoLogin = dialog->findChild<QCheckBox*>("autoLogin");
    EXPECT_TRUE(autoLogin->isChecked());
    autoLogin->setChecked(row.autoLogin);
    passwordField(dialog)->setText(row.typed);
    QTest::keyClick(passwordField(dialog), Qt::Key_Return);
    // Storing goes on after the key press returns, so both the callback and the stored option are
    // awaited.
    ASSERT_TRUE(runner_test::spinUntil([&] { return done == 1 && peerOption("os-password") == row.stored; }));
    EXPECT_FALSE(s->manager().existing(s->tag("os-password")));
    // Switched off, Auto Login is stored as an empty string and not as a word for no.
    EXPECT_EQ(peerOption("auto-login"), row.autoLogin ? "Y" : "");
    // Lets a typing call made by mistake reach the log before the calls are counted; the rows with
    // typedLength 0 must add none.
    runner_test::drain();
    const auto typed = calls("session_input_os_password");
    ASSERT_EQ(typed.size(), typedBefore + (row.typedLength ? 1 : 0));
  }

  // Cancel stores nothing and still tells the caller.
  (void)runner_test::finished(ctx().bind().sessionPeerOption(sid(), "os-password", "kept"));
  (void)runner_test::finished(ctx().bind().sessionPeerOption(sid(), "auto-login", ""));
  int done = 0;
  showSetOSPassword(ctx(), sid(), true, s->manager(), std::nullopt, [&] { ++done; });
  QWidget* dialog = s->waitForDialog("os-password");
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->findChild<QCheckBox*>("autoLogin")->isChecked()) << "an empty Auto Login is off";
  passwordField(dialog)->setText("never");
  QTest::keyClick(passwordField(dialog), Qt::Key_Escape);
  // On Escape the callback has run by the time the key event returns, so it is read without a
  // wait, unlike the dismissal below.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(peerOption("os-password"), "kept");

  // Dismissed from outside: the caller still hears of it, once.
  done = 0;
  showSetOSPassword(ctx(), sid(), true, s->manager(), std::nullopt, [&] { ++done; });
  ASSERT_NE(s->waitForDialog("os-password"), nullptr);
  s->manager().dismissAll();
  ASSERT_TRUE(runner_test::spinUntil([&] { return done == 1; }));
  // The first callback has already come; the drain would bring out a second one.
  runner_test::drain();
  EXPECT_EQ(done, 1);
}

TEST_F(InSession, NoteOpensWithTheLastOneAndIsSentUntrimmed) {
  (void)runner_test::finished(ctx().bind().sessionSendNote(sid(), "earlier"));
  showAuditDialog(*s->ffi);
  QWidget* dialog = s->waitForDialog("note");
  ASSERT_NE(dialog, nullptr);
  auto* note = dialog->findChild<NoteTextField*>("auditNote");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->editor()->toPlainText(), "earlier");
  auto* counter = note->findChild<QWidget*>("noteCounter");
  ASSERT_NE(counter, nullptr);
  EXPECT_GE(counter->geometry().top(), note->editor()->geometry().bottom()) << "the counter lies on the box";
  note->editor()->setPlainText("  line one\nline two  ");
  click(dialog, "OK");
  // The log already holds the "earlier" note sent at the start, so the wait is for a last note
  // that differs from it.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return !calls("session_send_note").empty() && calls("session_send_note").back()["note"] != "earlier";
  }));
  EXPECT_EQ(calls("session_send_note").back()["note"], "  line one\nline two  ");
  EXPECT_FALSE(s->manager().existing(s->tag("note")));
}

TEST_F(InSession, SwitchingSidesAsksFirstThenClosesTheTab) {
  showConfirmSwitchSidesDialog(ctx(), sid(), "123456789", s->manager());
  QWidget* dialog = s->waitForDialog("switch-sides");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttonTexts(dialog), (QStringList{"Cancel", "OK"}));
  QTest::keyClick(dialog, Qt::Key_Escape);
  runner_test::drain();
  EXPECT_TRUE(calls("session_switch_sides").empty());
  EXPECT_EQ(w.closer->closed, 0);

  showConfirmSwitchSidesDialog(ctx(), sid(), "123456789", s->manager());
  dialog = s->waitForDialog("switch-sides");
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Return);
  // Only the closing of the tab is awaited. The call is expected to be in the log by then, so it
  // has to go out before the tab closes.
  ASSERT_TRUE(runner_test::spinUntil([&] { return w.closer->closed == 1; }));
  EXPECT_EQ(calls("session_switch_sides").size(), 1u);
}

// ---- typing on a Wayland peer

TEST(WaylandPrompt, ShownOnlyForAWaylandPeerWithoutConsent) {
  session_test::SessionWindow window;
  // Consent is recorded for the connection "given" alone. The rows then turn one condition at a
  // time: the prompt shows only if the peer runs Wayland, typing was not allowed beforehand and
  // the connection has no consent yet.
  setWaylandKeyboardPromptSuppressedForConnection(window.ctx, "given");
  const struct Row {
    bool allowed;
    const char* connection;
    bool wayland;
    bool shown;
  } rows[] = {
      {false, "fresh", true, true},
      {false, "fresh", false, false},
      {true, "fresh", true, false},
      {false, "given", true, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(shouldShowWaylandKeyboardPrompt(window.ctx, row.allowed, row.connection, row.wayland),
              row.shown)
        << row.allowed << row.connection << row.wayland;
  // Each window keeps its own set.
  session_test::SessionWindow other(2);
  EXPECT_TRUE(shouldShowWaylandKeyboardPrompt(other.ctx, false, "given", true));
}

class WaylandConsent : public InSession {
 protected:
  QCoro::Task<void> typing() {
    ++typed;
    co_return;
  }
  // Returns after a drain, not when the typing is done. If the prompt shows, the task stays
  // waiting in `calls` while the test answers it; if consent is already there, the typing has run
  // by now, which is why the tests read `typed` straight afterwards.
  void send(DialogSession& session) {
    calls.start(
        [&] {
          return runWithWaylandKeyboardConsent(*session.ffi, "123456789", true, [this] { return typing(); });
        },
        "test", "typing");
    runner_test::drain();
  }
  QString storedConsent() { return ctx().bind().mainGetPeerOptionSync("123456789", kAllowWaylandKeyboard); }
  // How many times the keystrokes were typed.
  int typed = 0;
  // Inside this fixture the name hides the free function calls() with which the other tests read
  // the bridge log.
  app::models::CallScope calls;
};

// The counter tells the story: 0 while the first prompt is open, 1 after OK, 2 on the same
// connection without a prompt, still 2 while the second connection asks, 3 after its consent, and
// 4 from a third connection that never asks.
TEST_F(WaylandConsent, ConsentLastsForTheConnectionOrWhenRememberedForThePeer) {
  send(*s);
  QWidget* prompt = s->waitForDialog("wayland-keyboard");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(typed, 0);
  click(prompt, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return !s->manager().existing(s->tag("wayland-keyboard")); }));
  EXPECT_EQ(typed, 1);
  // The box was not ticked, so nothing is stored for the peer and the consent holds for this
  // connection alone.
  EXPECT_EQ(storedConsent(), "");
  send(*s);
  EXPECT_EQ(typed, 2) << "the same connection types at once";
  EXPECT_FALSE(s->manager().existing(s->tag("wayland-keyboard")));

  // A new connection to the peer asks again; remembered, later ones do not.
  DialogSession second(w, "123456789");
  second.start({.password = QStringLiteral("glimmer")});
  send(second);
  prompt = second.waitForDialog("wayland-keyboard");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(typed, 2);
  prompt->findChild<QCheckBox*>("rememberChoice")->setChecked(true);
  QTest::keyClick(prompt, Qt::Key_Return);
  ASSERT_TRUE(runner_test::spinUntil([&] { return typed == 3 && storedConsent() == "Y"; }));

  DialogSession third(w, "123456789");
  third.start({.password = QStringLiteral("glimmer")});
  send(third);
  EXPECT_EQ(typed, 4);

  // A reset forgets both: the connection asks again.
  (void)runner_test::finished(resetWaylandKeyboardConsent(*third.ffi, "123456789"));
  EXPECT_EQ(storedConsent(), "");
  send(third);
  EXPECT_NE(third.waitForDialog("wayland-keyboard"), nullptr);
  EXPECT_EQ(typed, 4);
}

// Holds the typing at a future the test controls, which gives a busy phase to look at, then lets
// it fail once and succeed on the second try.
TEST_F(WaylandConsent, ThePromptWaitsForTheTypingAndStaysWhenItFails) {
  QPromise<void> gate;
  gate.start();
  bool fail = true;
  // The counter goes up before the throw, so the failed try counts as well: 1 after the failure, 2
  // after the retry. gate and fail are captured by reference, which lets the test change both
  // between the tries.
  auto slowTyping = [&]() -> QCoro::Task<void> {
    co_await gate.future();
    ++typed;
    if (fail) throw std::runtime_error("peer refused");
  };
  calls.start([&] { return runWithWaylandKeyboardConsent(*s->ffi, "123456789", true, slowTyping); }, "test",
              "typing");
  QWidget* prompt = s->waitForDialog("wayland-keyboard");
  ASSERT_NE(prompt, nullptr);
  click(prompt, "OK");
  runner_test::drain();
  // Busy: everything is disabled and Escape does nothing.
  EXPECT_FALSE(button(prompt, "OK")->isEnabled());
  EXPECT_FALSE(button(prompt, "Cancel")->isEnabled());
  EXPECT_FALSE(prompt->findChild<QCheckBox*>("rememberChoice")->isEnabled());
  QTest::keyClick(prompt, Qt::Key_Escape);
  runner_test::drain();
  EXPECT_EQ(s->dialog("wayland-keyboard"), prompt);

  // The typing failed: the prompt is usable again and nothing is remembered.
  gate.finish();
  // The prompt becomes usable only after the exception has come back to it, so the button is
  // awaited along with the counter.
  ASSERT_TRUE(runner_test::spinUntil([&] { return typed == 1 && button(prompt, "OK")->isEnabled(); }));
  EXPECT_EQ(s->dialog("wayland-keyboard"), prompt);
  // Consent for a connection is looked up by the session's id written without braces.
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(ctx(), sid().toString(QUuid::WithoutBraces)));

  // Once it works the prompt closes; Cancel would have closed it at once.
  fail = false;
  // A QPromise can finish only once, so the retry needs a new one. It is finished beforehand and
  // swapped into gate, where slowTyping looks, so the second try passes without waiting.
  QPromise<void> open;
  open.start();
  open.finish();
  gate.swap(open);
  click(prompt, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return !s->manager().existing(s->tag("wayland-keyboard")); }));
  EXPECT_EQ(typed, 2);
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(ctx(), sid().toString(QUuid::WithoutBraces)));
}

}  // namespace
}  // namespace dialog_test
