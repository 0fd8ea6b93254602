// The connection manager's window on the offscreen platform against the
// stand-in core's incoming connections: a connection accepted, chatted with
// both ways, its permissions, the click guard, the layout by width, and every
// way the window closes.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "features/connection_manager/view/connection_card.h"
#include "features/connection_manager/view/desktop_server_page.h"
#include "features/connection_manager/view/file_log_page.h"
#include "kit/display.h"
#include "kit/msgbox.h"
#include "kit/widgets/overlay.h"
#include "session/chat_page.h"
#include "session/cm_file_model.h"
#include "session/tabbar_widget.h"
#include "session/tests/cm/cm_support.h"

namespace cm_view_test {
namespace {

using cm_test::client;
using cm_test::json;
using session_test::calls;
using namespace std::chrono_literals;

// Each test drives a real page against a fake core. open() builds the context and then the page,
// click() presses a button through the click guard, and tabPage() and button() look widgets up
// afresh. Time moves through w->tick(), so waits and counters are exact. The ASSERT macros inside
// the helpers leave just the helper; the test body carries on after them.
class CmPage : public ::testing::Test {
 protected:
  void open(const json& fixture) {
    w = std::make_unique<cm_test::CmWindow>(fixture);
    // The option is emptied before the page is built, because a ConnectionPage reads it in its
    // constructor to decide whether to wrap its card and side page. Emptied, it leaves the click
    // guard and the blocks on, which is what the tests here start from.
    ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "")));
    page = new app::cm::DesktopServerPage(w->ctx);
    page->resize(300, 490);
    page->show();
    // Message boxes need a host widget to appear on, so the page takes that part for the dialogs
    // the tests press.
    w->ctx.dialogManager().setOverlayHost(page);
    runner_test::drain();
  }
  void TearDown() override {
    // The page goes before the window, since its widgets hold references into w->ctx. Deferred
    // deletes are flushed in between, so a widget retired with deleteLater() does not run its
    // destructor after the context is gone.
    delete page;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w.reset();
  }
  app::models::ServerModel& server() { return w->server(); }
  // Tabs are keyed by the connection id in decimal, so 7 is looked up as "7". The result is null
  // until the tab exists, which lets tests poll with it.
  app::cm::ConnectionPage* tabPage(int id) {
    return qobject_cast<app::cm::ConnectionPage*>(server().tabController.widget(QString::number(id)));
  }
  // Finds a button by its untranslated text. Look it up again after anything that changes the
  // model: the card then replaces its whole panel, and an older pointer would dangle once the
  // deferred delete has run.
  QPushButton* button(int id, const char* text) {
    auto* page = tabPage(id);
    if (!page || !page->card()->panel()) return nullptr;
    return qobject_cast<QPushButton*>(page->card()->panel()->button(text));
  }
  // A click through the guard: its wait of 120 ms on the window's clock.
  void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    // Earlier clicks of the same test are in the log too, so the wait below looks for one more
    // entry than there was before this click.
    const size_t asked = calls("cm_get_click_time").size();
    b->click();
    // The guard sleeps on the window's clock, so a spin without ticks would never end. The click
    // time is read after that sleep, which makes its log entry the sign that the wait is over.
    // With remote work allowed the guard makes no such call and this helper would fail; such tests
    // call click() on the button directly.
    ASSERT_TRUE(runner_test::spinUntil([&] {
      w->tick(10ms);
      return calls("cm_get_click_time").size() > asked;
    }));
    // The log entry comes before the guard has acted on the answer. Draining lets it run the
    // action or drop it, so callers can check either outcome at once.
    runner_test::drain();
  }

  std::unique_ptr<cm_test::CmWindow> w;
  // Has no parent, so TearDown() deletes it by hand.
  app::cm::DesktopServerPage* page = nullptr;
};

