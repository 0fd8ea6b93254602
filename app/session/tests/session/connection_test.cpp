// Sessions to simulated computers from the first message box to the picture:
// the login flows with the dialogs they ask for, a connection the computer
// drops with the retry timer on a fake clock, and two sessions kept apart.
#include <gtest/gtest.h>

#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/tests/session/session_support.h"
#include "testing/bridge_support.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::models;
using namespace std::chrono_literals;

// Each test builds its Session inside the test body, so the session is destroyed before TearDown
// resets the simulated side and before the window it was built from goes away. Keep sessions out
// of the fixture's members unless TearDown closes them first.
class Connection : public ::testing::Test {
 protected:
  // The tests compare exact call counts, such as one session_close, so each must start from a
  // simulated side that holds nothing of the test before it.
  void SetUp() override { standin_reset(); }
  void TearDown() override { standin_reset(); }

  // A fixture whose one computer asks its user to accept each session.
  void useAcceptingComputer() {
    // ASSERT_ macros need a void function and return from that function alone: a failure here
    // marks the test as failed, but the test body that called the helper still runs on.
    ASSERT_TRUE(dir.isValid());
    // nlohmann/json reads a braced list of pairs with string keys as an object and other lists as
    // arrays. The extra pair of braces around the computer therefore makes "computers" an array
    // with one object in it.
    const json fixture = {{"computers",
                           {{{"id", "555444333"},
                             {"platform", "Mac OS"},
                             {"hostname", "front-desk"},
                             {"accept", "user"},
                             {"files", dir.path().toStdString()}}}}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
  }

  // A member, so that the directory named in the fixture exists for the whole test: QTemporaryDir
  // deletes it on destruction, which comes after TearDown and after the window's.
  QTemporaryDir dir;
  // Shared by all sessions of one test. Its container holds the per-peer states looked up by peer
  // id, and its clock moves only when a test advances it, so timers can be checked to the
  // millisecond.
  SessionWindow window;
};

TEST_F(Connection, WrongPasswordIsAskedAgainAndTheRightOneLetsTheSessionIn) {
  Session s(window, "123456789");
  // With false as the second argument the test waits for the login dialogs itself. Tests that
  // leave the argument out use the session as a connected one straight after start.
  s.start({}, false);
  ASSERT_TRUE(s.waitFor("enterPassword"));
  // A finished login task only means the password was sent. The verdict comes back later as an
  // event, which is why a wait follows instead of a direct check.
  EXPECT_TRUE(runner_test::finished(s.ffi->login("", "", s.ffi->sessionId, "wrong", false)));
  ASSERT_TRUE(s.waitFor("wrongPassword:re-input-password|Wrong Password"));
  EXPECT_FALSE(s.ffi->ffiModel->peerInfo->isSet);

  // The second try uses the same session id: a refused password leaves the session open, and no
  // restart is needed between the two logins.
  EXPECT_TRUE(runner_test::finished(s.ffi->login("", "", s.ffi->sessionId, "glimmer", false)));
  // Frames may pass peer info while it is still handled; the wait ends with the first after it.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return s.picture->frames > 0 && !s.ffi->ffiModel->waitingForFirstImage(); }));
  EXPECT_EQ(s.ffi->ffiModel->peerInfo->hostname, "studio-mac");
  EXPECT_TRUE(s.ffi->ffiModel->keyboard());
  // The waiting notice went with the first frame, by its tag.
  EXPECT_TRUE(s.has("waitingForImage:Connected, waiting for image..."));
  EXPECT_TRUE(s.has("dismiss:" + sessionTag(s.ffi->sessionId, "waiting-for-image")));
  // Looked up in the window's container under the peer id, not through the session, so this also
  // shows that the login filled the state shared under that key.
  EXPECT_TRUE(ConnectionTypeState::find(window.ctx.container(), s.peerId)->isValid());
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
  // Closing empties the id, so anything that needs the id must read it before close. The simulated
  // side must also have been told once and not twice.
  EXPECT_EQ(s.ffi->id, "");
  EXPECT_EQ(calls("session_close").size(), 1u);
}

TEST_F(Connection, TwoFactorCodeIsAskedAfterThePassword) {
  Session s(window, "987654321");
  // The password goes in with the start, so the flow passes the password dialog and stops first at
  // the code.
  s.start({.password = QStringLiteral("glimmer")}, false);
  ASSERT_TRUE(s.waitFor("enter2Fa"));
  // The log still holds the first enter2Fa, so a plain wait for that line could be met by the old
  // entry. Only a count of 2 proves that the wrong code brought the dialog back.
  EXPECT_TRUE(runner_test::finished(s.ffi->send2FA(s.ffi->sessionId, "000000", false)));
  // A wrong code asks again; the same dialog comes back.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.log->count("enter2Fa") == 2; }));
  EXPECT_TRUE(runner_test::finished(s.ffi->send2FA(s.ffi->sessionId, "246810", false)));
  // Sending the code and being let in are separate steps; the peer info arrives afterwards as an
  // event and has to be waited for before its platform is read.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.ffi->ffiModel->peerInfo->isSet.value(); }));
  EXPECT_EQ(s.ffi->ffiModel->peerInfo->platform, "Linux");
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, SessionWaitsUntilTheRemoteUserAccepts) {
  // Comes before the session is built, because the computer with this id exists only in the
  // fixture that this call installs.
  useAcceptingComputer();
  Session s(window, "555444333");
  s.start({}, false);
  ASSERT_TRUE(s.waitFor("waitAccept:wait-remote-accept-nook"));
  // While the remote user has not answered, the session is open but knows nothing of its peer. A
  // peer info set here would mean the session got in unasked.
  EXPECT_FALSE(s.ffi->ffiModel->peerInfo->isSet);
  EXPECT_EQ(standin_computer("555444333", R"({"act":"accept"})"), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.picture->frames > 0; }));
  EXPECT_EQ(s.ffi->ffiModel->peerInfo->hostname, "front-desk");
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, DroppedConnectionRetriesWithADoublingDelay) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  FfiModel& m = *s.ffi->ffiModel;
  // Removes what the login logged, so that the waits and checks below can only be met by lines
  // that the drop brings about.
  s.log->clear();

  ASSERT_EQ(standin_computer("123456789", R"({"act":"drop"})"), 1);
  ASSERT_TRUE(s.waitFor("msgbox:error|Connection Error|Connection reset by peer|reconnect 1"));
  // Compares the whole list, so it checks both the delay and that a single timer is waiting.
  EXPECT_EQ(window.clock->pendingDelays(), std::vector<std::chrono::milliseconds>{1000ms});

  // Further retrying notices before the timer fires replace it, each twice as long.
  for (int seconds : {2, 4}) {
    s.event({{"name", "msgbox"},
             {"type", "error"},
             {"title", "Connection Error"},
             {"text", "Reset"},
             {"link", ""},
             {"hasRetry", "true"}});
    EXPECT_TRUE(s.has(QStringLiteral("msgbox:error|Connection Error|Reset|reconnect %1").arg(seconds)));
    EXPECT_EQ(window.clock->pendingDelays(),
              std::vector<std::chrono::milliseconds>{std::chrono::seconds(seconds)});
  }
  // The model already holds the delay for the next notice: 4 s is pending, 8 s would follow.
  EXPECT_EQ(m.reconnectDelaySeconds(), 8);
  EXPECT_TRUE(calls("session_reconnect").empty());

  s.log->clear();
  // Frames from before the drop are already counted, so the picture's return can only be seen as
  // growth over this number.
  const int framesBefore = s.picture->frames;
  // The pending delay is 4000 ms. Stopping at 3999 ms and then adding 1 ms pins the moment of
  // firing from both sides.
  window.clock->advance(3999ms);
  EXPECT_TRUE(calls("session_reconnect").empty());
  window.clock->advance(1ms);
  EXPECT_TRUE(s.has("loading:Connecting..."));
  // The loading notice is there as soon as the timer fires, but the call itself may need the event
  // loop to turn, hence the spin.
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  // A timed retry leaves the route open. Only the relay choice, tested further down, sets this to
  // true.
  EXPECT_EQ(calls("session_reconnect")[0]["forceRelay"], false);
  // The computer lets the session in again: peer info sets the delay back, a frame follows.
  ASSERT_TRUE(runner_test::spinUntil([&] { return m.reconnectDelaySeconds() == 1; }));
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return s.picture->frames > framesBefore && !m.waitingForFirstImage(); }));
  // A timer left over here would reconnect a session that is working again.
  EXPECT_EQ(window.clock->pending(), 0);
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, ReconnectFromTheBoxTakesThePlaceOfTheTimedOne) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  ASSERT_EQ(standin_computer("123456789", R"({"act":"drop"})"), 1);
  ASSERT_TRUE(s.waitFor("msgbox:error|Connection Error|Connection reset by peer|reconnect 1"));
  // Both the box and its reconnect callback are optional, and the next line calls through them, so
  // a missing one has to end the test here.
  ASSERT_TRUE(s.ui->lastBox && s.ui->lastBox->reconnect);
  // Does what the box's reconnect button does, while the 1 s timer from the drop is still pending.
  s.ui->lastBox->reconnect();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  // Left to fire, the timed one would tear down the connection just brought back.
  EXPECT_EQ(window.clock->pending(), 0);
  // Five seconds is well past the 1 s the timer had left. Draining afterwards lets queued work
  // run, so a late second reconnect would show in the count instead of slipping by.
  window.clock->advance(std::chrono::seconds(5));
  runner_test::drain();
  EXPECT_EQ(calls("session_reconnect").size(), 1u);
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, OfflinePeerIsRetriedOnItsOwnForThirtySeconds) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  // Unlike the reset notices above, this one has no hasRetry member: the retry comes from the
  // offline text itself.
  const json offline = {{"name", "msgbox"},
                        {"type", "error"},
                        {"title", "Connection Error"},
                        {"text", "Remote desktop is offline"},
                        {"link", ""}};
  s.event(offline);
  EXPECT_EQ(window.clock->pending(), 1);
  // The run is measured from the first notice on the same fake clock: the second notice comes at
  // 29 s and still gets a timer.
  window.clock->advance(29s);
  s.event(offline);
  EXPECT_EQ(window.clock->pending(), 1) << "still within 30 s of the first";
  // Now 29 + 1 = 30 s since the first notice. The limit itself already counts as over, so the
  // third notice gets no timer.
  window.clock->advance(1s);
  s.event(offline);
  EXPECT_EQ(window.clock->pending(), 0) << "shown without retry";
  // The start of the run is forgotten once the limit is reached. That is what lets the same
  // notice, sent once more, count as the first of a new run although no time has passed.
  EXPECT_FALSE(s.ffi->ffiModel->offlineRetrySince());
  s.event(offline);
  EXPECT_EQ(window.clock->pending(), 1) << "a new run begins";
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, RestartReconnectsAgainAfterFiveSeconds) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  // The computer stays away: reconnecting does not bring it back.
  ASSERT_TRUE(standin_configure(R"({"answers":{"session_reconnect":{"value":null}}})"));
  // Switched on only so that the restart can be seen to switch it off.
  s.input->relative = true;
  s.log->clear();
  ASSERT_EQ(standin_computer("123456789", R"({"act":"restart"})"), 1);
  // No clock has been advanced yet, so this first reconnect comes from the restart notice itself
  // and not from a timer.
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  EXPECT_FALSE(s.input->relative);
  // What the computer had allowed before the restart no longer holds; permissions are emptied
  // until it reports them anew.
  EXPECT_TRUE(s.ffi->ffiModel->permissions().isEmpty());
  EXPECT_FALSE(s.log->join("\n").contains("msgbox")) << "no dialog";
  s.event({{"name", "msgbox"}, {"type", "restarting"}, {"title", "R"}, {"text", "again"}, {"link", ""}});
  runner_test::drain();
  EXPECT_EQ(calls("session_reconnect").size(), 1u) << "a second notice within 5 s does nothing";
  // 4999 ms and then 1 ms make the full 5 s. The second reconnect must fall exactly there, and the
  // repeated notice must not have moved it or added another.
  window.clock->advance(4999ms);
  EXPECT_EQ(calls("session_reconnect").size(), 1u);
  window.clock->advance(1ms);
  EXPECT_EQ(calls("session_reconnect").size(), 2u);
  EXPECT_TRUE(s.has("loading:Connecting..."));
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, RelayHintOffersRetryAndRelay) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  s.event({{"name", "msgbox"},
           {"type", "relay-hint"},
           {"title", "Connection Error"},
           {"text", "Failed 10054"},
           {"link", ""}});
  // Checked before it is read, since the hint stays empty if the event opened another dialog or
  // none.
  ASSERT_TRUE(s.ui->lastHint);
  EXPECT_EQ(s.ui->lastHint->text, "Failed 10054") << "no tip for a reset connection";
  // Takes the relay choice of the hint. The check on forceRelay below tells it apart from an
  // ordinary retry, which would send false.
  s.ui->lastHint->connectViaRelay();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  EXPECT_EQ(calls("session_reconnect")[0]["forceRelay"], true);
  EXPECT_TRUE(runner_test::finished(s.ffi->close()));
}

