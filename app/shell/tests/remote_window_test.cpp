// The remote-desktop window end to end, in real windows of the runner on the
// stand-in core: a connect request opens the window, its page logs in, shows
// the computer's frames and cursor and sends it keys and clicks; tabs of
// several sessions, a tab moved to a window of its own, a dropped connection
// that comes back, the keyboard grab, the clipboard banner, relative mouse mode
// from the toolbar, the toolbar's shortcuts, and closing tabs and windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "cursor.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/view/clipboard_banner.h"
#include "features/remote_desktop/view/gesture_region.h"
#include "features/remote_desktop/view/keyboard_grab.h"
#include "features/remote_desktop/view/quality_monitor.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/wayland_keyboard_prompt.h"
#include "host_channel.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "relative_mouse.h"
#include "session/connect.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "shell/screens/desktop_remote_screen.h"
#include "shell/tests/remote_windows.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"
#include "window_port/channels.h"

namespace {

using app::desktop::DesktopRemoteScreen;
using app::desktop::RemotePage;
using json = nlohmann::json;
using runner_test::spinUntil;

// These ids get their platforms from useFixture(), so a test calls it before it opens windows and
// connects to one of them.
const QString kMac = QStringLiteral("100000001");
const QString kLinux = QStringLiteral("100000002");
const QString kWindows = QStringLiteral("100000003");
const QString kAndroid = QStringLiteral("100000004");
// New enough for relative mouse mode.
const QString kNewMac = QStringLiteral("100000005");

// What the computer received; only the entries of `kind` when given.
std::vector<json> inputLog(const QString& peer, const std::string& kind = {}) {
  // The core hands over text that the caller must give back. The parse makes its own copy of the
  // data, so the text can be freed before the entries are read.
  char* text = standin_input_log(peer.toUtf8().constData());
  const json log = json::parse(text);
  standin_free_text(text);
  std::vector<json> out;
  // An entry without a "kind" reads as an empty string, so it is kept when no kind is asked for
  // and dropped otherwise.
  for (const auto& entry : log)
    if (kind.empty() || entry.value("kind", "") == kind) out.push_back(entry);
  return out;
}

// Counts over the whole log captured so far. Comparing with 1 therefore checks that a call was
// made and was not repeated, and comparing with 0 that it has not been made yet.
int callsOf(const std::string& op, const QUuid& session) {
  int n = 0;
  // The log holds session ids without braces, while toString() would add them by default and
  // nothing would match.
  const std::string sid = session.toString(QUuid::WithoutBraces).toStdString();
  for (const auto& call : app_test::callLog())
    if (call["op"] == op && call["args"].value("sessionId", "") == sid) ++n;
  return n;
}

// Adds to the shared window fixture the computers of these tests and the helpers that count frames
// and give a page input. The usual order is connect(), live(), activate() and then clickIn(),
// since a page takes the keyboard only in an active window and after the pointer has come to its
// image.
class RemoteWindow : public app_test::RemoteWindows {
 protected:
  // Three computers without a password, each with one small display.
  void useFixture() {
    // A failed ASSERT in a helper leaves the helper, not the test that called it, so the test
    // would go on without its computers.
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    const std::string files = home.filePath("files").toStdString();
    // Captures the path by reference, which holds because the lambda is used only inside this
    // method.
    auto computer = [&files](const QString& id, const char* platform, const char* version = "1.3.8") {
      // json::array keeps the single display a list of one object; the inner braces of name and
      // value pairs become that object.
      return json{{"id", id.toStdString()},
                  {"files", files},
                  {"platform", platform},
                  {"version", version},
                  {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}})},
                  {"fps", 10},
                  {"cursors", json::array({{{"id", "1"},
                                            {"hotx", 1},
                                            {"hoty", 1},
                                            {"width", 2},
                                            {"height", 2},
                                            {"rgba", json::array({0, 0, 0, 255})}}})}};
    };
    // Four computers take the default version 1.3.8. The last one has 1.4.5, which the test of
    // relative mouse mode needs.
    const json fixture = {
        {"computers",
         {computer(kMac, "Mac OS"), computer(kLinux, "Linux"), computer(kWindows, "Windows"),
          computer(kAndroid, "Android"), computer(kNewMac, "Mac OS", "1.4.5")}}};
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), fixture));
  }

  // The count keeps growing while a session is live, so tests remember a value and wait for a
  // larger one. A picture of another type gives 0, and such a wait then times out instead of
  // crashing.
  std::uint64_t frames(RemotePage* p) {
    auto* picture = dynamic_cast<app::models::SessionPicture*>(&p->session()->picture());
    return picture ? picture->image().framesShown() : 0;
  }
  // Sends a press and a release straight to the page's key scope, without asking which widget has
  // the focus. Both events carry the same native scan code and virtual key, so the release matches
  // its press.
  void typeA(RemotePage* p) {
    QWidget* target = p->keyFocusScope();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 30 + 8, 0x61, 0, QStringLiteral("a"));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 30 + 8, 0x61, 0, QStringLiteral("a"));
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
  }
  // Also as the platform sees it: a late activation of another window would undo it.
  void activate(int id) {
    // Id 0 is the main window, which tests activate to take the focus away from a remote window.
    QWidget* frame = host->frame(id);
    frame->show();
    frame->activateWindow();
    // Qt's own notion of the active window changes here at once, while the platform may report the
    // focus later. The wait below covers that second part.
    QApplication::setActiveWindow(frame);
    EXPECT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
    // Lets the work queued by the focus change run, so a test that checks the keyboard next sees
    // the settled state.
    runner_test::drain();
  }
  // A click into the image: the view takes the keyboard.
  bool clickIn(RemotePage* p) {
    // The point is in the view's own coordinates. The window has to be active already, otherwise
    // the wait for the grab and the focus runs out and the result is false.
    QTest::mouseClick(p->view(), Qt::LeftButton, {}, QPoint(40, 40));
    return spinUntil([&] { return p->keyboardGrab()->keyboardGrabbed && p->keyFocusScope()->hasFocus(); });
  }
};

