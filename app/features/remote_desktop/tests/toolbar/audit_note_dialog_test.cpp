// The note at the end of a connection as the technician meets it: closing a
// session, a connection error and the relay hint ask for it through the
// session's real dialogs; the note goes to a loopback account server.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/audit_server.h"
#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/close_dialogs.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "session/ffi_model.h"
#include "testing/bridge_support.h"

namespace dialog_test {
namespace {

using app::desktop::widgets::NoteTextField;
using app::desktop::widgets::showConnEndAuditDialogCloseCanceled;
using json = nlohmann::json;
using session_test::AuditServer;
using namespace std::chrono_literals;

const char* const kPeer = "111222333";

// Tests start with every condition for the offer met, and each then changes the one it is about.
class AuditNoteDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    // The core gets one computer, the peer, and the loopback server's address, so no request has
    // to leave the machine.
    const json fixture = {
        {"computers", {{{"id", kPeer}, {"platform", "Mac OS"}, {"files", dir.path().toStdString()}}}},
        {"audit_server", server.url()}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    EXPECT_TRUE(
        runner_test::finished(bind().mainSetOption("api-server", QString::fromStdString(server.url()))));
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-ask-for-note", "Y")));
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("access_token", "tok")));
    // Straight out: the dialog's waits are timed on the fake clock alone.
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("enable-ui-http-on-core", "N")));
    s = std::make_unique<DialogSession>(w, kPeer);
    s->start();
    // The note is filed under this record id. It belongs to the session, so it can only be set
    // once the session has started.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetAuditGuid(s->ffi->sessionId, "rec-7")));
  }
  void TearDown() override {
    s.reset();
    standin_reset();
  }

  app::generated_bridge::VelmoranImpl& bind() { return w.window.ctx.bind(); }
  // The note dialog, once it is the one dialog shown.
  QWidget* noteDialog() {
    QWidget* found = nullptr;
    runner_test::spinUntil([&] {
      // Exactly one dialog must be up, so a note dialog that opened beside another box would not
      // be accepted.
      const QStringList tags = s->manager().tags();
      found = tags.size() == 1 ? s->manager().dialogOf(tags.first()) : nullptr;
      // A dialog without a note field keeps the wait going, since another message box may be shown
      // before the note dialog.
      return found && found->findChild<NoteTextField*>();
    });
    return found;
  }
  static QPlainTextEdit* editor(QWidget* dialog) { return dialog->findChild<NoteTextField*>()->editor(); }
  QString allowOption() { return bind().mainGetLocalOption("allow-ask-for-note"); }
  // The close confirmation of the session, answered into `out` when it ends.
  QCoro::Task<> askOnClose(std::shared_ptr<std::optional<bool>> out) {
    // The answer is true when the user cancelled the close and false when closing may go on. It
    // stays empty while the dialog is open, which tests use to tell that nothing was submitted.
    return runner_test::collectInto(showConnEndAuditDialogCloseCanceled(*s->ffi), std::move(out));
  }

  QTemporaryDir dir;
  AuditServer server;
  DialogWindow w;
  std::unique_ptr<DialogSession> s;
};

TEST_F(AuditNoteDialog, ClosingSendsTheNoteAndKeepsOrTurnsOffTheOffer) {
  struct Case {
    const char* name;
    QString note;
    bool untick;
    // An entry is the request's body, a bar and the authorization header, so the token from SetUp
    // is checked along with the note and its escaped quotes.
    std::vector<std::string> puts;
    bool askedAgain;
  };
  const Case cases[] = {
      {"a note, asked again",
       "fixed the \"printer\"",
       false,
       {R"({"guid":"rec-7","note":"fixed the \"printer\""}|Bearer tok)"},
       true},
      {"no note, offer turned off", "", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.forgetPuts();
    // Unticking the box in a row stores the offer as off, so it is turned on again before each
    // one.
    ASSERT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-ask-for-note", "Y")));
    // The closer's count runs on over the rows, so a row compares with the count it started from.
    const int closedBefore = w.closer->closed;
    auto closing = app::desktop::widgets::clientClose(*s->ffi);
    QWidget* dialog = noteDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(buttonTexts(dialog), (QStringList{"OK", "Cancel"}));
    auto* ask = dialog->findChild<QCheckBox*>("noteAtConnEnd");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isChecked());
    type(editor(dialog), c.note);
    // The click goes near the left end, onto the box itself; the middle of a wide check box can
    // lie outside the area that reacts.
    if (c.untick) QTest::mouseClick(ask, Qt::LeftButton, {}, QPoint(4, ask->height() / 2));
    click(dialog, "OK");
    ASSERT_TRUE(runner_test::spinUntil([&] { return w.closer->closed == closedBefore + 1; }))
        << "the tab closes once the note is saved";
    // An empty note sends no request at all, yet the tab still closes.
    EXPECT_EQ(server.putsSeen(), c.puts);
    EXPECT_EQ(app::common::mainGetLocalBoolOptionSync(w.window.ctx, "allow-ask-for-note"), c.askedAgain);
    // The session's dialogs must come to the same decision as the stored option, or the next close
    // would ask against the user's choice.
    EXPECT_EQ(s->dialogs->allowAskForNoteAtEndOfConnection(true), c.askedAgain);
  }
}

