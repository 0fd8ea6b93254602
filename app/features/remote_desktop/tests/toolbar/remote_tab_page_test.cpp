// The remote-desktop window's tabs: their headers with the connection badge,
// their right-click menu by peer and session, and the window's close button,
// over sessions to simulated computers.
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/dialog_support.h"
#include "features/remote_desktop/view/remote_tab_page.h"
#include "features/remote_desktop/view/session_dialogs.h"
#include "features/remote_desktop/view/session_tab_page.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "testing/bridge_support.h"

namespace dialog_test {
namespace {

using app::desktop::ConnectionTabPage;
using app::desktop::TabInfo;
using app::models::FFI;
using json = nlohmann::json;

// Both ids are in the fixture and also serve as tab key and label, so the helpers below find a
// tab, its header and its page by the same string.
const QString kMac = QStringLiteral("123456789");
const QString kLinux = QStringLiteral("987654321");

// A tab's page holding a session that the test owns.
class SessionPage : public QWidget, public app::desktop::widgets::SessionTabPage {
 public:
  // Makes this page's dialogs the session's UI. The manager's address is taken before the dialogs
  // are moved into the ffi, which owns them from then on, so m_dialogs is valid only while the ffi
  // keeps this UI. s.ui is cleared because the session's UI is now this one.
  SessionPage(Session& s, app::WindowContext& ctx) : m_session(s) {
    auto dialogs = std::make_unique<app::desktop::widgets::SessionDialogs>(*s.ffi, this);
    m_dialogs = &dialogs->manager();
    s.ffi->setUi(std::move(dialogs));
    s.ui = nullptr;
    m_toolbar = std::make_unique<app::models::ToolbarState>(ctx);
  }
  // Returns null until started is set, which is how a test shows the window a tab whose session is
  // not connected yet.
  FFI* session() const override { return started ? m_session.ffi.get() : nullptr; }
  app::models::ToolbarState* toolbarState() const override { return m_toolbar.get(); }
  app::common::OverlayDialogManager* sessionDialogs() const override { return m_dialogs; }
  bool started = false;

 private:
  // Owned by the fixture, which must keep it alive longer than this page.
  Session& m_session;
  app::common::OverlayDialogManager* m_dialogs;
  std::unique_ptr<app::models::ToolbarState> m_toolbar;
};

class RemoteTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    const std::string files = dir.path().toStdString();
    const json fixture = {{"computers",
                           {{{"id", kMac.toStdString()},
                             {"platform", "Mac OS"},
                             {"hostname", "studio-mac"},
                             {"username", "anna"},
                             {"files", files}},
                            {{"id", kLinux.toStdString()},
                             {"platform", "Linux"},
                             {"hostname", "build-box"},
                             {"username", "ops"},
                             {"files", files}}}},
                          // Enough for the note to be offered; a cancelled note sends nothing.
                          {"audit_server", "http://127.0.0.1:9"}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    // The frame becomes the host of the window's dialogs and the parent of the tab page, so it has
    // to exist first, and destroying it also destroys the page.
    frame = std::make_unique<QWidget>();
    frame->resize(1000, 640);
    ctx().theme().attach(frame.get());
    ctx().dialogManager().setOverlayHost(frame.get());
    page = new ConnectionTabPage(ctx(), QJsonObject{{"windowId", 3}}, frame.get());
    // Menus open inside the window by default; one test turns this off to check the real popup.
    page->inlineMenus = true;
    page->resize(frame->size());
    frame->show();
    QApplication::setActiveWindow(frame.get());
  }
  // The frame goes first, because the tab pages in it refer to the sessions. Sessions that a test
  // has closed itself are skipped, and the others are closed and waited for before they are
  // destroyed.
  void TearDown() override {
    frame.reset();
    for (auto& s : sessions) {
      if (!s->ffi->closed) {
        EXPECT_TRUE(runner_test::finished(s->ffi->close()));
      }
    }
    sessions.clear();
    standin_reset();
  }