// Runs without useFixture(), so this peer is not one of its computers and the login goes through
// the password dialog.
TEST_F(RemoteWindow, ConnectLogsInShowsTheComputerAndSendsItsInputUntilTheTabCloses) {
  app::WindowContext& main = mainWindow();
  const QString peer = QStringLiteral("123456789");
  const int id = connect(main, peer);
  ASSERT_GE(id, 0);
  RemotePage* p = page(id, peer);
  // The page exists before its session does, so the id can be read only after this wait.
  ASSERT_TRUE(spinUntil([&] { return p->session() != nullptr; }));
  const QUuid sid = p->session()->sessionId;

  // The computer asks for its password; the dialog takes it.
  QWidget* ask = nullptr;
  // Dialogs are found by a tag made of the session id and a suffix. The condition stores what it
  // finds, so the dialog is at hand once the wait ends.
  ASSERT_TRUE(spinUntil([&] {
    ask = p->sessionDialogs()->dialogOf(sid.toString(QUuid::WithoutBraces) + "-input-password");
    return ask != nullptr;
  }));
  auto* field = ask->findChild<app::common::PasswordWidget*>("password");
  ASSERT_NE(field, nullptr);
  field->field()->setText("glimmer");
  // Return in the field submits the dialog, with no need to find its button.
  QTest::keyClick(field->field(), Qt::Key_Return);
  ASSERT_TRUE(live(p));
  EXPECT_FALSE(p->connectingShown()) << "the first frame ends the connecting notice";
  auto* picture = dynamic_cast<app::models::SessionPicture*>(&p->session()->picture());
  ASSERT_TRUE(spinUntil([&] { return !picture->cursor().image().isNull(); })) << "the computer's cursor";

  // Clicks and then keys reach the computer.
  activate(id);
  ASSERT_TRUE(clickIn(p));
  // A click counts as two entries, the press and the release. More are accepted, so extra mouse
  // entries do not fail the test.
  EXPECT_TRUE(spinUntil([&] { return inputLog(peer, "mouse").size() >= 2; }));
  typeA(p);
  EXPECT_TRUE(spinUntil([&] { return inputLog(peer, "key").size() >= 2; }));
  // The touch region of the page: a tap is a click too.
  auto* touch = p->keyFocusScope()->findChild<app::desktop::widgets::RawTouchGestureDetectorRegion*>();
  ASSERT_NE(touch, nullptr);
  // Earlier clicks stay in the log, so the tap is measured from this count on.
  const std::size_t clicks = inputLog(peer, "mouse").size();
  // Static, so the touch device is registered once for the whole process, even when the test is
  // repeated.
  static QPointingDevice* screenDevice = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  // To the window: a child has no window of its own to take the points.
  QTest::touchEvent(p->window(), screenDevice).press(0, QPoint(60, 60), p->view());
  // A touch sequence is sent when its temporary object ends, so the press above has gone out
  // before this statement starts. The last argument makes the points relative to the view,
  // although the window receives them.
  QTest::touchEvent(p->window(), screenDevice).release(0, QPoint(60, 60), p->view());
  EXPECT_TRUE(spinUntil([&] { return inputLog(peer, "mouse").size() >= clicks + 2; }));

  // Closing the tab ends the session in the core, once.
  screen(id)->controller().closeBy(peer);
  // The count must be exactly 1: a missing call leaves it at 0 and a repeated one takes it to 2.
  EXPECT_TRUE(settle([&] { return callsOf("session_close", sid) == 1; }));
  EXPECT_TRUE(settle([&] { return !host->windowIds().contains(id); })) << "the window goes with its last tab";
}