TEST_F(AuditNoteDialog, CancelKeepsTheSessionAndSavesNothing) {
  auto answer = std::make_shared<std::optional<bool>>();
  auto asking = askOnClose(answer);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  type(editor(dialog), "half a note");
  // The box is unticked before cancelling, so the check on the option below shows that Cancel
  // drops this change as well as the text.
  QTest::mouseClick(dialog->findChild<QCheckBox*>("noteAtConnEnd"), Qt::LeftButton, {}, QPoint(4, 8));
  // Escape in the note field is the dialog's Cancel.
  QTest::keyClick(editor(dialog), Qt::Key_Escape);
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  EXPECT_TRUE(**answer) << "the close was cancelled";
  // Gives a request sent by mistake the time to arrive before the server is checked for having
  // seen none.
  runner_test::drain();
  EXPECT_TRUE(server.putsSeen().empty());
  EXPECT_EQ(allowOption(), "Y");
  EXPECT_EQ(w.closer->closed, 0);
}

TEST_F(AuditNoteDialog, EnterInTheNoteBreaksTheLineAndTheNoteStopsAt256) {
  auto answer = std::make_shared<std::optional<bool>>();
  auto asking = askOnClose(answer);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  QPlainTextEdit* note = editor(dialog);
  EXPECT_EQ(QApplication::focusWidget(), note) << "the note has the focus when the dialog opens";
  type(note, "one");
  QTest::keyClick(note, Qt::Key_Return);
  QTest::keyClicks(note, "two");
  EXPECT_EQ(note->toPlainText(), "one\ntwo");
  // A selection made backwards: the break goes where it started, nothing is replaced.
  QTextCursor cursor = note->textCursor();
  cursor.setPosition(7);
  // The anchor stays at 7, after "two", and the cursor moves back to 4, before it. The break
  // therefore lands at 7 and "two" survives, where a plain key press would have replaced the
  // selection.
  cursor.setPosition(4, QTextCursor::KeepAnchor);
  note->setTextCursor(cursor);
  QTest::keyClick(note, Qt::Key_Enter);
  EXPECT_EQ(note->toPlainText(), "one\ntwo\n");
  EXPECT_FALSE(answer->has_value()) << "Enter in the note does not submit";

  note->selectAll();
  // The typed text replaces the selection, so the limit is counted from an empty field: 256 of the
  // 300 characters are kept.
  QTest::keyClicks(note, QString(300, QChar(u'x')));
  EXPECT_EQ(note->toPlainText(), QString(256, QChar(u'x')));
  EXPECT_EQ(dialog->findChild<QLabel*>("noteCounter")->text(), "256/256");

  // Enter outside the note submits.
  dialog->findChild<QCheckBox*>("noteAtConnEnd")->setFocus();
  QTest::keyClick(dialog, Qt::Key_Return);
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  EXPECT_FALSE(**answer);
  ASSERT_EQ(server.putsSeen().size(), 1u);
  // The text that reaches the server is the shortened one, so the limit holds for what is sent and
  // not only for what is shown.
  EXPECT_NE(server.putsSeen()[0].find(std::string(256, 'x')), std::string::npos);
}

TEST_F(AuditNoteDialog, AFixedOfferHasNoCheckboxAndIsNeverWritten) {
  // Set before the dialog opens, because the dialog decides while it is built whether to offer the
  // checkbox.
  ASSERT_TRUE(standin_configure(R"({"answers":{"main_is_option_fixed":{"value":true}}})"));
  auto answer = std::make_shared<std::optional<bool>>();
  auto asking = askOnClose(answer);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QCheckBox*>(), nullptr);
  // Counts only writes of the offer's own key, as other local options go through the same call.
  const auto writes = [] {
    int n = 0;
    for (const json& call : session_test::calls("main_set_local_option"))
      n += call["key"] == "allow-ask-for-note";
    return n;
  };
  // SetUp has already written this option, so the test compares counts instead of expecting zero.
  const int before = writes();
  click(dialog, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  runner_test::drain();
  EXPECT_EQ(writes(), before);
}