  app::WindowContext& ctx() { return window.ctx; }
  app::desktop::DesktopTabController& tabs() { return page->controller(); }
  // Adds the tab of a session to `peer`, connected unless told otherwise.
  Session& open(const QString& peer, bool connect = true) {
    // Each session is allocated on its own, so the reference returned here stays valid when a
    // later open() makes the vector grow.
    sessions.push_back(std::make_unique<Session>(window, peer));
    Session& s = *sessions.back();
    auto* p = new SessionPage(s, ctx());
    auto tab = std::make_shared<TabInfo>();
    tab->key = tab->label = peer;
    tab->selectedIcon = QStringLiteral("desktop_windows");
    tab->unselectedIcon = QStringLiteral("desktop_windows");
    tab->page = p;
    tabs().add(tab);
    // The tab is added and started is set before the session starts, so the page already reports
    // its session when the first events arrive. Tests that pass false repeat these two steps in
    // the same order.
    if (connect) {
      p->started = true;
      s.start();
    }
    return s;
  }
  // Gives null for an unknown key and for a tab whose page is not a SessionPage, such as the bare
  // tabs some tests add.
  SessionPage* pageOf(const QString& peer) { return dynamic_cast<SessionPage*>(tabs().widget(peer)); }
  // All headers share one object name, so the right one is found by the "key" property of its
  // parent. The result is null when no such tab exists.
  QWidget* header(const QString& peer) {
    for (auto* h : page->findChildren<QWidget*>("remoteTabHeader"))
      if (h->parentWidget() && h->parentWidget()->property("key") == peer) return h;
    return nullptr;
  }
  QLabel* badge(const QString& peer) {
    QWidget* h = header(peer);
    return h ? h->findChild<QLabel*>("connectionBadge") : nullptr;
  }
  // Builds the entries without opening a menu. An entry that is not a button is written as "--",
  // so the expected lists also fix where the separator stands.
  QStringList menuOf(const QString& peer) {
    QStringList labels;
    for (const auto& e : page->tabMenuEntries(peer, [] {})) {
      if (auto* b = dynamic_cast<app::common::MenuEntryButton*>(e.get()))
        labels << b->text;
      else
        labels << "--";
    }
    return labels;
  }
  // Presses the menu entry `label` of the menu opened last.
  void pick(const QString& label) {
    ASSERT_NE(page->openedMenu(), nullptr);
    click(page->openedMenu(), label);
  }
  void rightClick(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mousePress(w, Qt::RightButton, {}, QPoint(4, w->height() / 2));
    QTest::mouseRelease(w, Qt::RightButton, {}, QPoint(4, w->height() / 2));
  }
  // Returns the actions the simulated computer received, not what the window meant to send. The
  // text must be given back with standin_free_text, which is done once the parsed copy exists.
  static QStringList actions(const QString& peer) {
    char* text = standin_input_log(peer.toUtf8().constData());
    const json log = json::parse(text);
    standin_free_text(text);
    QStringList out;
    for (const auto& entry : log)
      if (entry.value("kind", "") == "action") out << QString::fromStdString(entry.value("action", ""));
    return out;
  }