TEST_F(RemoteWindow, CallsFromOtherWindowsAreAnsweredFromTheTabs) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  ASSERT_EQ(connect(main, kLinux), id);
  ASSERT_TRUE(live(page(id, kMac)));
  auto call = [&](const char* method, QVariant arg) {
    // The result is empty when the call failed and holds the answer otherwise. That is why some
    // checks below look at the result itself and others read through it.
    return runner_test::await(main.host()->invokeMethod(id, method, arg)).value();
  };
  // The peers come in the order of their tabs, separated by commas.
  EXPECT_EQ(call("get_remote_list", {})->toString(), kMac + "," + kLinux);
  // An unknown peer answers false, which is an answer and not a failed call.
  EXPECT_EQ(call("active_session", "555000111")->toBool(), false);
  EXPECT_EQ(call("active_session", kMac)->toBool(), true);
  // kLinux was connected last and was in front, so this shows that the call also selected the tab
  // it was asked about.
  EXPECT_EQ(screen(id)->controller().keys().value(screen(id)->controller().selected()), kMac);
  EXPECT_EQ(
      call("active_display_session", QStringLiteral(R"({"id":"%1","display":0})").arg(kLinux))->toBool(),
      true);

  // The cached data of a session, without handing it away.
  const auto cached =
      call("get_cached_session_data", QStringLiteral(R"({"id":"%1","close":false})").arg(kMac));
  // Has to stop the test here, since the next check reads through the result.
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->toString().isEmpty());
  // With "close" false the tab stays with this window.
  EXPECT_TRUE(keysOf(id).contains(kMac));
  EXPECT_FALSE(call("get_cached_session_data", QStringLiteral(R"({"id":"%1"})").arg(kMac)))
      << "close is required";

  // Arguments of the wrong shape fail the call before a tab is added.
  for (const char* bad : {"not json", R"({"id":"100000009","session_id":"not-a-uuid"})",
                          R"({"id":"100000009","displays":[0,"1"]})", R"({"id":100000009})"}) {
    // In turn: text that is not JSON, a session id that is not a UUID, a string among the display
    // numbers, and a number for the peer id. All four must come back as failed calls.
    EXPECT_FALSE(call("new_remote_desktop", QString::fromLatin1(bad))) << bad;
  }
  // Still just kMac and kLinux, so no half-made tab was left behind by the calls above.
  EXPECT_EQ(keysOf(id).size(), 2);

  // A rebuild of the window (a changed setting) keeps its sessions going.
  RemotePage* before = page(id, kMac);
  // Read before the rebuild, because the old page could not be asked for it if the rebuild had
  // replaced it.
  const QUuid sid = before->session()->sessionId;
  ASSERT_TRUE(call("rebuild", {}));
  runner_test::drain();
  // Compares the addresses only: the very same page object has to come through the rebuild.
  EXPECT_EQ(page(id, kMac), before);
  EXPECT_EQ(callsOf("session_close", sid), 0);

  app::WindowContext& remote = window(id);
  for (const char* text : {"TRUE", "1", "true "}) {
    // Turned on before each call, so that the false read afterwards can only come from that call.
    // None of the three texts is exactly "true", and near matches count as off.
    remote.stateGlobal().fullscreen = true;
    ASSERT_TRUE(call("set_fullscreen", QString::fromLatin1(text)));
    EXPECT_FALSE(remote.stateGlobal().fullscreen) << text;
  }
}

TEST_F(RemoteWindow, CallsFromOtherWindowsAreLoggedWithoutTheirSecrets) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  app_test::LogCapture log;
  // The capture starts after the window was opened by the first connect. This connect adds a tab
  // to that window, which gives the first of the two calls counted below.
  ASSERT_EQ(connect(main, kLinux, QStringLiteral("tab-secret")), id);
  ASSERT_TRUE(runner_test::await(
                  main.host()->invokeMethod(
                      id, "new_remote_desktop",
                      QStringLiteral(R"({"id":"%1","password":"call-secret","connToken":"tok-secret"})")
                          .arg(kWindows)))
                  .value());
  // The second entry is the call made directly above, the one for kWindows.
  const QStringList calls = log.lines().filter("call new_remote_desktop");
  ASSERT_EQ(calls.size(), 2) << log.lines().join('\n').toStdString();
  EXPECT_TRUE(calls[1].contains(kWindows)) << "the rest of the arguments stays";
  // Searches all captured lines and not just the two calls, so a secret written by any other step
  // would be found as well.
  for (const char* secret : {"tab-secret", "call-secret", "tok-secret"})
    EXPECT_TRUE(log.lines().filter(secret).isEmpty()) << secret << "\n"
                                                      << log.lines().join('\n').toStdString();
}