TEST_F(CmPage, ConnectAcceptChatAndDisconnect) {
  open({{"computers", json::array()}});
  EXPECT_TRUE(page->body()->waiting());
  standin_incoming(client(7, "700").dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(7) != nullptr; }));
  EXPECT_FALSE(page->body()->waiting());
  // This pointer may be kept through the whole test: a rebuild of the card replaces the board and
  // the panel but keeps the header, along with its count of seconds.
  app::cm::CmHeader* header = tabPage(7)->card()->header();
  EXPECT_EQ(header->statusText(), "Request access to your device...");
  EXPECT_FALSE(header->sidePageButton()->isVisibleTo(header)) << "no side page while waiting";
  // The header's one-second ticker runs during these five seconds too, but it skips the count
  // while the client is not authorized.
  w->tick(5s);
  EXPECT_EQ(header->elapsedSeconds(), 0) << "no time while waiting";

  click(button(7, "Accept"));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_login_res").size() == 1; }));
  EXPECT_EQ(calls("cm_login_res")[0], (json{{"connId", 7}, {"res", true}}));
  EXPECT_EQ(w->count("minimise"), 1) << "Accept minimises the window";
  ASSERT_NE(button(7, "Disconnect"), nullptr) << "the connected form";
  // The clicks above have moved the clock as well, so the count is read here instead of being
  // taken as 0. Three seconds then add exactly three ticks.
  const int before = header->elapsedSeconds();
  w->tick(3s);
  EXPECT_EQ(header->elapsedSeconds(), before + 3);
  EXPECT_TRUE(header->statusText().startsWith("Connected"));
  EXPECT_TRUE(header->statusText().endsWith(app::common::formatDurationToTime(before + 3)));

  // The technician writes: the side page opens with the message.
  standin_inject_global_event(
      "cm", json{{"name", "chat_server_mode"}, {"id", "7"}, {"text", "hello"}}.dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return w->count("resize:700") == 1; }));
  // The window counts the request for 700 but the page does not grow by itself here, so the test
  // gives it the width. At 700 the side page gets 400 and the card keeps 300.
  page->resize(700, 490);
  runner_test::drain();
  auto* chat = qobject_cast<app::desktop::widgets::ChatPage*>(tabPage(7)->sideContent());
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(runner_test::spinUntil([&] { return chat->shownTexts() == QStringList{"hello"}; }));
  chat->input()->setPlainText("hi there");
  chat->sendButton()->click();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_send_chat").size() == 1; }));
  EXPECT_EQ(calls("cm_send_chat")[0], (json{{"connId", 7}, {"msg", "hi there"}}));

  // A permission tile: the core is told, the tile turns.
  QToolButton* clipboard = tabPage(7)->card()->board()->tile("clipboard");
  ASSERT_NE(clipboard, nullptr);
  // The tile is on at this point, so the click asks for the opposite and the core is sent
  // `enabled` false.
  click(clipboard);
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_switch_permission").size() == 1; }));
  EXPECT_EQ(calls("cm_switch_permission")[0],
            (json{{"connId", 7}, {"name", "clipboard"}, {"enabled", false}}));
  // The tile is fetched again because the switch emits changed(), which makes the card build a new
  // board. The pointer from before the click belongs to the retired one.
  EXPECT_TRUE(tabPage(7)->card()->board()->tile("clipboard")->toolTip().endsWith(": OFF"));

  // Disconnect: the core removes it, the last tab goes, the window closes its connections.
  click(button(7, "Disconnect"));
  ASSERT_TRUE(runner_test::spinUntil([&] { return server().clients().empty(); }));
  EXPECT_TRUE(page->body()->waiting());
}

// The guard compares two times: when the button was clicked here and when the technician last
// clicked. The first half has them 50 ms apart and expects the click to be dropped; the second
// turns the guard off by option and expects the same button to work at once.
TEST_F(CmPage, ATechniciansClickIsDroppedUnlessRemoteWorkIsAllowed) {
  open({{"computers", json::array()}});
  json c = client(3, "300");
  // 2026-01-01 12:00 local: the window's fake clock.
  c["click_time"] = double(w->clock->now().toMSecsSinceEpoch() - 50);
  standin_incoming(c.dump().c_str());
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(3, "Accept") != nullptr; }));
  click(button(3, "Accept"));
  EXPECT_TRUE(calls("cm_login_res").empty()) << "within 120 ms of the technician's click";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "Y")));
  const size_t checked = calls("cm_check_click_time").size();
  // Pressed directly and not through click(): with the option at Y the guard runs the action
  // inside the clicked signal and never asks for a click time, which click() would wait for.
  button(3, "Accept")->click();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_login_res").size() == 1; }));
  EXPECT_EQ(calls("cm_check_click_time").size(), checked) << "no check when allowed";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "")));
}