  // Members are destroyed in reverse order, so the home and the directory outlast the window and
  // its sessions.
  FreshHome home;
  QTemporaryDir dir;
  SessionWindow window;
  std::unique_ptr<QWidget> frame;
  ConnectionTabPage* page = nullptr;
  std::vector<std::unique_ptr<Session>> sessions;
};

// Changes a copy and sets it as a whole, so the model's other permissions stay as they were.
void deny(app::models::FfiModel& model, const QString& permission) {
  auto granted = model.permissions();
  granted[permission] = false;
  model.setPermissions(granted);
}

TEST_F(RemoteTabs, TheMenuFollowsThePeerThePermissionsAndTheTabs) {
  Session& mac = open(kMac);
  const QStringList tail{"--", "Copy Fingerprint", "Close"};
  struct Case {
    const char* name;
    std::function<void(app::models::FfiModel&)> arrange;
    QStringList entries;
  };
  // Each case lists the whole menu, so an extra entry fails as well as a missing one. With a
  // single tab open, none of them offers a move to a new window.
  const Case cases[] = {
      {"a Mac peer", {}, QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock"} + tail},
      {"restart not granted", [](auto& m) { deny(m, "restart"); },
       QStringList{"Hide Toolbar", "Insert Lock"} + tail},
      {"a Windows peer without the secure attention sequence",
       [](auto& m) { m.peerInfo->platform = "Windows"; },
       QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock"} + tail},
      {"a Windows peer with it",
       [](auto& m) {
         // On Windows the platform alone is not enough: the case before this one leaves sasEnabled
         // off and gets no Ctrl + Alt + Del entry. The Linux case gets the entry with the flag
         // off.
         m.peerInfo->platform = "Windows";
         m.peerInfo->sasEnabled = true;
       },
       QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del"} + tail},
      {"a Linux peer", [](auto& m) { m.peerInfo->platform = "Linux"; },
       QStringList{"Hide Toolbar", "Restart remote device", "Insert Lock", "Insert Ctrl + Alt + Del"} + tail},
      {"an Android peer", [](auto& m) { m.peerInfo->platform = "Android"; },
       QStringList{"Hide Toolbar", "Insert Lock"} + tail},
      {"view only",
       [](auto& m) {
         // Linux is chosen because it otherwise offers both key entries, so the case shows that
         // view only removes the two of them and leaves the restart.
         m.peerInfo->platform = "Linux";
         m.setViewOnly(kMac, true);
       },
       QStringList{"Hide Toolbar", "Restart remote device"} + tail},
      {"keyboard not granted", [](auto& m) { deny(m, "keyboard"); },
       QStringList{"Hide Toolbar", "Restart remote device"} + tail},
  };
  app::models::FfiModel& model = *mac.ffi->ffiModel;
  // Kept so that each case starts from the permissions first granted; otherwise a denied
  // permission would carry over into the cases after it.
  const auto permissions = model.permissions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model.peerInfo->platform = "Mac OS";
    model.peerInfo->sasEnabled = false;
    model.setViewOnly(kMac, false);
    model.setPermissions(permissions);
    // The first case has an empty function, and calling that would throw.
    if (c.arrange) c.arrange(model);
    EXPECT_EQ(menuOf(kMac), c.entries);
  }
  // The last case leaves the keyboard denied. Without this, "Insert Lock" would be missing from
  // the final expectation.
  model.peerInfo->platform = "Mac OS";
  model.setPermissions(permissions);

  // A hidden toolbar is offered back; a second tab can move to a window of its own.
  pageOf(kMac)->toolbarState()->hide = true;
  open(kLinux);
  EXPECT_EQ(
      menuOf(kMac),
      QStringList({"Show Toolbar", "Move tab to new window", "Restart remote device", "Insert Lock"}) + tail);
}

TEST_F(RemoteTabs, ARightClickOpensTheMenuOnceConnectedAndItsEntriesAct) {
  Session& mac = open(kMac, false);
  // started is still false, so the page reports no session and the click must do nothing.
  rightClick(header(kMac));
  EXPECT_EQ(page->openedMenu(), nullptr) << "no menu before the session knows its peer";

  pageOf(kMac)->started = true;
  mac.start();
  // In a popup of its own, as the window shows it.
  page->inlineMenus = false;
  rightClick(header(kMac));
  ASSERT_NE(page->openedMenu(), nullptr);
  EXPECT_TRUE(page->openedMenu()->windowFlags().testFlag(Qt::Popup));
  pick("Insert Lock");
  ASSERT_TRUE(runner_test::spinUntil([&] { return actions(kMac).contains("lock_screen"); }));
  // The menu may be gone or just hidden; either counts as closed.
  EXPECT_FALSE(page->openedMenu() && page->openedMenu()->isVisible()) << "the entry closes the menu";

  page->inlineMenus = true;
  rightClick(header(kMac));
  pick("Hide Toolbar");
  EXPECT_TRUE(pageOf(kMac)->toolbarState()->hide);
  // The toolbar's own flag changes at once, while the stored option is reached through the core,
  // so the test has to wait for it.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return ctx().bind().sessionGetToggleOptionSync(mac.ffi->sessionId, "hide-toolbar"); }));

  // With the note turned off, "Close" cannot be held up by the note's dialog.
  ASSERT_TRUE(runner_test::finished(ctx().bind().mainSetLocalOption("allow-ask-for-note", "N")));
  open(kLinux);
  ASSERT_EQ(tabs().length(), 2);
  rightClick(header(kLinux));
  pick("Close");
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabs().length() == 1; }));
  EXPECT_EQ(tabs().keys(), QStringList{kMac});
  // Closing from inside a session closes its tab of this window.
  app::common::closeConnection(ctx(), kMac);
  EXPECT_EQ(tabs().length(), 0);
}