TEST_F(RemoteWindow, ABurstOfWindowChangesRecentresTheLockedPointerOnce) {
  useFixture();
  // Set before the windows are made, so that the page's delays run on this clock and not on real
  // time.
  clock = std::make_shared<app::models::FakeClock>();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  RemotePage* p = page(id, kMac);
  ASSERT_TRUE(live(p));
  using std::chrono::milliseconds;
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative mouse mode" : "plain mouse");
    // Sets the flag alone, without going through setRelativeMouseMode(), so no pointer capture
    // takes part in this test.
    p->input()->relativeMouseMode = relative;
    // The changes come at 0, 20, 40, 60 and 80 ms, and the loop ends at 100 ms, 20 ms after the
    // last one. A delay counted from the first change would be over by now.
    for (int i = 0; i < 5; ++i) {
      p->onWindowResize();
      clock->advance(milliseconds(20));
    }
    EXPECT_EQ(p->pointerLockCenterPending(), relative);
    // Now 99 ms after the last change, so still pending in relative mode; the next millisecond
    // completes the 100. With the plain mouse nothing is pending at any of these points.
    clock->advance(milliseconds(79));
    EXPECT_EQ(p->pointerLockCenterPending(), relative) << "100 ms after the last change, not the first";
    clock->advance(milliseconds(1));
    EXPECT_FALSE(p->pointerLockCenterPending());
  }
  // Put back by hand, since the flag was also set by hand, so the page closes in plain mouse mode.
  p->input()->relativeMouseMode = false;
}

TEST_F(RemoteWindow, AMobilePeersButtonsFloatOverItsSessionUntilHidden) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kAndroid);
  RemotePage* android = page(id, kAndroid);
  ASSERT_TRUE(live(android));
  // The buttons may come after the first frame, so the test waits for them instead of expecting
  // them at once.
  ASSERT_TRUE(spinUntil([&] { return android->mobileActions() != nullptr; }));
  QWidget* bar = android->mobileActions();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_GE(bar->width(), 170) << "200 wide at a scale of at least 0.85";
  ASSERT_EQ(connect(main, kMac), id);
  ASSERT_TRUE(live(page(id, kMac)));
  EXPECT_EQ(page(id, kMac)->mobileActions(), nullptr) << "a desktop peer has no such buttons";

  // Takes entries of every kind, as the test asks only that something new arrives after the button
  // is pressed.
  const std::size_t before = inputLog(kAndroid).size();
  auto* back = bar->findChild<QToolButton*>("mobileBack");
  ASSERT_NE(back, nullptr);
  back->click();
  EXPECT_TRUE(spinUntil([&] { return inputLog(kAndroid).size() > before; }))
      << "the back key reached the peer";

  bar->findChild<QToolButton*>("mobileHide")->click();
  // From here on the page no longer has the bar, so the earlier pointer to it must not be used
  // again.
  EXPECT_TRUE(spinUntil([&] { return android->mobileActions() == nullptr; }));
  // Hiding is also stored as a local option, beyond the state of this one page.
  EXPECT_EQ(main.bind().getLocalUiOption("showMobileActions"), "N");
}

