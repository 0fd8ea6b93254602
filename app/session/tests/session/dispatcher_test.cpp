// Every event of the session stream against a session to a simulated computer:
// the event in, the model change or the dialog out; and malformed events,
// which are logged once and leave the session as it was.
#include <gtest/gtest.h>

#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::models;

// The fixture logs one session in, freezes its picture and empties its log, and each test then
// feeds events to that session and reads the models, the log or the captured warnings. The session
// is a member, so it is still alive in TearDown, where it has to be closed before the simulated
// side is reset.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    session.start({.password = QStringLiteral("glimmer")});
    // No frame comes while the events are handled: each row sees its own effects only.
    const int frames = session.picture->frames;
    // A held frame is not given back, and the computer sends the next one only after a release.
    // Waiting for one more frame lets the one on its way arrive first; only then is the picture
    // still and the log worth clearing.
    session.picture->hold();
    EXPECT_TRUE(runner_test::spinUntil([&] { return session.picture->frames > frames; }));
    session.log->clear();
  }
  void TearDown() override {
    // The held frame is given back while the session is still open, so release comes before close.
    // The check on close is an EXPECT_, which lets the reset run even if closing fails.
    session.picture->release();
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    standin_reset();
  }

  FfiModel& model() { return *session.ffi->ffiModel; }
  DependencyContainer& container() { return window.ctx.container(); }
  // Dialogs are tagged with the session id as well as a suffix, so the expected tag has to be
  // built at run time.
  QString tag(const QString& suffix) { return sessionTag(session.ffi->sessionId, suffix); }

  SessionWindow window;
  // Declared after the window because it is built from it. Members are destroyed in reverse order,
  // so the session also goes first.
  Session session{window, "123456789"};
};

// Names whose handling belongs to another model: they reach its route as they came.
TEST_F(Dispatcher, EventsOfOtherModelsReachTheirRoutes) {
  const char* routed[] = {"chat_client_mode",
                          "file_dir",
                          "empty_dirs",
                          "job_progress",
                          "job_done",
                          "job_error",
                          "override_file_confirm",
                          "load_last_job",
                          "update_folder_files",
                          "add_connection",
                          "on_client_remove",
                          "on_voice_call_waiting",
                          "on_voice_call_started",
                          "on_voice_call_closed",
                          "on_voice_call_incoming",
                          "update_voice_call_state",
                          "printer_request",
                          "screenshot",
                          "show_elevation"};
  QStringList reached;
  for (const char* name : routed)
    session.ffi->setEventRoute(name, [&reached](const QJsonObject& e) -> QCoro::Task<void> {
      // Records a member besides the name, so the comparison proves that the whole event reached
      // the handler and not just its name.
      reached.push_back(e.value("name").toString() + ":" + e.value("x").toString());
      co_return;
    });
  for (const char* name : routed) session.event({{"name", name}, {"x", "1"}});
  session.event({{"name", "chat_server_mode"}, {"id", "7"}, {"text", "hi"}});  // no route: dropped
  // Built in the order the events were sent, so the comparison also fails if an event reaches its
  // route twice, not at all or out of turn.
  QStringList expected;
  for (const char* name : routed) expected.push_back(QString(name) + ":1");
  EXPECT_EQ(reached, expected);

  // The address-book and file-log events go to the window's global container,
  // the first only in the main window.
  QStringList global;
  // These routes are set on the global container while the events below are sent to the session,
  // so an entry in the list means the session passed the event on.
  FFI* globalFFI = window.ctx.globalFFI();
  for (const char* name : {"sync_peer_hash_password_to_personal_ab", "cm_file_transfer_log"})
    globalFFI->setEventRoute(name, [&global](const QJsonObject& e) -> QCoro::Task<void> {
      global.push_back(e.value("name").toString());
      co_return;
    });
  // The window is not the main one yet, so this event must vanish: the check after it finds only
  // the file log.
  session.event({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}, {"hash", "h"}});
  session.event({{"name", "cm_file_transfer_log"}});
  EXPECT_EQ(global, QStringList{"cm_file_transfer_log"});
  window.ctx.boot().windowDesktopType = app::DesktopType::main;
  session.event({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}, {"hash", "h"}});
  // Has no hash and must be dropped even in the main window. Of the three address-book events sent
  // in this test, only the middle one arrives, which leaves two entries in all.
  session.event({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "1"}});
  EXPECT_EQ(global, (QStringList{"cm_file_transfer_log", "sync_peer_hash_password_to_personal_ab"}));

  // The global container's own dispatcher (the connection manager's) reaches
  // the same route, and drops the event quietly while no model takes it.
  auto toGlobal = [&] {
    return runner_test::finished(
        globalFFI->ffiModel->dispatch({{"name", "cm_file_transfer_log"}}, globalFFI->sessionId, ""));
  };
  EXPECT_TRUE(toGlobal());
  EXPECT_EQ(global.size(), 3);
  // A null handler takes the route out again. After that both ways in, directly and through the
  // session, must stay silent, and the list must stay at its three entries.
  globalFFI->setEventRoute("cm_file_transfer_log", nullptr);
  LogCapture logs;
  EXPECT_TRUE(toGlobal());
  session.event({{"name", "cm_file_transfer_log"}});
  EXPECT_EQ(logs.warnings(), QStringList());
  EXPECT_EQ(global.size(), 3);
}

