// What each event of a connected session shows: the dialog under its tag with
// its buttons and keys; the reconnect box, the relay hint, the wait for the
// image, the Windows sessions and toasts with what their controls do.
#include <QLabel>

#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "kit/widgets/controls.h"

namespace dialog_test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class Notices : public ::testing::Test {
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
  static json box(const char* type, const char* title, const char* text, bool retry = false) {
    json e = {{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}};
    if (retry) e["hasRetry"] = "true";
    return e;
  }
  // The labels of a dialog's content, joined.
  static QString texts(QWidget* dialog) {
    QStringList out;
    for (auto* label : dialog->findChildren<QLabel*>())
      if (!label->text().isEmpty()) out << label->text();
    return out.join('|');
  }

  DialogWindow w;
  std::unique_ptr<DialogSession> s;
};

TEST_F(Notices, EachEventShowsItsDialogWithItsButtonsAndKeys) {
  enum Key { stays, closesBox, closesTab };
  const json sessions = json::array({{{"sid", "1"}, {"name", "Console"}}});
  const struct Row {
    json event;
    QString tag;  // the suffix after "<session id>-", or a full message-box tag
    QStringList buttons;
    Key escape;
  } rows[] = {
      {box("input-password", "Password Required", ""), "input-password", {"Cancel", "OK"}, closesTab},
      {box("re-input-password", "Connection Error", "Wrong Password"),
       "re-input-password",
       {"Cancel", "Retry"},
       closesTab},
      {box("input-2fa", "2FA", ""), "input-2fa", {"Cancel", "OK"}, closesTab},
      {box("terminal-admin-login", "Login", ""), "terminal-admin-login", {"Cancel", "OK"}, closesTab},
      {box("wait-remote-accept-nook", "Prompt", "Waiting"), "wait-remote-accept-nook", {"Cancel"}, closesTab},
      {box("on-uac", "Prompt", "UAC"), "on-uac", {"Wait", "Request Elevation"}, closesBox},
      {box("on-foreground-elevated", "Prompt", "Elevated"),
       "on-foreground-elevated",
       {"Wait", "Request Elevation"},
       closesBox},
      {box("wait-uac", "Wait", ""), "wait-uac", {"OK"}, stays},
      {box("elevation-error", "Elevation Error", "Failed"),
       "elevation-error",
       {"Cancel", "Retry"},
       closesBox},
      {box("elevation-error", "Elevation Error", "No permission"), "elevation-error", {"Cancel"}, closesBox},
      {box("relay-hint", "Connection Error", "Failed"),
       "relay-hint",
       {"Close", "Connect via relay", "Retry"},
       closesTab},
      {box("relay-hint2", "Connection Error", "Failed"),
       "relay-hint2",
       {"Close", "Retry", "Connect via relay"},
       closesTab},
      {box("error", "Connection Error", "Reset", true),
       "*error-Connection Error-Reset-",
       {"Reconnect (1s)", "OK"},
       stays},
      {box("info", "Note", "Hello"), "*info-Note-Hello-", {"Cancel", "OK"}, closesBox},
      {{{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.dump()}},
       "set_multiple_windows_session",
       {"Connect"},
       stays},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event.dump());
    const QString tag = row.tag.startsWith('*')
                            ? s->ffi->sessionId.toString(QUuid::WithoutBraces) + "-" + row.tag.mid(1)
                            : s->tag(row.tag);
    w.closer->closed = 0;
    s->event(row.event);
    ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().existing(tag); }))
        << s->manager().tags().join(", ").toStdString();
    QWidget* dialog = s->manager().dialogOf(tag);
    EXPECT_EQ(buttonTexts(dialog), row.buttons);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(w.closer->closed, row.escape == closesTab ? 1 : 0);
    EXPECT_EQ(s->manager().existing(tag), row.escape == stays);
    s->manager().dismissAll();
  }

  // Once the picture is there, the wait for it shows nothing; "restarting" has no box of its own.
  s->event(box("success", "Successful", "Connected, waiting for image..."));
  runner_test::drain();
  EXPECT_TRUE(s->manager().tags().isEmpty());
}

TEST_F(Notices, ReconnectCountsDownAndAManualReconnectReplacesTheTimedOne) {
  ASSERT_EQ(standin_computer("123456789", R"({"act":"drop"})"), 1);
  const QString tag =
      app::common::msgBoxTag(s->ffi->sessionId, "error", "Connection Error", "Connection reset by peer", "");
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().existing(tag); }));
  QWidget* dialog = s->manager().dialogOf(tag);
  EXPECT_EQ(buttonTexts(dialog), (QStringList{"Reconnect (1s)", "OK"}));
  click(dialog, "Reconnect (1s)");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  EXPECT_EQ(calls("session_reconnect")[0]["forceRelay"], false);
  // The computer lets the session in again; the timed reconnect does not come on top.
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().tags().isEmpty(); }));
  w.window.clock->advance(10s);
  runner_test::drain();
  EXPECT_EQ(calls("session_reconnect").size(), 1u);

  // Cancelling the spinner of a reconnect closes the tab. The computer stays away meanwhile.
  ASSERT_TRUE(standin_configure(R"({"answers":{"session_reconnect":{"value":null}}})"));
  ASSERT_EQ(standin_computer("123456789", R"({"act":"drop"})"), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().existing(tag); }));
  w.window.clock->advance(1s);
  ASSERT_EQ(s->loadingText(), "Connecting...");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 2; }));
  for (const QString& t : s->manager().tags())
    if (QPushButton* cancel = button(s->manager().dialogOf(t), "Cancel"))
      QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(w.closer->closed, 1);
}