TEST(QualityMonitorDelay, ShowsZeroWhileNoFrameComes) {
  using app::desktop::widgets::qualityDelayText;
  // When the frame rate is missing or has nothing but zeros, as in " 0 00", a delay of 30 still
  // shows as "0". With a rate of 25 the delay itself shows, or "-" when there is none.
  const struct {
    std::optional<QString> fps, delay;
    const char* shown;
  } cases[] = {
      {QString("0"), QString("30"), "0"}, {QString(" 0 00"), QString("30"), "0"},
      {std::nullopt, QString("30"), "0"}, {QString("25"), QString("30"), "30"},
      {QString("25"), std::nullopt, "-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qualityDelayText(c.fps, c.delay), c.shown) << c.fps.value_or("none").toStdString();
}

TEST_F(RemoteWindow, SessionsShareTheWindowAsTabsAndClosingItClosesEachOnce) {
  useFixture();
  app::WindowContext& main = mainWindow();
  // Without this, closing a window with several tabs would ask first, and nobody here would answer
  // the question.
  ASSERT_TRUE(runner_test::finished(main.bind().mainSetLocalOption("enable-confirm-closing-tabs", "N")));
  const int id = connect(main, kMac);
  ASSERT_EQ(connect(main, kLinux), id);
  ASSERT_EQ(connect(main, kWindows), id);
  EXPECT_EQ(keysOf(id), (QStringList{kMac, kLinux, kWindows}));
  std::vector<QUuid> sessions;
  for (const QString& peer : {kMac, kLinux, kWindows}) {
    RemotePage* p = page(id, peer);
    ASSERT_TRUE(live(p)) << peer.toStdString();
    // Collected while the pages exist, because the ids are needed after the window has closed
    // them.
    sessions.push_back(p->session()->sessionId);
  }
  // A background tab keeps its session going.
  const std::uint64_t before = frames(page(id, kMac));
  EXPECT_TRUE(spinUntil([&] { return frames(page(id, kMac)) > before; }));
  const QString list =
      runner_test::await(main.host()->invokeMethod(id, "get_session_id_list", {}))->value().toString();
  // Each session is its peer and its id joined by a comma, and sessions are separated by
  // semicolons in tab order.
  EXPECT_EQ(list, QStringLiteral("%1,%2;%3,%4;%5,%6")
                      .arg(kMac, sessions[0].toString(QUuid::WithoutBraces), kLinux,
                           sessions[1].toString(QUuid::WithoutBraces), kWindows,
                           sessions[2].toString(QUuid::WithoutBraces)));

  // The window's close button (not asking first) ends every session once.
  auto closing = screen(id)->tabPage().handleWindowCloseButton();
  // No answer is treated like a refusal, so the check fails in both cases.
  EXPECT_TRUE(runner_test::await(std::move(closing)).value_or(false));
  // Holds only when all three sessions have exactly one close; a single missing or doubled call is
  // enough to keep it false.
  EXPECT_TRUE(settle([&] {
    for (const QUuid& sid : sessions)
      if (callsOf("session_close", sid) != 1) return false;
    return true;
  }));
  EXPECT_TRUE(keysOf(id).isEmpty());
}

TEST_F(RemoteWindow, AMovedTabKeepsItsSessionInANewWindow) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  ASSERT_EQ(connect(main, kLinux), id);
  RemotePage* p = page(id, kLinux);
  ASSERT_TRUE(live(p));
  // Read before the move, since this page belongs to the giving window and is not touched after
  // its tab has gone.
  const QUuid sid = p->session()->sessionId;
  const QString connection = sid.toString(QUuid::WithoutBraces);
  EXPECT_TRUE(p->sessionDialogs()->tags().isEmpty()) << "the first frame asks no keyboard layout type";
  using app::desktop::widgets::isWaylandKeyboardPromptSuppressedForConnection;
  app::WindowContext& giving = window(id);
  // Set on the giving window for this connection, to see below that a move leaves it alone while a
  // close removes it.
  app::desktop::widgets::setWaylandKeyboardPromptSuppressedForConnection(giving, connection);

  ASSERT_TRUE(runner_test::finished(main.winManager().moveTabToNewWindow(
      id, kLinux, sid.toString(QUuid::WithoutBraces), app::WindowType::RemoteDesktop)));
  // The new window's id is not known in advance. It is looked for among the other windows by the
  // tab it holds, and -1 means not found yet.
  int moved = -1;
  ASSERT_TRUE(settle([&] {
    for (int w : subWindows())
      if (w != id && page(w, kLinux)) moved = w;
    return moved >= 0;
  }));
  EXPECT_TRUE(settle([&] { return !keysOf(id).contains(kLinux); })) << "the giving window let its tab go";
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(giving, connection)) << "a moved tab keeps it";
  RemotePage* there = page(moved, kLinux);
  ASSERT_TRUE(spinUntil([&] { return there->session() != nullptr; }));
  EXPECT_EQ(there->session()->sessionId, sid) << "the same session, not a new one";
  // The giving window drops its tab without ending the session, which would cut off the window
  // that took it over.
  EXPECT_EQ(callsOf("session_close", sid), 0);
  ASSERT_TRUE(live(there));
  const std::uint64_t before = frames(there);
  EXPECT_TRUE(spinUntil([&] { return frames(there) > before; })) << "frames keep coming";

  activate(moved);
  ASSERT_TRUE(clickIn(there));
  // Key entries belong to the peer and not to a window, so the new ones are counted from here.
  const std::size_t keys = inputLog(kLinux, "key").size();
  typeA(there);
  EXPECT_TRUE(spinUntil([&] { return inputLog(kLinux, "key").size() >= keys + 2; }));

  screen(moved)->controller().closeBy(kLinux);
  // One close over the session's whole life, across both windows.
  EXPECT_TRUE(settle([&] { return callsOf("session_close", sid) == 1; }));

  // A closed tab's session leaves the set; a third tab keeps the window open.
  ASSERT_EQ(connect(main, kWindows), id);
  // The kWindows tab was added before kMac is closed, so the giving window, and the reference to
  // it, outlives this close.
  const QUuid macSid = page(id, kMac)->session()->sessionId;
  const QString macConnection = macSid.toString(QUuid::WithoutBraces);
  app::desktop::widgets::setWaylandKeyboardPromptSuppressedForConnection(giving, macConnection);
  screen(id)->controller().closeBy(kMac);
  EXPECT_TRUE(settle([&] { return callsOf("session_close", macSid) == 1; }));
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(giving, macConnection));
}