// Models join the one route table by name and may leave it again. A name the
// session knows is dropped quietly while no model takes it, and the table's
// check of its members still comes first once one does.
TEST_F(Dispatcher, ModelsJoinAndLeaveTheRouteTable) {
  {
    LogCapture logs;
    // These events carry nothing but their names. With no model to take them, the missing members
    // are no reason for a warning either.
    for (const char* name : {"file_dir", "job_done", "add_connection", "update_voice_call_state",
                             "printer_request", "screenshot", "show_elevation", "selected_files"})
      session.event({{"name", name}});
    EXPECT_EQ(logs.warnings(), QStringList());
  }
  QStringList reached;
  // The handler is set for a name the table already knows, so the table's check runs before it:
  // the id "x7" is refused with a warning, and "7" gets through.
  session.ffi->setEventRoute("chat_server_mode", [&reached](const QJsonObject& e) -> QCoro::Task<void> {
    reached.push_back("chat:" + e.value("id").toString());
    co_return;
  });
  // A name of the joining model's own.
  session.ffi->setEventRoute("peer_note", [&reached](const QJsonObject& e) -> QCoro::Task<void> {
    reached.push_back("note:" + e.value("text").toString());
    co_return;
  });
  {
    LogCapture logs;
    session.event({{"name", "chat_server_mode"}, {"id", "x7"}});
    session.event({{"name", "chat_server_mode"}, {"id", "7"}});
    session.event({{"name", "peer_note"}, {"text", "hi"}});
    EXPECT_EQ(reached, (QStringList{"chat:7", "note:hi"}));
    // The single warning belongs to the id "x7"; the two good events add none.
    EXPECT_EQ(logs.warnings().size(), 1) << logs.warnings().join("\n").toStdString();
  }
  session.ffi->setEventRoute("chat_server_mode", nullptr);
  session.ffi->setEventRoute("peer_note", nullptr);
  LogCapture logs;
  // The two names part ways here: the one from the table is dropped without a word, while
  // peer_note brings the one warning expected below.
  session.event({{"name", "chat_server_mode"}, {"id", "8"}});
  session.event({{"name", "peer_note"}, {"text", "again"}});
  EXPECT_EQ(logs.warnings(), QStringList{"[FfiModel] Event is not handled in the fixed branch: peer_note"});
  EXPECT_EQ(reached.size(), 2);
}