TEST_F(CmPage, SidePageAndCardShareTheWidth) {
  open({{"computers", json::array()}, {"incoming", {client(1, "100", true), [] {
                                                      json f = client(2, "200", true);
                                                      f["is_file_transfer"] = true;
                                                      return f;
                                                    }()}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(1) && tabPage(2); }));
  // Side and card add up to the width in each row. 700 splits into 400 and 300; at 680 the card
  // gives up the missing 20 and gets 280; at 720 the side page takes the extra 20 and gets 420. At
  // 300 and 280 there is no side page and the card has it all.
  const struct {
    int width, side, card;
  } cases[] = {{700, 400, 300}, {680, 400, 280}, {720, 420, 300}, {300, 0, 300}, {280, 0, 280}};
  for (int id : {1, 2}) {
    // A tab's page on its own, at the width the tab frame would give it.
    app::cm::ConnectionPage own(w->ctx, server().clientById(id));
    own.show();
    app::cm::ConnectionPage* p = &own;
    for (const auto& c : cases) {
      p->resize(c.width, 400);
      runner_test::drain();
      // A hidden side page keeps its last geometry, so its width counts as 0 unless it is visible.
      EXPECT_EQ(p->sidePage()->isVisibleTo(p) ? p->sidePage()->width() : 0, c.side) << c.width;
      // While remote work is not allowed the card sits inside a block widget, and place() sizes
      // that block. The card's own width is therefore measured only when its parent is the page
      // itself.
      EXPECT_EQ(p->card()->parentWidget() == p ? p->card()->width() : p->card()->parentWidget()->width(),
                c.card)
          << c.width;
    }
  }
  EXPECT_NE(qobject_cast<app::desktop::widgets::ChatPage*>(tabPage(1)->sideContent()), nullptr);
  EXPECT_NE(qobject_cast<app::cm::FileTransferLogPage*>(tabPage(2)->sideContent()), nullptr)
      << "a file transfer's side page is its log";
  // A file transfer has no permissions to switch, so its card is built without a board.
  EXPECT_EQ(tabPage(2)->card()->board(), nullptr);
}

TEST_F(CmPage, UnreadTabSelectedOpensItsChatAndEveryCloseClosesAll) {
  open({{"computers", json::array()}, {"incoming", {client(1, "100", true), client(2, "200", true)}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return server().clients().size() == 2; }));
  // Set by hand in place of two chat messages, to see that selecting the tab clears the count and
  // opens the chat.
  server().clientById(1)->unreadCount = 2;
  server().tabController.jumpTo(0);
  // A zero tick is enough for work queued with no delay on the window's clock, such as the
  // header's first call of the tab's selection handler.
  w->tick(0ms);
  EXPECT_EQ(server().clientById(1)->unreadCount.value(), 0);
  ASSERT_TRUE(runner_test::spinUntil([&] { return w->count("resize:700") == 1; })) << "its chat opens";

  // The window's close button with two tabs asks first; the answer here is no.
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("enable-confirm-closing-tabs", "N")));
  // With the option at N the close runs to its end without a dialog to press, so it can be awaited
  // directly. ClosingSeveralTabsAsksFirstWhenConfirmationIsOn covers the unset option.
  ASSERT_TRUE(runner_test::finished(page->body()->tabs()->onWindowClose()));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_close_connection").size() == 2; }))
      << "closing the window closes every connection";
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("enable-confirm-closing-tabs", "")));
}