TEST_F(RemoteWindow, ADroppedConnectionComesBackOnTheReconnectSchedule) {
  useFixture();
  // The retry delay runs on this clock, so the test can stop just short of it.
  clock = std::make_shared<app::models::FakeClock>();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  RemotePage* p = page(id, kMac);
  ASSERT_TRUE(live(p));
  const QUuid sid = p->session()->sessionId;

  ASSERT_EQ(standin_computer(kMac.toUtf8().constData(), R"({"act":"drop"})"), 1);
  // Waits until the page has noticed the drop and set its timer. Advancing the clock earlier would
  // move time before there was anything to wait for.
  ASSERT_TRUE(settle([&] { return clock->pending() > 0 && !clock->pendingDelays().empty(); }));
  EXPECT_EQ(callsOf("session_reconnect", sid), 0);
  // The first retry comes a second later.
  clock->advance(std::chrono::milliseconds(999));
  runner_test::drain();
  // At 999 ms there must be no retry yet; one more millisecond makes the full second and brings
  // exactly one.
  EXPECT_EQ(callsOf("session_reconnect", sid), 0);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(settle([&] { return callsOf("session_reconnect", sid) == 1; }));
  // Counted after the reconnect call, so frames from before the drop do not pass for new ones.
  const std::uint64_t before = frames(p);
  EXPECT_TRUE(spinUntil([&] { return frames(p) > before; })) << "frames again after the reconnect";
}