// A handler replaced while an event waits in it still finishes with what it holds.
TEST_F(Dispatcher, AHandlerReplacedWhileAnEventWaitsInItFinishes) {
  QPromise<void> gate;
  // The promise is started but not finished, so a handler that awaits its future stays suspended
  // until the test calls finish.
  gate.start();
  QStringList seen;
  session.ffi->setEventRoute(
      "screenshot",
      [future = gate.future(), label = QString("first"), &seen](const QJsonObject&) -> QCoro::Task<void> {
        // Code after this await runs when the handler has already been replaced. A coroutine
        // lambda keeps its captures in the lambda object and not in the coroutine frame, so label
        // is readable only if the dispatcher keeps the old handler alive while the event waits in
        // it.
        co_await QFuture<void>(future);
        seen.push_back(label);
      });
  // A QCoro task runs at once up to its first suspension, so the first handler is already waiting
  // at the gate when this line is done. The task is kept to be awaited later.
  QCoro::Task<void> waiting =
      model().dispatch({{"name", "screenshot"}}, session.ffi->sessionId, session.peerId);
  session.ffi->setEventRoute("screenshot", [&seen](const QJsonObject&) -> QCoro::Task<void> {
    seen.push_back("second");
    co_return;
  });
  // Opens the gate only after the replacement. The event that was waiting adds "first", and the
  // one sent afterwards finds the new handler and adds "second".
  gate.finish();
  EXPECT_TRUE(runner_test::finished(std::move(waiting)));
  session.event({{"name", "screenshot"}});
  EXPECT_EQ(seen, (QStringList{"first", "second"}));
}