TEST_F(CmPage, TheTechniciansFileActsHappenHereAndShowInTheLog) {
  QTemporaryDir folder;
  json f = client(2, "200", true);
  f["is_file_transfer"] = true;
  open({{"computers", json::array()}, {"incoming", {f}}, {"cm", {{"files", folder.path().toStdString()}}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(2) != nullptr; }));
  w->tick(0ms);
  // Plays one act of the technician on connection 2. The result is 1 when the act was carried out
  // and -1 when it was refused.
  auto act = [](const json& a) { return standin_technician(2, a.dump().c_str()); };
  auto* log = qobject_cast<app::cm::FileTransferLogPage*>(tabPage(2)->sideContent());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(act({{"act", "file"}, {"op", "send"}, {"path", "a.txt"}, {"size", 3000}, {"id", 1}}), 1);
  // The progress form leaves this job unfinished, which is why its row is expected to be
  // inProgress while the plain send before it is done.
  EXPECT_EQ(act({{"act", "file"},
                 {"op", "send"},
                 {"path", "b.bin"},
                 {"size", 100},
                 {"form", "progress"},
                 {"id", 2}}),
            1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "create_dir"}, {"path", "new"}, {"id", 3}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "rename"}, {"path", "a.txt"}, {"new_name", "c.txt"}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "delete"}, {"path", "new"}, {"id", 4}}), 1);
  EXPECT_EQ(act({{"act", "file"}, {"op", "send"}, {"path", "../out.txt"}}), -1) << "outside the folder";
  // A reference to the model's own table, not a copy, so the wait below sees it grow. Seven acts
  // would not be five rows by chance: the two sends, the folder, the rename and the delete make
  // one row each, and the refused path adds none.
  const auto& rows = app::models::CmFileModel::of(w->ctx).currentJobTable();
  ASSERT_TRUE(runner_test::spinUntil([&] { return rows.size() == 5; }));
  EXPECT_EQ(QFileInfo(folder.filePath("c.txt")).size(), 3000) << "written for real, then renamed";
  EXPECT_FALSE(QFileInfo::exists(folder.filePath("new")));
  EXPECT_EQ(rows[0].state, app::models::JobState::done);
  EXPECT_EQ(rows[1].state, app::models::JobState::inProgress);
  // Rows follow the order of the acts, so index 3 is the rename, which was sent without an id.
  EXPECT_TRUE(rows[3].fileName.endsWith("a.txt -> c.txt"));
  EXPECT_EQ(rows[4].action, app::models::CmFileAction::remove);
  w->tick(0ms);
  ASSERT_TRUE(runner_test::spinUntil([&] { return log->rowCount() == 5; }));

  // The technician's pointer here: the core's mouse time is what the blocks check.
  EXPECT_EQ(standin_technician(2, json{{"act", "pointer"}, {"at_ms", 1234}}.dump().c_str()), 1);
  // The check has to finish before the time is read, since reading alone does not ask for a new
  // value.
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainCheckMouseTime()));
  EXPECT_EQ(runner_test::await(w->ctx.bind().mainGetMouseTime()), std::optional<double>(1234));
}

// The window's dialog with this button, pressed.
void pressIn(QWidget* dialog, const QString& text) {
  // A failure here returns from this helper alone; the calling test goes on and notices at its
  // next wait.
  ASSERT_NE(dialog, nullptr);
  // Compares the text as shown, unlike button(), which goes by the untranslated text kept in a
  // property.
  for (QPushButton* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) {
      b->click();
      // Leaves the loop at once, because the click may close the dialog and with it the other
      // buttons in the list.
      return;
    }
  FAIL() << "no button " << text.toStdString();
}