TEST_F(Notices, RelayHintRetriesOrGoesThroughTheRelay) {
  s->event(box("relay-hint2", "Connection Error", "Failed 10054"));
  QWidget* hint = s->dialog("relay-hint2");
  ASSERT_NE(hint, nullptr);
  EXPECT_FALSE(texts(hint).contains("\n")) << "no tip after a reset connection";
  click(hint, "Connect via relay");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 1; }));
  EXPECT_EQ(calls("session_reconnect")[0]["forceRelay"], true);
  EXPECT_EQ(s->loadingText(), "Connecting...");
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->manager().tags().isEmpty(); }));

  s->event(box("relay-hint", "Connection Error", "Timed out"));
  hint = s->dialog("relay-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(texts(hint).contains("Timed out\n\n")) << "the tip follows an empty line";
  click(hint, "Retry");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_reconnect").size() == 2; }));
  EXPECT_EQ(calls("session_reconnect")[1]["forceRelay"], false);
}

TEST_F(Notices, WaitForTheImageAfterARendererSwitchAndCancelClosesTheTab) {
  // The next frame is held: no frame ends the wait while it is looked at.
  const int frames = s->picture->frames;
  s->picture->hold();
  ASSERT_TRUE(runner_test::spinUntil([&] { return s->picture->frames > frames; }));
  s->event({{"name", "use_texture_render"}, {"v", "N"}});
  QWidget* wait = s->dialog("waiting-for-image");
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(buttonTexts(wait), QStringList{"Cancel"});
  EXPECT_TRUE(texts(wait).contains("Connected, waiting for image..."));
  QTest::keyClick(wait, Qt::Key_Escape);
  EXPECT_EQ(w.closer->closed, 1);
  EXPECT_FALSE(s->manager().existing(s->tag("waiting-for-image")));
  s->picture->release();
}

TEST_F(Notices, WindowsSessionsSendTheChosenOne) {
  const json sessions =
      json::array({{{"sid", "1"}, {"name", "Console"}}, {{"sid", "7"}, {"name", "anna (RDP)"}}});
  s->event({{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.dump()}});
  QWidget* dialog = s->dialog("set_multiple_windows_session");
  ASSERT_NE(dialog, nullptr);
  auto* combo = dialog->findChild<app::common::ComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentText(), "Console");
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_TRUE(s->manager().existing(s->tag("set_multiple_windows_session"))) << "no Enter action";
  click(dialog, "Connect");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_send_selected_session_id").size() == 1; }));
  EXPECT_EQ(calls("session_send_selected_session_id")[0]["sid"], "1") << "the first when untouched";

  s->event({{"name", "set_multiple_windows_session"}, {"windows_sessions", sessions.dump()}});
  dialog = s->dialog("set_multiple_windows_session");
  combo = dialog->findChild<app::common::ComboBox*>();
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  click(dialog, "Connect");
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("session_send_selected_session_id").size() == 2; }));
  EXPECT_EQ(calls("session_send_selected_session_id")[1]["sid"], "7");

  // A list that does not read, or an empty one, shows nothing.
  for (const char* bad : {"not json", "[]", "{\"sid\":\"1\"}"}) {
    s->event({{"name", "set_multiple_windows_session"}, {"windows_sessions", bad}});
    EXPECT_TRUE(s->manager().tags().isEmpty()) << bad;
  }
}

TEST_F(Notices, CancelMsgBoxDismissesOnlyItsOwnTag) {
  s->event(box("on-uac", "Prompt", "UAC"));
  s->event(box("elevation-error", "Elevation Error", "Failed"));
  ASSERT_TRUE(s->manager().existing(s->tag("on-uac")));
  s->event({{"name", "cancel_msgbox"}, {"tag", "on-uac"}});
  EXPECT_FALSE(s->manager().existing(s->tag("on-uac")));
  EXPECT_TRUE(s->manager().existing(s->tag("elevation-error")));
}

TEST_F(Notices, ToastsLastTheirTimeOnTheWindowClock) {
  using app::desktop::widgets::SessionDialogs;
  SessionDialogs& d = *s->dialogs;
  s->event({{"name", "toast"}, {"text", "Copied"}});
  ASSERT_NE(d.toast(), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(d.toast())->text(), "Copied");
  EXPECT_EQ(d.toast()->property("toastType").toString(), "info");
  w.window.clock->advance(1999ms);
  runner_test::drain();
  ASSERT_NE(d.toast(), nullptr) << "2000 ms unless told";
  w.window.clock->advance(1ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return d.toast() == nullptr; }));

  // A new one replaces the one shown; an error is red.
  s->event({{"name", "toast"}, {"type", "info"}, {"text", "First"}, {"dur_msec", 5000}});
  QPointer<QWidget> first = d.toast();
  s->event({{"name", "toast"}, {"type", "custom-error"}, {"text", "Failed"}, {"dur_msec", 300}});
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  EXPECT_TRUE(d.toast()->styleSheet().contains("rgba(224,79,95,255)"));
  w.window.clock->advance(300ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return d.toast() == nullptr; }));

  // A click closes a text toast.
  s->event({{"name", "toast"}, {"text", "Click me"}});
  QTest::mouseClick(d.toast(), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return d.toast() == nullptr; }));

  // Without a text: the loading indicator, for its time.
  s->event({{"name", "toast"}, {"text", ""}, {"dur_msec", 800}});
  ASSERT_NE(d.toast(), nullptr);
  EXPECT_EQ(d.toast()->objectName(), "loadingToast");
  w.window.clock->advance(800ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return d.toast() == nullptr; }));
}

}  // namespace
}  // namespace dialog_test