TEST_F(RemoteTabs, TheBadgeShowsHowTheConnectionRunsAndTheWholeFingerprint) {
  Session& mac = open(kMac, false);
  ASSERT_NE(badge(kMac), nullptr);
  EXPECT_FALSE(badge(kMac)->isVisibleTo(header(kMac))) << "no badge before the connection is known";
  pageOf(kMac)->started = true;
  mac.start();
  ASSERT_TRUE(runner_test::spinUntil([&] { return badge(kMac)->isVisibleTo(header(kMac)); }));
  EXPECT_EQ(badge(kMac)->property("asset"), "assets/secure.svg");
  // Nine groups of four, nine spaces and a last pair make 36 + 9 + 2 = 47 characters. The first
  // line takes 39, which is eight groups with seven spaces, so the second holds the remaining
  // eight, beginning with a space. Joining the lines without a separator must give back the
  // original.
  const QString fingerprint = QStringLiteral("a1b2 c3d4 e5f6 0718 293a 4b5c 6d7e 8f90 1234 56");
  ASSERT_EQ(fingerprint.size(), 47);
  mac.event({{"name", "fingerprint"}, {"fingerprint", fingerprint.toStdString()}});
  const QString tip = badge(kMac)->toolTip();
  EXPECT_TRUE(tip.startsWith("Direct and encrypted connection\nFingerprint:\n")) << tip.toStdString();
  const QStringList lines = tip.section("Fingerprint:\n", 1).split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].size(), 39);
  EXPECT_EQ(lines.join(QString()), fingerprint) << "no character lost at the break";

  struct Case {
    QString fingerprint;
    QString shown;
  };
  // The limit for one line is 40 characters, but a longer text breaks after 39: 40 stay whole,
  // while 41 become 39 and 2.
  const Case cases[] = {
      {"", "N/A"},
      {QString(40, 'f'), QString(40, 'f')},
      {QString(39, 'a') + "bc", QString(39, 'a') + "\nbc"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::desktop::fingerprintText(c.fingerprint), c.shown);

  // A tab of a peer the window did not know yet gets its connection type with the tab.
  auto other = std::make_shared<TabInfo>();
  // Only a key and a label, with no page or session, so the connection type found below can only
  // come from adding the tab.
  other->key = other->label = QStringLiteral("555000111");
  tabs().add(other);
  app::models::ConnectionType* type = app::models::ConnectionTypeState::find(ctx().container(), "555000111");
  ASSERT_NE(type, nullptr);
  type->setSecure(false);
  type->setDirect(true);
  type->setStreamType(QString());
  ASSERT_NE(badge("555000111"), nullptr);
  EXPECT_TRUE(badge("555000111")->isVisibleTo(header("555000111")));
  EXPECT_EQ(badge("555000111")->property("asset"), "assets/insecure.svg");
  // Closing the tab must also remove the peer's connection type, or the entry would outlive its
  // tab.
  tabs().closeBy(QStringLiteral("555000111"));
  EXPECT_EQ(app::models::ConnectionTypeState::find(ctx().container(), "555000111"), nullptr);

  // A relayed connection is told apart.
  mac.event(
      {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "Relay"}});
  // Encryption and route both choose the icon: encrypted and direct gave secure.svg, and the same
  // connection through a relay gives this one. The "Relay" stream type appears as TCP in the
  // tooltip.
  EXPECT_EQ(badge(kMac)->property("asset"), "assets/secure_relay.svg");
  EXPECT_TRUE(badge(kMac)->toolTip().startsWith("Relayed and encrypted connection (TCP)\n"));
}