TEST_F(Connection, TwoSessionsToTwoPeersAreKeptApart) {
  Session a(window, "123456789");
  Session b(window, "987654321");
  a.start({.password = QStringLiteral("glimmer")});
  // This peer stops at the two-factor code, so start must not wait for a finished login; the first
  // session needs no code and can.
  b.start({.password = QStringLiteral("glimmer")}, false);
  ASSERT_TRUE(b.waitFor("enter2Fa"));
  EXPECT_TRUE(runner_test::finished(b.ffi->send2FA(b.ffi->sessionId, "246810", false)));
  ASSERT_TRUE(runner_test::spinUntil([&] { return b.picture->frames > 0; }));

  EXPECT_EQ(a.ffi->ffiModel->peerInfo->hostname, "studio-mac");
  EXPECT_EQ(b.ffi->ffiModel->peerInfo->hostname, "build-box");
  EXPECT_FALSE(a.has("enter2Fa"));

  // Both changes go to the second computer only. The wait that follows is on the quality, sent
  // last, so the permission sent before it is expected to have been handled by then.
  ASSERT_EQ(standin_computer("987654321", R"({"act":"permission","permissions":{"keyboard":false}})"), 1);
  ASSERT_EQ(standin_computer("987654321", R"({"act":"quality","quality":{"speed":"9 kB/s","fps":{"0":12}}})"),
            1);
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return b.ffi->qualityMonitorModel->data().fps == QString("12"); }));
  EXPECT_FALSE(b.ffi->ffiModel->keyboard());
  // Both sessions share one container, so only the peer id in the key separates their states: one
  // must read false while the other stays true.
  EXPECT_FALSE(KeyboardEnabledState::find(window.ctx.container(), "987654321")->value());
  EXPECT_TRUE(a.ffi->ffiModel->keyboard());
  EXPECT_TRUE(KeyboardEnabledState::find(window.ctx.container(), "123456789")->value());
  // No quality was sent for the first session, so its speed must still be empty, not a copy of the
  // other's "9 kB/s".
  EXPECT_FALSE(a.ffi->qualityMonitorModel->data().speed.has_value());

  // With retry off, the box carries no "reconnect 1" at its end, in contrast to the drops in the
  // retry tests.
  ASSERT_EQ(standin_computer("123456789", R"({"act":"drop","retry":false})"), 1);
  ASSERT_TRUE(a.waitFor("msgbox:error|Connection Error|Connection reset by peer"));
  EXPECT_FALSE(b.log->join("\n").contains("msgbox"));
  EXPECT_TRUE(runner_test::finished(a.ffi->close()));
  EXPECT_TRUE(runner_test::finished(b.ffi->close()));
}

TEST_F(Connection, ItemsAfterCloseAreIgnoredAndFramesAreReleased) {
  Session s(window, "123456789");
  s.start({.password = QStringLiteral("glimmer")});
  // Every frame taken was released: the computer keeps sending new ones.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.picture->frames >= 3; }));
  // An Event item usually carries a JSON object as text; the bare word close is a signal of its
  // own that ends the session. That is why this test has no call to close.
  const app::generated_bridge::EventToUI closeItem{app::generated_bridge::EventToUI::Event{"close"}};
  EXPECT_TRUE(runner_test::finished(s.ffi->handleItem(closeItem)));
  EXPECT_TRUE(s.ffi->closed);
  // Emptied after the close, so that a single line from the late message box would be enough to
  // fail the check.
  s.log->clear();
  s.event({{"name", "msgbox"}, {"type", "info"}, {"title", "T"}, {"text", "late"}, {"link", ""}});
  EXPECT_TRUE(s.log->isEmpty());
}

}  // namespace
}  // namespace session_test