TEST_F(RemoteWindow, TheKeyboardFollowsTheWindowTheSelectedTabAndThePointer) {
  using app::desktop::widgets::AppLifecycleState;
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  ASSERT_EQ(connect(main, kLinux), id);
  RemotePage* mac = page(id, kMac);
  RemotePage* linux = page(id, kLinux);
  ASSERT_TRUE(live(mac));
  ASSERT_TRUE(live(linux));
  // kLinux was connected last, so its page is the one in front and the first to be tested.
  app::desktop::widgets::KeyboardGrab* grab = linux->keyboardGrab();
  activate(id);
  ASSERT_TRUE(spinUntil([&] { return window(id).stateGlobal().isFocused.value(); }));
  // Gives a grab that came too early the chance to happen, so the check that follows means
  // something.
  runner_test::drain();
  EXPECT_FALSE(grab->keyboardGrabbed) << "not before the pointer comes to the image";
  ASSERT_TRUE(clickIn(linux));
  EXPECT_EQ(QWidget::keyboardGrabber(), linux->keyFocusScope()) << "the program's own keys pass to the view";

  // Another window takes the activation: the page lets the keyboard go.
  activate(0);
  // Activating the main window takes the focus from the remote one, and the page learns of it
  // through this state.
  ASSERT_TRUE(spinUntil([&] { return !window(id).stateGlobal().isFocused; }));
  EXPECT_TRUE(grab->windowBlurred);
  EXPECT_FALSE(grab->keyboardGrabbed);
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
  // Back again, it waits for the pointer.
  activate(id);
  ASSERT_TRUE(spinUntil([&] { return window(id).stateGlobal().isFocused.value(); }));
  runner_test::drain();
  EXPECT_FALSE(grab->keyboardGrabbed);
  ASSERT_TRUE(clickIn(linux));

  // Another tab: the hidden one lets go, the shown one takes it from a click.
  screen(id)->controller().jumpToByKey(kMac);
  // The hidden page is watched through its own grab, because after the switch the program's
  // grabber says nothing about which page let go.
  EXPECT_TRUE(spinUntil([&] { return !grab->keyboardGrabbed; }));
  ASSERT_TRUE(clickIn(mac));
  EXPECT_EQ(QWidget::keyboardGrabber(), mac->keyFocusScope());

  // Only the latest full-screen change restores the keyboard; none while paused.
  app::desktop::widgets::KeyboardGrab* macGrab = mac->keyboardGrab();
  macGrab->lifecycleState = AppLifecycleState::paused;
  mac->onWindowEnterFullScreen();
  // While paused, a full-screen change leaves no token, so nothing is waiting to take the keyboard
  // after resuming.
  EXPECT_FALSE(macGrab->fullScreenFocusRecovery.pendingToken);
  macGrab->lifecycleState = AppLifecycleState::resumed;
  mac->onWindowLeaveFullScreen();
  const std::optional<int> first = macGrab->fullScreenFocusRecovery.pendingToken;
  mac->onWindowEnterFullScreen();
  // Both tokens must exist before they are read and compared below.
  ASSERT_TRUE(first && macGrab->fullScreenFocusRecovery.pendingToken);
  EXPECT_GT(*macGrab->fullScreenFocusRecovery.pendingToken, *first);
  // An outdated token is refused and leaves the newer one pending, so an earlier full-screen
  // change cannot restore the keyboard in place of the latest.
  EXPECT_FALSE(macGrab->fullScreenFocusRecovery.consume(*first));
  EXPECT_TRUE(spinUntil([&] { return !macGrab->fullScreenFocusRecovery.pendingToken; }))
      << "taken after the frame";
  EXPECT_TRUE(macGrab->keyboardGrabbed);

  // A page whose session is handed away never takes the keyboard again.
  mac->releaseMacOSInputForTabTransfer();
  EXPECT_FALSE(macGrab->keyboardGrabbed);
  // A window focus and a click into the image are tried one after the other; after the handover
  // neither may bring the grab back.
  mac->onWindowFocus();
  QTest::mouseClick(mac->view(), Qt::LeftButton, {}, QPoint(40, 40));
  runner_test::drain();
  EXPECT_FALSE(macGrab->keyboardGrabbed);
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST_F(RemoteWindow, ThePointerOverTheSessionArmsEdgeScrollingAndPassesSystemKeys) {
  using app::models::EdgeScrollState;
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  RemotePage* p = page(id, kMac);
  ASSERT_TRUE(live(p));
  activate(id);
  auto* picture = dynamic_cast<app::models::SessionPicture*>(&p->session()->picture());
  // The last word on the system's keys: stopped (true) or passed to the peer (false).
  auto systemKeysStopped = [] {
    // Stays empty until the first such call. An empty value equals neither true nor false, so the
    // waits below need a real call and cannot pass on a silent log.
    std::optional<bool> last;
    for (const auto& call : app_test::callLog())
      if (call["op"] == "host_stop_system_key_propagate") last = call["args"]["stopped"].get<bool>();
    return last;
  };
  EXPECT_EQ(picture->canvas().edgeScrollState, EdgeScrollState::inactive);
  QTest::mouseMove(p->view(), QPoint(40, 40));
  EXPECT_TRUE(spinUntil([&] { return picture->canvas().edgeScrollState == EdgeScrollState::armed; }));
  EXPECT_TRUE(spinUntil([&] { return systemKeysStopped() == false; }));
  // This point is given in the window's coordinates and lies outside the session view, so the
  // pointer leaves the image.
  QTest::mouseMove(p->window(), QPoint(5, 5));
  EXPECT_TRUE(spinUntil([&] { return picture->canvas().edgeScrollState == EdgeScrollState::inactive; }));
  EXPECT_TRUE(spinUntil([&] { return systemKeysStopped() == true; }));
}

TEST_F(RemoteWindow, TheClipboardBannerShowsAtTheFootOfTheSession) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  RemotePage* p = page(id, kMac);
  ASSERT_TRUE(live(p));
  activate(id);
  app::desktop::widgets::GlimmersteadClipboardStatus* banner = p->clipboardBanner();
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->isVisible());
  app::models::FFI& ffi = *p->session();
  auto clipboardEvent = [&](const char* state, const char* percent) {
    const QJsonObject event{{"name", "glimmerstead_file_clipboard"}, {"state", state}, {"percent", percent}};
    // Goes in through the model's dispatch with the session's id and peer, and is finished before
    // the banner is looked at.
    ASSERT_TRUE(runner_test::finished(ffi.ffiModel->dispatch(event, ffi.sessionId, kMac)));
  };
  clipboardEvent("receiving", "40");
  ASSERT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->percentText(), "40%");
  const QRect box = banner->geometry();
  // At most 580 wide, with 16 pixels free on each side in a narrow page: a page 500 wide gives
  // 468.
  EXPECT_EQ(box.width(), std::min(580, p->width() - 32));
  // QRect::bottom() is the last row inside the box, hence the extra 1. In a page 600 high it is
  // 583, which leaves rows 584 to 599, 16 pixels, free.
  EXPECT_EQ(box.bottom(), p->height() - 16 - 1);
  // Centres are whole pixels, so odd and even widths may differ by one.
  EXPECT_LE(std::abs(box.center().x() - p->rect().center().x()), 1);
  EXPECT_TRUE(banner->isAncestorOf(p->childAt(box.center()))) << "over the image, not under it";

  // Its button answers clicks: a failed copy is dismissed.
  clipboardEvent("failed", "-1");
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  // Dismissing empties the state in the model, so the banner is not merely hidden for the moment.
  EXPECT_EQ(ffi.ffiModel->fileClipboardState().value(), "");
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(RemoteWindow, RelativeMouseModeFromTheToolbarReachesTheComputerAndHidesTheToolbar) {
  useFixture();
  // The runner's mouse capture, served to this test's windows.
  runner::SystemCursor cursor;
  // The capture and the channel are locals that the handler below refers to, so they have to live
  // as long as the windows can call it.
  runner::RelativeMouse capture(*host, cursor);
  runner::HostChannel channel(*host, capture, [] {});
  host->serveChannel(runner::kHostChannel,
                     [&channel](const QString& method, const QVariant& arg, int caller) {
                       return channel.handle(method, arg, caller);
                     });
  // The windows go before the channel they call.
  struct WindowsFirst {
    // A reference to the fixture's own pointer, so the reset really destroys the host. Locals are
    // destroyed in reverse order, so this one, declared after the channel, ends the windows while
    // the channel can still answer them.
    std::unique_ptr<runner::WindowHost>& host;
    ~WindowsFirst() {
      host.reset();
      // Runs what the windows left queued while the channel is still there.
      runner_test::drain();
    }
  } windowsFirst{host};

  app::WindowContext& main = mainWindow();
  const int id = connect(main, kNewMac);
  RemotePage* p = page(id, kNewMac);
  ASSERT_TRUE(live(p));
  activate(id);
  ASSERT_TRUE(spinUntil([&] { return p->toolbar() && p->toolbar()->isVisible(); }));
  p->toolbar()->openMenu("keyboard");
  ASSERT_TRUE(spinUntil([&] { return p->toolbar()->openedMenu() != nullptr; }));
  QPushButton* relative = nullptr;
  // The entries are found by their text, as they all share one object name. Without a match the
  // pointer stays null and the check below stops the test.
  for (auto* b : p->toolbar()->openedMenu()->findChildren<QPushButton*>("menuEntry"))
    if (b->text() == "Relative mouse mode") relative = b;
  ASSERT_NE(relative, nullptr);
  QTest::mouseClick(relative, Qt::LeftButton);

  auto marker = [&](const char* on) {
    // The start and the end of the mode are logged among the mouse entries, with "1" and "0" in
    // the message.
    for (const auto& entry : inputLog(kNewMac, "mouse"))
      if (entry["msg"].value("relative_mouse_mode", "") == on) return true;
    return false;
  };
  EXPECT_TRUE(spinUntil([&] { return marker("1"); })) << "the mode's start reached the computer";
  EXPECT_TRUE(p->input()->relativeMouseMode.value());
  // The local capture is active, so the request went through the channel served above and not just
  // into the page's own flag.
  EXPECT_TRUE(capture.active());
  EXPECT_TRUE(spinUntil([&] { return p->toolbar() == nullptr; })) << "no toolbar while the pointer is locked";

  // Leaving the mode brings the toolbar back.
  ASSERT_TRUE(p->input()->setRelativeMouseMode(false));
  // The mode is left through the input model, since there is no toolbar to click while the pointer
  // is locked.
  EXPECT_TRUE(spinUntil([&] { return marker("0"); }));
  // The toolbar is asked for anew, because the page had none in the meantime and the earlier one
  // is gone.
  EXPECT_TRUE(spinUntil([&] { return p->toolbar() && p->toolbar()->isVisible(); }));
  EXPECT_FALSE(capture.active());
}