TEST_F(AuditNoteDialog, AFailedSaveStillClosesTheDialog) {
  // Every write of a local option fails from here on, so pressing OK runs into an error while it
  // saves.
  ASSERT_TRUE(standin_configure(
      R"({"answers":{"main_set_local_option":{"error":{"code":"io","message":"disk full","details":null}}}})"));
  session_test::LogCapture log;
  auto answer = std::make_shared<std::optional<bool>>();
  auto asking = askOnClose(answer);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  // False means the close goes ahead: a failed save is logged and must not keep the user in a
  // session they wanted to leave.
  EXPECT_FALSE(**answer);
  EXPECT_TRUE(log.warnings().join("\n").contains("Saving the audit note failed"))
      << log.warnings().join("\n").toStdString();
}

TEST_F(AuditNoteDialog, NotOfferedWithoutARecordAnOfferOrAnEndingConnection) {
  // Each row takes away one of the three conditions for the offer and leaves the other two in
  // place.
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"closing this tab leaves the connection up",
       [] {
         ASSERT_TRUE(
             standin_configure(R"({"answers":{"will_session_close_close_session":{"value":false}}})"));
       }},
      {"no audit record",
       [&] { ASSERT_TRUE(runner_test::finished(bind().sessionSetAuditGuid(s->ffi->sessionId, ""))); }},
      {"offer turned off",
       [&] { ASSERT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-ask-for-note", "N"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The call ends by itself with false, meaning not cancelled, and shows no dialog, so a caller
    // needs no separate check for whether to ask.
    EXPECT_EQ(runner_test::await(showConnEndAuditDialogCloseCanceled(*s->ffi)), std::optional(false));
    EXPECT_TRUE(s->manager().tags().isEmpty());
    // Closing from the session then asks the usual way.
    auto closing = app::desktop::widgets::clientClose(*s->ffi);
    ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().tags().size() == 1; }));
    QWidget* box = s->manager().dialogOf(s->manager().tags().first());
    EXPECT_EQ(box->findChild<NoteTextField*>(), nullptr);
    // Ends the usual box, so the next row starts with no dialog up and its count of one tag holds.
    s->manager().dismissAll();
    // These three lines undo whichever arrangement the row made, so that the next row differs from
    // the normal setup in one point only.
    ASSERT_TRUE(standin_configure(R"({"answers":{"will_session_close_close_session":null}})"));
    ASSERT_TRUE(runner_test::finished(bind().sessionSetAuditGuid(s->ffi->sessionId, "rec-7")));
    ASSERT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-ask-for-note", "Y")));
  }
}

TEST_F(AuditNoteDialog, AConnectionErrorAsksForTheNoteThenClosesTheTab) {
  // The peer drops the connection with retry off, so the session ends with an error and does not
  // try to connect again.
  ASSERT_EQ(standin_computer(kPeer, R"({"act":"drop","retry":false})"), 1);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttonTexts(dialog), QStringList{"OK"}) << "no Cancel: the connection has ended";
  EXPECT_NE(dialog->findChild<QLabel*>("msgboxTitle"), nullptr);
  type(editor(dialog), "lost the line");
  click(dialog, "OK");
  // Here OK closes the tab itself, with no close request from the user before it.
  ASSERT_TRUE(runner_test::spinUntil([&] { return w.closer->closed == 1; }));
  ASSERT_EQ(server.putsSeen().size(), 1u);
  EXPECT_EQ(server.putsSeen()[0], R"({"guid":"rec-7","note":"lost the line"}|Bearer tok)");
}