TEST_F(RemoteTabs, TheCloseButtonAsksAsTheTabsAndTheOptionSay) {
  // The shared count of open tabs. It is read at 1, 3 and 0 below to show that it follows tabs
  // being added and closed.
  auto* count = app::models::RemoteCountState::find(ctx().container());
  ASSERT_NE(count, nullptr);
  Session& mac = open(kMac);
  EXPECT_EQ(count->value(), 1);

  // One tab: the note at the end of the connection may keep the window open.
  ASSERT_TRUE(runner_test::finished(ctx().bind().mainSetLocalOption("allow-ask-for-note", "Y")));
  ASSERT_TRUE(runner_test::finished(ctx().bind().sessionSetAuditGuid(mac.ffi->sessionId, "rec-1")));
  auto answer = std::make_shared<std::optional<bool>>();
  // The handler waits for the dialog's answer, so it runs alongside the test, which clicks the
  // dialog and then waits for answer to be filled. False means that the window stays open.
  auto closing = runner_test::collectInto(page->handleWindowCloseButton(), answer);
  app::common::OverlayDialogManager& noteDialogs = *pageOf(kMac)->sessionDialogs();
  ASSERT_TRUE(runner_test::spinUntil([&] { return noteDialogs.tags().size() == 1; }));
  click(noteDialogs.dialogOf(noteDialogs.tags().first()), "Cancel");
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  EXPECT_FALSE(**answer);
  EXPECT_EQ(tabs().length(), 1);
  EXPECT_TRUE(ctx().dialogManager().tags().isEmpty()) << "one tab: no closing confirmation";

  // Three tabs: the closing confirmation, unless turned off.
  ASSERT_TRUE(runner_test::finished(ctx().bind().mainSetLocalOption("allow-ask-for-note", "N")));
  open(kLinux);
  auto third = std::make_shared<TabInfo>();
  third->key = third->label = QStringLiteral("555000111");
  tabs().add(third);
  EXPECT_EQ(count->value(), 3);
  struct Case {
    const char* name;
    const char* press;  // none: no dialog
    bool untick;
    bool closes;
    const char* stored;
  };
  // The order matters: the first answer keeps all three tabs, which the second case needs. The
  // second closes them and stores "N", and the last part of the test relies on that value.
  const Case cases[] = {
      {"asked, answered no", "Cancel", false, false, ""},
      {"asked, answered yes and not to ask again", "OK", true, true, "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous result, which would otherwise end the wait below at once.
    answer->reset();
    auto asking = runner_test::collectInto(page->handleWindowCloseButton(), answer);
    app::common::OverlayDialogManager& windowDialogs = ctx().dialogManager();
    ASSERT_TRUE(runner_test::spinUntil([&] { return windowDialogs.tags().size() == 1; }));
    QWidget* confirm = windowDialogs.dialogOf(windowDialogs.tags().first());
    if (c.untick)
      QTest::mouseClick(confirm->findChild<QCheckBox*>("confirmClosingTabs"), Qt::LeftButton, {},
                        QPoint(4, 8));
    // The box is unticked before this click, because the button ends the dialog and the choice
    // goes with the answer.
    click(confirm, c.press);
    ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, c.closes);
    EXPECT_EQ(tabs().length(), c.closes ? 0 : 3);
    EXPECT_EQ(ctx().bind().mainGetLocalOption("enable-confirm-closing-tabs"), c.stored);
  }
  EXPECT_EQ(count->value(), 0);

  // Turned off: several tabs close without a question.
  for (auto& s : sessions) {
    EXPECT_TRUE(runner_test::finished(s->ffi->close()));
  }
  open(kMac);
  open(kLinux);
  answer->reset();
  auto quiet = runner_test::collectInto(page->handleWindowCloseButton(), answer);
  ASSERT_TRUE(runner_test::spinUntil([&] { return answer->has_value(); }));
  EXPECT_TRUE(**answer);
  EXPECT_EQ(tabs().length(), 0);
  EXPECT_TRUE(ctx().dialogManager().tags().isEmpty());
}