TEST_F(RemoteWindow, TheToolbarsShortcutsActFromTheFirstFrame) {
  useFixture();
  app::WindowContext& main = mainWindow();
  const int id = connect(main, kMac);
  RemotePage* p = page(id, kMac);
  ASSERT_TRUE(live(p));
  activate(id);
  app::models::FFI& ffi = *p->session();
  // The shortcut toggles, so the option must be off beforehand, or the same action would hide the
  // monitor.
  ASSERT_FALSE(main.bind().sessionGetToggleOptionSync(ffi.sessionId, "show-quality-monitor"));
  // The monitor is part of the page even while hidden, so it can be found before the shortcut
  // comes.
  auto* monitor = p->findChild<app::desktop::widgets::QualityMonitor*>();
  ASSERT_NE(monitor, nullptr);
  EXPECT_FALSE(monitor->isVisible());
  // As the core tells a pressed shortcut.
  const QJsonObject pressed{{"name", "shortcut_triggered"}, {"action", "toggle_quality_monitor"}};
  // No toolbar menu is opened in this test: the action has to work as soon as the first frame is
  // there.
  ASSERT_TRUE(runner_test::finished(ffi.ffiModel->dispatch(pressed, ffi.sessionId, kMac)));
  EXPECT_TRUE(spinUntil([&] { return monitor->isVisible(); }));
  // The new value is read back from the core, so the toggle was stored for the session and not
  // just shown.
  EXPECT_TRUE(main.bind().sessionGetToggleOptionSync(ffi.sessionId, "show-quality-monitor"));
}

}  // namespace