// One call from ringing to its end. The buttons follow the client's state: Accept and Dismiss
// while it rings, Audio input and Stop voice call during it, Disconnect alone of these afterwards.
// Each step waits for the new panel before pressing the next button.
TEST_F(CmPage, AVoiceCallIsAnsweredItsInputChosenAndEnded) {
  open({{"computers", json::array()},
        {"incoming", {client(4, "400", true)}},
        {"cm", {{"sound_inputs", {"Desk Mic", "Headset"}}, {"loopback", true}}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(4, "Disconnect") != nullptr; }));
  w->tick(0ms);
  // The window may have been raised already when the connection arrived, so the call is measured
  // against this count.
  const int raised = w->count("onTop");
  json ringing = client(4, "400", true);
  // Sent again under the same id 4, so the existing connection starts ringing and no second tab is
  // needed.
  ringing["incoming_voice_call"] = true;
  ASSERT_EQ(standin_incoming(ringing.dump().c_str()), 1);
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(4, "Dismiss") != nullptr; }));
  w->tick(0ms);
  EXPECT_EQ(w->count("onTop"), raised + 1) << "a call brings the window to the front";

  // The client is already authorized, so this Accept is the one that answers the call and not the
  // one that lets a peer in.
  click(button(4, "Accept"));
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_handle_incoming_voice_call").size() == 1; }));
  EXPECT_EQ(calls("cm_handle_incoming_voice_call")[0], (json{{"id", 4}, {"accept", true}}));
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(4, "Stop voice call") != nullptr; }))
      << "the core's answer puts the card in the call";
  EXPECT_EQ(button(4, "Dismiss"), nullptr);

  // "Audio input" acts on the press: the inputs, the stored one marked.
  click(button(4, "Audio input"));
  QMenu* menu = nullptr;
  ASSERT_TRUE(runner_test::spinUntil([&] {
    // The menu is a child of the card, not of the panel, and appears after the guard and the
    // device query have finished; hence the search by name on the card.
    menu = tabPage(4)->card()->findChild<QMenu*>("cmAudioMenu");
    return menu != nullptr;
  }));
  QStringList items, checked;
  for (QAction* a : menu->actions()) {
    items << a->text();
    if (a->isChecked()) checked << a->text();
  }
  EXPECT_EQ(items, (QStringList{"System Sound", "Desk Mic", "Headset"}));
  EXPECT_EQ(checked, QStringList{"System Sound"}) << "nothing stored: the default";
  // Index 2 is "Headset", after the default and "Desk Mic".
  menu->actions().at(2)->trigger();
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("set_voice_call_input_device").size() == 1; }));
  EXPECT_EQ(runner_test::await(w->ctx.bind().getVoiceCallInputDevice(true)),
            std::optional<QString>("Headset"));
  // trigger() does not close the menu, so its delete-on-close never happens. Left alive, it would
  // be found by the check below that no menu was opened.
  delete menu;

  // No input at all: the notice instead of a menu.
  ASSERT_TRUE(standin_configure(json{{"answers",
                                      {{"main_audio_support_loopback", {{"value", false}}},
                                       {"main_get_sound_inputs", {{"value", json::array()}}}}}}
                                    .dump()
                                    .c_str()));
  click(button(4, "Audio input"));
  // Dialogs are found by a tag made from their contents, so these arguments must match those the
  // panel passes to msgBox().
  const QString notice = app::common::msgBoxTag(w->global().sessionId, "custom-nocancel-info", "Prompt",
                                                "no_audio_input_device_tip", "");
  ASSERT_TRUE(runner_test::spinUntil([&] { return w->ctx.dialogManager().existing(notice); }));
  EXPECT_EQ(tabPage(4)->card()->findChild<QMenu*>("cmAudioMenu"), nullptr);
  w->ctx.dialogManager().dismissAll();

  click(button(4, "Stop voice call"));
  ASSERT_TRUE(runner_test::spinUntil([&] { return button(4, "Audio input") == nullptr; }));
  EXPECT_EQ(calls("cm_close_voice_call")[0], (json{{"id", 4}}));
  EXPECT_NE(button(4, "Disconnect"), nullptr);
}