TEST_F(Dispatcher, EachEventChangesItsModelOrShowsItsDialog) {
  const QString peer = session.peerId;
  int terminalResponses = 0;
  // The id 12 matches the terminal_id "12" of the row below; the event reaches this handler by
  // that number.
  session.ffi->registerTerminalModel(
      12, {.handleTerminalResponse = [&](const QJsonObject&) { ++terminalResponses; }});
  bool recovered = false;
  model().recoveryEventHandler = [&](const QJsonObject&) { recovered = true; };
  QString shortcut;
  session.ffi->setEventRoute("shortcut_triggered", [&](const QJsonObject& e) -> QCoro::Task<void> {
    shortcut = e.value("action").toString();
    co_return;
  });

  // Logging in may already have switched displays, so the count is taken as a starting point. The
  // row that follows the peer's display expects exactly one more, which also shows that a switch
  // reported by the peer is not sent back to it.
  const size_t switches = calls("session_switch_display").size();
  // One event with its two expected effects: changed looks at the models after the event, and
  // shown lists what the user would have seen.
  struct Row {
    const char* what;
    json event;
    std::function<bool()> changed;
    QStringList shown;  // what the dialogs and window were asked, in order
  };
  // The rows run in order on the same session and their effects add up. The connection row expects
  // a clipboard percentage of -1 and so must stay ahead of the file clipboard row, which sets 40.
  // A toast without dur_msec gets 2000, and one with it keeps its own value, here 500.
  const Row rows[] = {
      {"recovery", {{"name", "glimmerstead_recovery"}}, [&] { return recovered; }, {}},
      {"message box",
       {{"name", "msgbox"}, {"type", "info"}, {"title", "T"}, {"text", "X"}, {"link", ""}},
       [] { return true; },
       {"msgbox:info|T|X"}},
      {"toast", {{"name", "toast"}, {"text", "Done"}}, [] { return true; }, {"toast:info|Done|2000"}},
      {"toast loading",
       {{"name", "toast"}, {"text", ""}, {"dur_msec", 500}},
       [] { return true; },
       {"toast:info||500"}},
      {"windows sessions",
       {{"name", "set_multiple_windows_session"}, {"windows_sessions", "[]"}},
       [] { return true; },
       {"windowsSessions:[]"}},
      {"connection ready",
       {{"name", "connection_ready"}, {"secure", "false"}, {"direct", "false"}, {"stream_type", "Relay"}},
       [&] {
         // The flags arrive as text and are stored as labels: secure "false" becomes "insecure",
         // and direct "false" becomes "_relay".
         ConnectionType* t = ConnectionTypeState::find(container(), peer);
         return t->secure.value() == "insecure" && t->direct.value() == "_relay" &&
                !model().cachedPeerData().secure && model().cachedPeerData().streamType == "Relay" &&
                model().fileClipboardPercent() == -1;
       },
       {}},
      {"platform additions",
       {{"name", "sync_platform_additions"}, {"platform_additions", R"({"is_wayland":true})"}},
       [&] { return model().peerInfo->isWayland(); },
       {}},
      {"display switched by the peer",
       {{"name", "switch_display"},
        {"display", "0"},
        {"x", "0"},
        {"y", "0"},
        {"width", "1280"},
        {"height", "720"},
        {"cursor_embedded", "0"},
        {"original_width", "1920"},
        {"original_height", "1080"},
        {"resolutions", R"([{"width":1280,"height":720}])"}},
       [&] {
         return model().peerInfo->displays.value()[0].width == 1280 &&
                model().peerInfo->resolutions == QList<Resolution>{{1280, 720}};
       },
       {}},
      {"displays changed",
       {{"name", "sync_peer_info"}, {"displays", R"([{"x":0,"y":0,"width":800,"height":600}])"}},
       [&] {
         // The count follows the new list: one display was sent, so one remains, with the width
         // 800 in place of the 1280 from the row before.
         return model().peerInfo->displaysCount == 1 && model().peerInfo->displays.value()[0].width == 800;
       },
       {}},
      {"cursor id",
       {{"name", "cursor_id"}, {"id", "9"}},
       [&] { return model().cachedPeerData().lastCursorId.value("id") == "9"; },
       {}},
      {"cursor position",
       {{"name", "cursor_position"}, {"x", "5"}, {"y", "6"}},
       [&] { return session.has("cursorPosition:5,6"); },
       {}},
      {"file clipboard",
       {{"name", "glimmerstead_file_clipboard"}, {"state", "sending"}, {"percent", "40"}},
       [&] {
         return model().fileClipboardState().value() == "sending" && model().fileClipboardPercent() == 40;
       },
       {}},
      {"clipboard",
       {{"name", "clipboard"}, {"content", "copied"}},
       [] { return true; },
       {"clipboard:copied"}},
      {"permission",
       {{"name", "permission"}, {"keyboard", "false"}, {"clipboard", "1"}},
       [&] {
         // The clipboard permission was sent as "1", which does not count as true, so it ends up
         // off just like the keyboard sent as "false". The keyboard is also mirrored in the state
         // kept under the peer id.
         return !model().keyboard() && !model().permissions().value("clipboard") &&
                !KeyboardEnabledState::find(container(), peer)->value();
       },
       {}},
      {"terminal",
       {{"name", "terminal_response"}, {"terminal_id", "12"}},
       [&] { return terminalResponses == 1; },
       {}},
      {"quality",
       {{"name", "update_quality_status"},
        {"speed", "3 kB/s"},
        {"fps", R"({"0":30})"},
        {"codec_format", "VP9"}},
       [&] {
         // The rate arrives as JSON text keyed by display, and with a single display {"0":30} is
         // shown as plain "30".
         const auto& d = session.ffi->qualityMonitorModel->data();
         return d.speed == QString("3 kB/s") && d.fps == QString("30") && d.codecFormat == QString("VP9");
       },
       {}},
      {"block input",
       {{"name", "update_block_input_state"}, {"input_state", "on"}},
       [&] { return BlockInputState::find(container(), peer)->value(); },
       {}},
      {"cancel message box",
       {{"name", "cancel_msgbox"}, {"tag", "info"}},
       [] { return true; },
       {"dismiss:" + tag("info")}},
      {"switch back",
       {{"name", "switch_back"}, {"peer_id", "123456789"}},
       [] { return calls("session_switch_sides").size() == 1; },
       {"closeConnection:123456789"}},
      {"portable service",
       {{"name", "portable_service_running"}, {"running", "true"}},
       [&] { return session.ffi->elevationModel->running(); },
       {}},
      {"link the shell does not take",
       {{"name", "on_url_scheme_received"}, {"url", " other://x "}},
       [] { return true; },
       {"windowOnTop"}},
      {"fingerprint",
       {{"name", "fingerprint"}, {"fingerprint", "ab:cd"}},
       [&] { return FingerprintState::find(container(), peer)->value() == "ab:cd"; },
       {}},
      {"view-only option",
       {{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", true}},
       [&] { return model().viewOnly() && ShowRemoteCursorState::find(container(), peer)->value(); },
       {}},
      {"follow the peer's display",
       {{"name", "follow_current_display"}, {"display_idx", "0"}},
       [&] {
         // The index is unchanged at 0, so the call count is what proves that the event was acted
         // on.
         return model().peerInfo->currentDisplay == 0 &&
                calls("session_switch_display").size() == switches + 1;
       },
       {}},
      {"texture render",
       {{"name", "use_texture_render"}, {"v", "Y"}},
       [&] {
         // Switching the renderer puts the model back to waiting for a first image. This stays
         // visible here because the picture is held and no frame can end the wait.
         return model().waitingForFirstImage() && model().textureRenderSwitched() &&
                session.has("textureRender:1");
       },
       {"waitingForImage:Connected, waiting for image..."}},
      {"selected files", {{"name", "selected_files"}}, [] { return true; }, {}},
      {"record status",
       {{"name", "record_status"}, {"start", "true"}},
       [&] { return session.ffi->recordingModel->start(); },
       {}},
      {"exit relative mouse mode",
       {{"name", "exit_relative_mouse_mode"}},
       [&] { return session.has("exitRelativeMouseMode"); },
       {}},
      {"shortcut",
       {{"name", "shortcut_triggered"}, {"action", "refresh"}},
       [&] { return shortcut == "refresh"; },
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    session.log->clear();
    // Forgets the last message box, so that one row's box is not still there in the next.
    session.ui->lastBox.reset();
    session.event(row.event);
    // Some effects, such as calls to the computer, may be queued; they have to run before the row
    // is checked.
    runner_test::drain();
    EXPECT_TRUE(row.changed());
    QStringList shown;
    // Leaves out cursor, texture, mouse mode and frame lines. Rows that care about them look them
    // up in the log through changed, so shown can stay an exact list of dialogs and window
    // requests.
    for (const QString& line : *session.log)
      if (!line.startsWith("cursor") && !line.startsWith("updateCursor") &&
          !line.startsWith("textureRender") && !line.startsWith("exit") && !line.startsWith("frame"))
        shown.push_back(line);
    EXPECT_EQ(shown, row.shown);
  }
}

TEST_F(Dispatcher, PeerInfoFillsThePeerAndItsDisplays) {
  // Lists and objects travel as JSON text inside the event, which is why displays, features,
  // resolutions and platform additions are strings that the model parses a second time.
  session.event(
      {{"name", "peer_info"},
       {"version", "1.3.8"},
       {"username", "u"},
       {"hostname", "h"},
       {"platform", "Windows"},
       {"sas_enabled", "false"},
       {"current_display", "1"},
       {"displays",
        R"([{"x":0,"y":0,"width":1920,"height":1080},{"x":1920,"y":0,"width":3840,"height":2160,"scaled_width":1920}])"},
       {"features", R"({"privacy_mode":true})"},
       {"resolutions",
        R"({"resolutions":[{"width":1920,"height":1080},{"width":0,"height":720},{"width":2560,"height":1440},{"width":1920,"height":1200}]})"},
       {"platform_additions", R"({"is_installed":true,"idd_impl":"velmoran_idd"})"}});
  const PeerInfo& p = *model().peerInfo;
  EXPECT_EQ(p.hostname, "h");
  EXPECT_EQ(p.currentDisplay, 1);
  EXPECT_EQ(p.displaysCount, 2);
  // The second display is 3840 wide with a scaled width of 1920, so its scale is 3840 / 1920 = 2.
  EXPECT_DOUBLE_EQ(p.displays.value()[1].scale, 2.0);
  EXPECT_TRUE(p.features.privacyMode);
  // The entry with width 0 is dropped and the rest are ordered from large to small, first by width
  // and then by height: 2560 leads, and 1920x1200 comes before 1920x1080.
  EXPECT_EQ(p.resolutions, (QList<Resolution>{{2560, 1440}, {1920, 1200}, {1920, 1080}}));
  EXPECT_TRUE(p.isVelmoranIdd());
  EXPECT_TRUE(p.isInstalled());
  EXPECT_TRUE(session.ffi->elevationModel->canElevate());
  EXPECT_EQ(CurrentDisplayState::find(container(), session.peerId)->value(), 1);
  // The cached copy of the peer info leaves the resolutions out, so code that reads the cache
  // cannot find them there.
  EXPECT_FALSE(model().cachedPeerData().peerInfo.contains("resolutions"));
  EXPECT_TRUE(session.has("dismissAll"));
  // The display shown is reported at its size.
  EXPECT_TRUE(runner_test::spinUntil([] {
    // Searches all recorded calls, since others may have been made for the login. The width
    // expected is the display's own 3840 and not the scaled 1920.
    for (const auto& c : calls("session_set_size"))
      if (c["display"] == 1 && c["width"] == 3840) return true;
    return false;
  }));
  // Both displays as one picture: the rectangle that holds them, scaled.
  EXPECT_EQ(model().globalDisplaysRect(), QRectF(0, 0, 3840, 1080));
}

// A malformed event is logged once, with the model's prefix, and changes
// nothing; the next good event is handled as usual.
TEST_F(Dispatcher, MalformedEventsAreLoggedOnceAndIgnored) {
  // Several rows are wrong only in their JSON type: keyboard as false and display_idx as 1 are
  // refused, although the same members are accepted as text. Others fail late, such as features
  // "[1]" after a good display index and list, and must not leave the first half applied.
  const json bad[] = {
      {{"type", "error"}},                                               // no name
      {{"name", 5}},                                                     // name of another type
      {{"name", "no_such_event"}},                                       // unknown name
      {{"name", "msgbox"}, {"title", "T"}, {"text", "X"}},               // no type
      {{"name", "msgbox"}, {"type", 1}, {"title", "T"}, {"text", "X"}},  // type of another type
      {{"name", "peer_info"}, {"current_display", "zero"}, {"displays", "[]"}},
      {{"name", "peer_info"}, {"current_display", "0"}, {"displays", "{not json"}},
      {{"name", "peer_info"}, {"current_display", "0"}, {"displays", "[]"}, {"features", "[1]"}},
      {{"name", "sync_peer_info"}, {"displays", 3}},
      {{"name", "switch_display"}, {"display", "one"}},
      {{"name", "permission"}, {"keyboard", false}},
      {{"name", "chat_server_mode"}, {"id", "x7"}, {"text", "hi"}},
      {{"name", "cancel_msgbox"}},
      {{"name", "toast"}, {"text", "t"}, {"dur_msec", "long"}},
      {{"name", "clipboard"}, {"content", json::array()}},
      {{"name", "on_url_scheme_received"}},
      {{"name", "follow_current_display"}, {"display_idx", 1}},
      {{"name", "sync_platform_additions"}, {"platform_additions", "[]"}},
  };
  // The whole cached data is compared as text, so a change to any member it prints is noticed
  // without naming the members one by one.
  const QString before = model().cachedPeerData().toString();
  const int display = model().peerInfo->currentDisplay;
  for (const json& e : bad) {
    SCOPED_TRACE(e.dump());
    // A new capture for each event, so that its one warning is counted apart from those of the
    // events before it.
    LogCapture logs;
    session.log->clear();
    session.event(e);
    const QStringList warnings = logs.warnings();
    // Must be an ASSERT_, because the next check reads the first warning and there may be none.
    ASSERT_EQ(warnings.size(), 1) << warnings.join("\n").toStdString();
    EXPECT_TRUE(warnings[0].startsWith("[FfiModel] ")) << warnings[0].toStdString();
    // The log can be required to be quite empty, with nothing filtered out, because the fixture
    // holds the picture and no frame adds a line.
    EXPECT_EQ(*session.log, QStringList());
    EXPECT_EQ(model().cachedPeerData().toString(), before);
    EXPECT_EQ(model().peerInfo->currentDisplay, display);
  }
  // Text that is no JSON object is dropped by the container before the model.
  {
    LogCapture logs;
    // The text breaks off inside an array, so it cannot be parsed at all. It goes in through
    // handleItem because session.event takes an event that is already JSON.
    app::generated_bridge::EventToUI item{app::generated_bridge::EventToUI::Event{"[1,2"}};
    EXPECT_TRUE(runner_test::finished(session.ffi->handleItem(std::move(item))));
    EXPECT_EQ(logs.warnings().size(), 1);
  }
  // Sent after all the bad ones to show that none of them left the session stuck or closed.
  session.event({{"name", "fingerprint"}, {"fingerprint", "still here"}});
  EXPECT_EQ(FingerprintState::find(container(), session.peerId)->value(), "still here");
}

}  // namespace
}  // namespace session_test