TEST_F(AuditNoteDialog, TheToolbarsCloseButtonAsksForTheNoteFirst) {
  app::models::ToolbarState state(w.window.ctx);
  auto* toolbar = new app::desktop::widgets::RemoteToolbar(*s->ffi, state, kPeer, s->manager(), w.view.get());
  // The toolbar shows only after its docking place has loaded, and the button cannot be clicked
  // before then.
  ASSERT_TRUE(runner_test::spinUntil([&] { return toolbar->isVisible() && toolbar->bar(); }));
  // The button is looked up at every press, so no pointer to it is held while the toolbar may
  // rebuild its bar.
  auto pressClose = [&] { QTest::mouseClick(toolbar->findChild<QWidget*>("toolbar_close"), Qt::LeftButton); };
  pressClose();
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "Cancel");
  runner_test::drain();
  EXPECT_EQ(w.closer->closed, 0) << "cancelled in the note dialog";

  pressClose();
  dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  click(dialog, "OK");
  ASSERT_TRUE(runner_test::spinUntil([&] { return w.closer->closed == 1; }));

  // Without a note to ask, the button closes at once.
  ASSERT_TRUE(runner_test::finished(bind().sessionSetAuditGuid(s->ffi->sessionId, "")));
  pressClose();
  // The closer only counts, so the session is still there for this second close. The count goes
  // from 1 to 2 with no dialog in between.
  ASSERT_TRUE(runner_test::spinUntil([&] { return w.closer->closed == 2; }));
  EXPECT_TRUE(s->manager().tags().isEmpty());
  // Deleted by hand because the toolbar uses the local state, which ends with this function, while
  // its parent view lives on in the fixture.
  delete toolbar;
}

// One hint type with the buttons it should offer, the one to press, and whether the reconnect that
// follows must go through a relay.
struct RelayCase {
  const char* type;
  QStringList buttons;
  const char* press;
  bool forceRelay;
};

class RelayHintNote : public AuditNoteDialog, public ::testing::WithParamInterface<RelayCase> {};

// The note is saved first and the reconnect follows. The tab must stay open, since the session
// goes on.
TEST_P(RelayHintNote, RetryAndRelayReconnectAfterSaving) {
  const RelayCase& c = GetParam();
  // Sends the message box event into the session directly, so no real connection failure is
  // needed.
  s->event({{"name", "msgbox"},
            {"type", c.type},
            {"title", "Connection Error"},
            {"text", "Failed to connect via rendezvous server"},
            {"link", ""}});
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttonTexts(dialog), c.buttons);
  type(editor(dialog), "trying again");
  click(dialog, c.press);
  ASSERT_TRUE(runner_test::spinUntil([] { return !session_test::calls("session_reconnect").empty(); }));
  // Both buttons lead to the same call and differ only in this flag: "Retry" passes false and
  // "Connect via relay" true.
  EXPECT_EQ(session_test::calls("session_reconnect").back()["forceRelay"], c.forceRelay);
  EXPECT_EQ(server.putsSeen().size(), 1u) << "saved before reconnecting";
  runner_test::drain();
  EXPECT_EQ(w.closer->closed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hints, RelayHintNote,
    ::testing::Values(RelayCase{"relay-hint", {"OK", "Retry"}, "Retry", false},
                      RelayCase{
                          "relay-hint2", {"OK", "Retry", "Connect via relay"}, "Connect via relay", true}));

TEST_F(AuditNoteDialog, TheDialogClosesAfterSixSecondsWhenTheServerDoesNotAnswer) {
  session_test::LogCapture log;
  // The server takes the request but keeps its answer back, so only the timeout can end the
  // saving.
  server.holdAnswers();
  auto answer = std::make_shared<std::optional<bool>>();
  auto asking = askOnClose(answer);
  QWidget* dialog = noteDialog();
  ASSERT_NE(dialog, nullptr);
  type(editor(dialog), "slow server");
  click(dialog, "OK");
  EXPECT_TRUE(dialog->findChild<QProgressBar*>("noteSaving")->isVisible());
  // Both buttons are off while saving, so a second press can neither send the note twice nor
  // cancel a close already confirmed.
  EXPECT_FALSE(button(dialog, "OK")->isEnabled());
  EXPECT_FALSE(button(dialog, "Cancel")->isEnabled());
  // The clock may move only once the request has reached the server; otherwise the time could pass
  // before the wait for the answer has begun.
  ASSERT_TRUE(runner_test::spinUntil([&] { return server.putsSeen().size() == 1; }));
  // One millisecond short of the six seconds the dialog must still be waiting, which pins the
  // limit from below.
  w.window.clock->advance(5999ms);
  runner_test::drain();
  EXPECT_FALSE(answer->has_value());
  w.window.clock->advance(1ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  // A timeout counts like a finished save: the close goes on and only the log tells of it.
  EXPECT_FALSE(**answer);
  EXPECT_TRUE(log.warnings().contains("updateAuditNoteByGuid timeout after 6s"))
      << log.warnings().join("\n").toStdString();
  // Lets the held request go before the fixture takes the session and the server down.
  server.releasePuts();
}

}  // namespace
}  // namespace dialog_test