TEST_F(RemoteTabs, ATabsCloseButtonAsksForTheNoteFirst) {
  Session& mac = open(kMac);
  ASSERT_TRUE(runner_test::finished(ctx().bind().mainSetLocalOption("allow-ask-for-note", "Y")));
  ASSERT_TRUE(runner_test::finished(ctx().bind().sessionSetAuditGuid(mac.ffi->sessionId, "rec-2")));
  app::common::OverlayDialogManager& dialogs = *pageOf(kMac)->sessionDialogs();
  // Looks the button up at each press. The ASSERT leaves only this lambda, not the test.
  auto pressClose = [&] {
    QWidget* tab = header(kMac)->parentWidget();
    auto* close = tab->findChild<QToolButton*>("tabClose");
    ASSERT_NE(close, nullptr);
    close->click();
  };
  // "Cancel" comes first because it keeps the tab, so "OK" can then be tried on the same one.
  for (const char* answer : {"Cancel", "OK"}) {
    SCOPED_TRACE(answer);
    pressClose();
    ASSERT_TRUE(runner_test::spinUntil([&] { return dialogs.tags().size() == 1; }));
    click(dialogs.dialogOf(dialogs.tags().first()), answer);
    // Lets the closing run on after the answer, so a tab wrongly closed by "Cancel" would be gone
    // before the check.
    runner_test::drain();
    if (QString(answer) == "Cancel") {
      EXPECT_EQ(tabs().length(), 1);
    }
  }
  ASSERT_TRUE(runner_test::spinUntil([&] { return tabs().length() == 0; }));
}

TEST_F(RemoteTabs, RestartFromATabsMenuNamesThatTabsPeer) {
  open(kMac);
  open(kLinux);
  // The Mac's tab is brought to the front while the Linux one is right-clicked. A menu acting on
  // the selected tab would name the wrong computer.
  tabs().jumpTo(0);
  rightClick(header(kLinux));
  pick("Restart remote device");
  app::common::OverlayDialogManager& dialogs = *pageOf(kLinux)->sessionDialogs();
  ASSERT_TRUE(runner_test::spinUntil([&] { return dialogs.tags().size() == 1; }));
  auto* text = dialogs.dialogOf(dialogs.tags().first())->findChild<QLabel*>("restartText");
  ASSERT_NE(text, nullptr);
  // The fixture's username, hostname and id form the name: "ops", "build-box" and 987654321.
  EXPECT_TRUE(text->text().endsWith("ops@build-box(987654321) ?")) << text->text().toStdString();
  click(dialogs.dialogOf(dialogs.tags().first()), "OK");
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return !session_test::calls("session_restart_remote_device").empty(); }));
  // The question belongs to the clicked tab's own dialogs, so the selected tab must show none.
  EXPECT_TRUE(pageOf(kMac)->sessionDialogs()->tags().isEmpty());
}

}  // namespace
}  // namespace dialog_test
