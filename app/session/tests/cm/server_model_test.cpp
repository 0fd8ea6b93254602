// The connection manager's model against the stand-in core: connections
// added, accepted, removed and replaced; the poll that shows, hides and closes
// the window; the one-time password's rules.
#include "session/tests/cm/cm_support.h"

namespace cm_test {
namespace {

using app::models::Client;
using session_test::calls;
using namespace std::chrono_literals;

// Events in the core's form are fed to the model, and the tests compare its client records, its
// tabs and the lines the window recorder logged. The poll test instead lets the test core hold the
// list and checks how the model follows it, and the password test changes options and reads the
// model again. Calls and events that pass through the core arrive later, so they are awaited with
// spinUntil, while the model's timers follow the fake clock. Tabs and records are listed
// separately, which shows when one outlives the other.
QStringList keys(app::models::ServerModel& s) {
  return s.tabController.keys();
}

QStringList ids(app::models::ServerModel& s) {
  QStringList out;
  for (const auto& c : s.clients()) out << QString::number(c->id);
  return out;
}

TEST(ServerModelEvents, AddAcceptRemoveAndReplace) {
  CmWindow w;
  app::models::ServerModel& s = w.server();
  int notified = 0;
  // Counted so that the bad events at the end can be shown to announce no change.
  QObject::connect(&s, &app::models::ServerModel::changed, [&] { ++notified; });

  s.addConnection(clientEvent(client(1, "111")));
  json again = client(1, "111");
  again["privacy_mode"] = true;
  s.addConnection(clientEvent(again));
  EXPECT_EQ(ids(s), QStringList{"1"}) << "a waiting id is listed once";
  EXPECT_EQ(keys(s), QStringList{"1"});
  // The repeated event is not simply dropped: the listed record now carries its privacy mode.
  EXPECT_TRUE(s.clients()[0]->privacyMode);
  // Nobody has been accepted yet; the timer starts with the first authorised connection below.
  EXPECT_FALSE(s.cmHiddenTimerRunning());

  s.addConnection(clientEvent(client(2, "222")));
  // A new connection selects its own tab. Positions count from zero, so this is client 2.
  EXPECT_EQ(s.tabController.selected(), 1);
  // Kept to compare the pointer, not just the content: whoever holds this record has to see it
  // become authorised.
  const std::shared_ptr<Client> first = s.clients()[0];
  s.addConnection(clientEvent(client(1, "111", true)));
  EXPECT_EQ(s.clients()[0], first) << "the waiting record is kept and marked";
  EXPECT_TRUE(first->authorized);
  EXPECT_EQ(s.tabController.selected(), 0);
  EXPECT_TRUE(s.cmHiddenTimerRunning());
  // Stops one millisecond short, so that 2999 ms does nothing and the next one completes the 3 s.
  w.tick(2999ms);
  EXPECT_EQ(w.count("minimise"), 0);
  w.tick(1ms);
  EXPECT_EQ(w.count("minimise"), 1) << "minimised 3 s after the accepted tab opened";
  EXPECT_FALSE(s.cmHiddenTimerRunning());

  // A press in the window keeps it up.
  s.addConnection(clientEvent(client(3, "333", true)));
  s.cancelCmHiddenTimer();
  // Well past 3 s, so the count below would reach 2 if the cancelled timer still ran.
  w.tick(5s);
  EXPECT_EQ(w.count("minimise"), 1);

  // With close "false" the record stays and is marked as disconnected; with "true", further down,
  // it goes together with its tab.
  s.onClientRemove(obj({{"id", "2"}, {"close", "false"}}));
  EXPECT_EQ(ids(s), (QStringList{"1", "2", "3"}));
  EXPECT_TRUE(s.clients()[1]->disconnected);
  // The same peer connects again: its ended twin goes with its tab.
  s.addConnection(clientEvent(client(4, "222")));
  // The twin is found by its peer, 222, since the new id 4 differs from the old 2. The new record
  // goes to the end of the list.
  EXPECT_EQ(ids(s), (QStringList{"1", "3", "4"}));
  EXPECT_EQ(keys(s), (QStringList{"1", "3", "4"}));
  s.onClientRemove(obj({{"id", "3"}, {"close", "true"}}));
  EXPECT_EQ(keys(s), (QStringList{"1", "4"}));

  // Bad events change nothing.
  const int before = notified;
  // No client member, text that is not JSON, a number in place of text, and a record lacking
  // required members.
  for (const QJsonObject& bad : {obj({{"x", 1}}), obj({{"client", "{not json"}}), obj({{"client", 5}}),
                                 obj({{"client", json{{"id", "9"}}.dump()}})})
    s.addConnection(bad);
  // Id 4 is listed, but the last event gives it as a number where text is expected, so it is not
  // removed.
  for (const QJsonObject& bad :
       {obj({{"id", "x"}, {"close", "true"}}), obj({{"close", "true"}}), obj({{"id", 4}, {"close", "true"}})})
    s.onClientRemove(bad);
  EXPECT_EQ(keys(s), (QStringList{"1", "4"}));
  EXPECT_EQ(notified, before);
}

TEST(ServerModelEvents, VoiceCallsElevationAndAnswers) {
  CmWindow w;
  app::models::ServerModel& s = w.server();
  s.addConnection(clientEvent(client(1, "111", true)));
  s.addConnection(clientEvent(client(2, "222")));
  w.tick(0ms);
  // Cleared after the additions have settled, so the count of onTop below belongs to the call
  // alone.
  w.log.clear();
  json call = client(1, "111", true);
  call["incoming_voice_call"] = true;
  s.updateVoiceCallState(clientEvent(call));
  w.tick(0ms);
  EXPECT_TRUE(s.clients()[0]->incomingVoiceCall);
  EXPECT_EQ(w.count("onTop"), 1) << "an incoming call brings the window up";
  // No client has id 9: a voice-call update changes a known record but does not add one.
  call["id"] = 9;
  s.updateVoiceCallState(clientEvent(call));
  s.updateVoiceCallState(obj({{"client", "[]"}}));
  EXPECT_EQ(s.clients().size(), 2u);

  // The core tells; the Elevate buttons take it back.
  w.global().ffiModel->dispatch(obj({{"name", "show_elevation"}, {"show", "true"}}), w.global().sessionId,
                                "");
  runner_test::drain();
  EXPECT_TRUE(s.showElevation());
  s.setShowElevation(false);
  EXPECT_FALSE(s.showElevation());

  s.sendLoginResponse(s.clients()[1], false);
  // A refusal takes the client's tab away at once, while the acceptance on the next line leaves
  // the other in place.
  EXPECT_EQ(keys(s), QStringList{"1"});
  s.sendLoginResponse(s.clients()[0], true);
  // The answers reach the core later, so both have to be recorded before the first is looked at.
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_login_res").size() == 2; }));
  EXPECT_EQ(calls("cm_login_res")[0], (json{{"connId", 2}, {"res", false}}));

  s.addConnection(clientEvent(client(3, "333")));
  ASSERT_TRUE(runner_test::finished(s.closeAll()));
  EXPECT_TRUE(s.clients().empty());
  EXPECT_EQ(s.tabController.length(), 0);
  std::vector<int> closed;
  for (const json& c : calls("cm_close_connection")) closed.push_back(c["connId"]);
  // Client 2 was refused earlier and is no longer listed, so closing asks for 1 and 3, in list
  // order.
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
}

TEST(ServerModelPoll, ThirteenEmptyPollsCloseTheWindow) {
  // The core starts with a connection for which the model has had no event, so the first poll
  // finds 1 against 0.
  CmWindow w({{"computers", json::array()}, {"incoming", {client(1, "111", true)}}});
  app::models::ServerModel& s = w.server();
  auto poll = [&] { ASSERT_TRUE(runner_test::finished(s.poll())); };

  // The core lists one the model does not know yet: the list is read again.
  poll();
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.clients().size() == 1; }));
  poll();
  EXPECT_EQ(w.count("show"), 2) << "by the refresh, then by the poll that agrees";

  ASSERT_TRUE(runner_test::finished(w.ctx.bind().cmCloseConnection(1)));
  // The close goes to the core, and the model drops the client when the news comes back. Polling
  // sooner would compare two different counts.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.clients().empty(); }));
  for (int i = 0; i < 5; ++i) poll();
  EXPECT_EQ(s.emptyPollCount(), 5);
  // A count the core does not agree with neither counts nor shows.
  s.addConnection(clientEvent(client(9, "999")));
  w.log.clear();
  poll();
  // Client 9 was added to the model alone, so the core says 0 and the model 1. The count is
  // neither raised nor reset.
  EXPECT_EQ(s.emptyPollCount(), 5);
  EXPECT_EQ(w.count("show"), 0);
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.clients().empty(); })) << "the core's list wins";
  // One comes: the count starts again.
  standin_incoming(client(2, "222").dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.clients().size() == 1; }));
  poll();
  // A poll that agrees on one client puts 5 back to 0. Without that, the twelve polls below would
  // reach 17 and close the window too early.
  EXPECT_EQ(s.emptyPollCount(), 0);
  ASSERT_TRUE(runner_test::finished(w.ctx.bind().cmCloseConnection(2)));
  ASSERT_TRUE(runner_test::spinUntil([&] { return s.clients().empty(); }));
  for (int i = 0; i < 12; ++i) poll();
  EXPECT_EQ(w.count("close"), 0);
  poll();
  EXPECT_EQ(w.count("close"), 1) << "the 13th empty poll closes the window";

  // The timer polls on its own.
  const size_t asked = calls("cm_check_clients_length").size();
  s.startPolling();
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return calls("cm_check_clients_length").size() == asked + 1 && !s.polling(); }));
  // The first poll came at once and has finished, as the wait above makes sure; the next is due
  // 500 ms later.
  w.tick(500ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("cm_check_clients_length").size() == asked + 2; }));
}