// The two answers run in this order on the same two tabs: Cancel must leave both connections open
// for OK to close them.
TEST_F(CmPage, ClosingSeveralTabsAsksFirstWhenConfirmationIsOn) {
  open({{"computers", json::array()}, {"incoming", {client(1, "100", true), client(2, "200", true)}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return server().clients().size() == 2; }));
  app::common::OverlayDialogManager& dialogs = w->ctx.dialogManager();
  for (const char* press : {"Cancel", "OK"}) {
    SCOPED_TRACE(press);
    // Started but not awaited, because it cannot finish until the dialog is answered below. The
    // task is kept in a variable so that it lives until then.
    auto closing = page->body()->tabs()->onWindowClose();
    ASSERT_TRUE(runner_test::spinUntil([&] { return dialogs.tags().size() == 1; }));
    QWidget* dialog = dialogs.dialogOf(dialogs.tags().first());
    ASSERT_NE(dialog->findChild<QLabel*>(), nullptr);
    pressIn(dialog, press);
    ASSERT_TRUE(runner_test::spinUntil([&] { return dialogs.tags().isEmpty(); }));
    if (QString(press) == "Cancel") {
      // Gives a wrongly started close the time to reach the log before the log is checked for
      // being empty.
      runner_test::drain();
      EXPECT_TRUE(calls("cm_close_connection").empty()) << "answered no: nothing closes";
    }
  }
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("cm_close_connection").size() == 2; }));
}

TEST_F(CmPage, ATechniciansPointerBlocksTheCardAndSideAgainOnComingBack) {
  open({{"computers", json::array()}, {"incoming", {client(5, "500", true)}}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabPage(5) != nullptr; }));
  app::cm::ConnectionPage* p = tabPage(5);
  // Reports a pointer move stamped with the window's own clock, so its age is 0 until the next
  // tick.
  auto pointerNow = [&] {
    const qint64 now = w->clock->now().toMSecsSinceEpoch();
    ASSERT_EQ(standin_technician(5, json{{"act", "pointer"}, {"at_ms", now}}.dump().c_str()), 1);
  };
  // Both blocks end up `blocked` after the app came back to the foreground.
  auto comeBack = [&](bool blocked) {
    page->body()->didChangeAppLifecycleState(Qt::ApplicationActive);
    return runner_test::spinUntil([&] {
      w->tick(10ms);
      return p->panelBlocked() == blocked && p->sideBlocked() == blocked;
    });
  };
  // The pointer entering the card while the technician moves it blocks it.
  pointerNow();
  QWidget* block = p->card()->parentWidget();
  ASSERT_NE(block, p) << "wrapped while remote work is not allowed";
  // The offscreen platform has no mouse to move, so the enter and leave events are sent by hand to
  // the block that wraps the card.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(block, &enter);
  ASSERT_TRUE(runner_test::spinUntil([&] {
    w->tick(10ms);
    return p->panelBlocked();
  }));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(block, &leave);
  EXPECT_FALSE(p->panelBlocked()) << "leaving clears it";

  // Going to the background asks nothing; coming back asks for both.
  const size_t asked = calls("main_check_mouse_time").size();
  page->body()->didChangeAppLifecycleState(Qt::ApplicationInactive);
  runner_test::drain();
  EXPECT_EQ(calls("main_check_mouse_time").size(), asked);
  // The last pointer report is now at least a second old, which is long enough to no longer count
  // as moving.
  w->tick(1s);
  EXPECT_TRUE(comeBack(false)) << "the technician's pointer long still";
  pointerNow();
  EXPECT_TRUE(comeBack(true)) << "the technician's pointer just moved";

  // Allowed: nothing wrapped and nothing asked.
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "Y")));
  // A new page is needed because wrapping is decided once, in the constructor; the tab's page was
  // built before the option changed and stays wrapped.
  app::cm::ConnectionPage own(w->ctx, server().clientById(5));
  EXPECT_EQ(own.card()->parentWidget(), &own);
  const size_t before = calls("main_check_mouse_time").size();
  page->body()->didChangeAppLifecycleState(Qt::ApplicationActive);
  runner_test::drain();
  EXPECT_EQ(calls("main_check_mouse_time").size(), before);
  ASSERT_TRUE(runner_test::finished(w->ctx.bind().mainSetLocalOption("allow-remote-cm-modification", "")));
}

}  // namespace
}  // namespace cm_view_test