TEST(ServerModelPassword, DashWhenThePasswordCannotLogIn) {
  CmWindow w;
  app::models::ServerModel& s = w.server();
  auto& bind = w.ctx.bind();
  auto set = [&](const char* key, const char* value) {
    ASSERT_TRUE(runner_test::finished(bind.mainSetOption(key, value)));
  };
  // The model does not follow an option by itself here; each change is read in before it is
  // checked.
  auto read = [&] { EXPECT_TRUE(runner_test::finished(s.updatePasswordModel())); };
  read();
  const QString password = s.temporaryPassword();
  EXPECT_NE(password, "-");
  EXPECT_EQ(s.verificationMethod(), "use-both-passwords");
  EXPECT_EQ(s.temporaryPasswordLength(), "6");
  // Any one of these options is enough to hide the password, so they are set and cleared one at a
  // time.
  const struct {
    const char *key, *value;
  } dashes[] = {
      {"stop-service", "Y"}, {"verification-method", "use-permanent-password"}, {"approve-mode", "click"}};
  for (const auto& d : dashes) {
    set(d.key, d.value);
    read();
    EXPECT_EQ(s.temporaryPassword(), "-") << d.key;
    set(d.key, "");
    read();
    // Clearing the option brings back the same password, so the dash covered it and no new one was
    // made.
    EXPECT_EQ(s.temporaryPassword(), password) << d.key;
  }
  set("verification-method", "something");
  set("temporary-password-length", "7");
  read();
  // An unknown method and a length of 7 are not taken over; both read as the defaults seen at the
  // start.
  EXPECT_EQ(s.verificationMethod(), "use-both-passwords");
  EXPECT_EQ(s.temporaryPasswordLength(), "6");

  // A new length: only the main window has a new password made.
  set("temporary-password-length", "8");
  read();
  EXPECT_EQ(s.temporaryPasswordLength(), "8");
  // The window was set up as a connection manager, so it takes over the new length without asking
  // for a password.
  EXPECT_TRUE(calls("main_update_temporary_password").empty());
  // Now the same read runs as the main window. The length has to change again, from 8 to 10, for a
  // new password to be requested.
  w.ctx.boot().windowDesktopType = app::DesktopType::main;
  set("temporary-password-length", "10");
  read();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("main_update_temporary_password").size() == 1; }));
}

}  // namespace
}  // namespace cm_test
