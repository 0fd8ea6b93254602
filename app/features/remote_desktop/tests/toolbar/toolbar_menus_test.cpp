// The toolbar's menus as the technician sees them: the control, keyboard,
// monitor, chat and voice call menus by peer platform, permissions, display count and
// session state; each entry reaching the core; the buttons that follow the
// session; and the shortcuts that run what the entries run.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "core/state_model.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "features/remote_desktop/view/keyboard_menu.h"
#include "features/remote_desktop/view/remote_toolbar.h"
#include "features/remote_desktop/view/toolbar_controls.h"
#include "kit/widgets/popup_menu.h"
#include "session/ffi_model.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/peer_info.h"
#include "session/peer_states.h"
#include "session/session_models.h"
#include "session/voice_call_status.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::desktop::widgets;
using app::models::ToolbarState;

// The defaults are a complete peer, Linux 1.3.8 with two displays, so a test row names just the
// fields it is about and {} stands for that default peer. Designated initializers have to follow
// the order of the fields here.
struct Peer {
  const char* platform = "Linux";
  const char* version = "1.3.8";
  int displays = 2;
  int currentDisplay = 0;
  bool sas = false;
  bool multiUi = false;
  // Sent as the text of platform_additions, for example {"is_wayland": true} for the Wayland row
  // of the keyboard menu test.
  json additions = json::object();
};

class ToolbarMenus : public SessionWidgets {
 protected:
  // The base class goes first because it starts the session that sid() and the bridge calls below
  // depend on. The options cleared here are ones that tests in this fixture write, so a value left
  // by one test cannot change the menus of the next.
  void SetUp() override {
    SessionWidgets::SetUp();
    for (const char* key :
         {"allow-monitor-switch-main-toolbar", "hide-recording-button", "keyboard-shortcuts"})
      EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption(key, "")));
    EXPECT_TRUE(runner_test::finished(bind().sessionPeerOption(sid(), "os-password", "")));
    // The call flips the option instead of setting it, so it is read first. Flipping it unasked
    // would turn view-only on wherever it was already off.
    if (bind().sessionGetToggleOptionSync(sid(), "view-only")) {
      EXPECT_TRUE(runner_test::finished(bind().sessionToggleOption(sid(), "view-only")));
    }
  }
  // The toolbar was built on references to state and dialogs, so it is deleted before either goes.
  // A test that never called make() has a null pointer here, which delete accepts.
  void TearDown() override {
    delete toolbar;
    state.reset();
    SessionWidgets::TearDown();
  }
  // Feeds the session a peer_info event as the core would, with the nested lists as JSON text
  // inside string fields. Calling it again in the same test changes the peer under a toolbar that
  // already exists.
  void peer(const Peer& p) {
    json displays = json::array();
    // The displays stand side by side without gaps: three of them start at x = 0, 1920 and 3840.
    for (int i = 0; i < p.displays; ++i)
      displays.push_back({{"x", 1920 * i}, {"y", 0}, {"width", 1920}, {"height", 1080}});
    session.event({{"name", "peer_info"},
                   {"version", p.version},
                   {"username", "u"},
                   {"hostname", "h"},
                   {"platform", p.platform},
                   {"sas_enabled", p.sas ? "true" : "false"},
                   {"current_display", std::to_string(p.currentDisplay)},
                   {"displays", displays.dump()},
                   {"features", "{}"},
                   {"resolutions", "[]"},
                   {"platform_additions", p.additions.dump()}});
    // Not a field of the event, so it is written into the model directly. This comes after the
    // event so that the value asked for is the one that stands.
    session.ffi->ffiModel->peerInfo->supportsMultiUiSession = p.multiUi;
  }
  // Takes its argument by value because it adds the event's name to it. Only the permissions
  // listed are sent, and an empty object sends the name alone, so a test that needs a known state
  // has to send the full set first.
  void permissions(json p) {
    p["name"] = "permission";
    session.event(p);
  }
  // Builds the toolbar over the shown content and returns once its bar exists, since buttons() and
  // item() look for widgets that are not there before. Tests change the session afterwards and
  // either open a menu or call rebuild() to see the effect.
  RemoteToolbar& make() {
    state = std::make_unique<ToolbarState>(window.ctx);
    toolbar = new RemoteToolbar(*session.ffi, *state, session.peerId, *dialogs, content.get());
    toolbar->inlineMenus = true;
    // The bar is waited for as well as visibility, because the toolbar object can exist before its
    // bar does.
    EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->isVisible() && toolbar->bar(); }));
    runner_test::drain();
    return *toolbar;
  }
  void rebuild() {
    // A pin switch makes the bar again from the session as it is now.
    state->pin = !state->pin;
    // The second flip gives pin its former value back, so the bar is made anew without the test
    // ending up in another pin state.
    state->pin = !state->pin;
    runner_test::drain();
  }
  // Lists the bar's buttons in child order by object name without the "toolbar_" prefix of 8
  // characters, so "toolbar_record" becomes "record". Other buttons are skipped, and without a
  // toolbar or bar the list is empty.
  QStringList buttons() {
    QStringList names;
    if (toolbar && toolbar->bar())
      for (auto* b : toolbar->bar()->findChildren<QPushButton*>())
        if (b->objectName().startsWith("toolbar_")) names << b->objectName().mid(8);
    return names;
  }
  // Searches the whole toolbar by the short name that buttons() returns and gives null when there
  // is no such button. The toolbar has to exist already.
  QPushButton* item(const QString& name) { return toolbar->findChild<QPushButton*>("toolbar_" + name); }
  // The rows of the open menu: "Label", "Label (off)", "(o) Label" when chosen,
  // "Label [keys]" with a shortcut; "--" for a divider.
  QStringList menu(const QString& name) {
    // Opening the menu is part of reading it, so each call shows the session as it is now and
    // leaves the menu open for row() and press().
    toolbar->openMenu(name);
    // A menu that does not open gives a row no expectation contains, so the comparison fails with
    // a readable text instead of a null pointer being followed.
    if (!runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; })) return {"no menu"};
    QStringList rows;
    // Only direct children count as rows. A recursive search would also return the labels and
    // buttons inside each row.
    for (QWidget* w : toolbar->openedMenu()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      // Rows come in two shapes: a widget holding a label, or one holding a plain button. The
      // label wins when both are present.
      auto* label = w->findChild<QLabel*>("menuLabel");
      auto* entry = w->findChild<QPushButton*>("menuEntry");
      QString text = label ? label->text() : entry ? entry->text() : QString();
      if (text.isEmpty()) {
        // A row without text is a divider when it is at most 12 pixels high or holds a frame. Any
        // other textless row is left out of the list, so it does not show up in a comparison.
        if (w->height() <= 12 || w->findChild<QFrame*>()) rows << "--";
        continue;
      }
      // The marks are added in a fixed order, chosen, keys, disabled, so a chosen and disabled row
      // reads "(o) Legacy mode (off)". Expected lists have to follow that order.
      if (w->property("selected").toBool()) text = "(o) " + text;
      if (auto* keys = w->findChild<QLabel*>("menuShortcut")) text += " [" + keys->text() + "]";
      // A button entry can be disabled while the widget around it stays enabled, so both are
      // asked.
      if (!w->isEnabled() || (entry && !entry->isEnabled())) text += " (off)";
      rows << text;
    }
    return rows;
  }
  // Finds a row of the open menu by its bare text, without the marks menu() adds: "Map mode", not
  // "(o) Map mode". The result is the widget to click, the whole row for a label and the button
  // itself for a button entry. It is null when no menu is open or no row matches.
  QWidget* row(const QString& text) {
    if (!toolbar->openedMenu()) return nullptr;
    for (QWidget* w : toolbar->openedMenu()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* label = w->findChild<QLabel*>("menuLabel");
      auto* entry = w->findChild<QPushButton*>("menuEntry");
      if ((label && label->text() == text)) return w;
      if (entry && entry->text() == text) return entry;
    }
    return nullptr;
  }
  // Clicks a row of the menu that is open now, so menu() or openMenu() has to come first. The
  // draining afterwards lets work queued by the click run before the test looks at its effect.
  void press(const QString& text) {
    QWidget* w = row(text);
    // This leaves only press() when the row is missing; the calling test goes on with its next
    // line.
    ASSERT_TRUE(w) << text.toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
    runner_test::drain();
  }
  std::vector<json> since(const std::string& op, size_t from) {
    auto all = calls(op);
    return {all.begin() + std::min(from, all.size()), all.end()};
  }
  app::models::ShortcutModel& shortcuts() { return app::models::shortcutModelOf(*session.ffi); }

  std::unique_ptr<ToolbarState> state;
  // Becomes null by itself if the toolbar is destroyed together with its parent widget, so the
  // delete in TearDown cannot hit a dead object.
  QPointer<RemoteToolbar> toolbar;
};

// Runs one toolbar through several peers and compares the complete control menu each time, so an
// extra entry or a changed order fails as much as a missing one.
TEST_F(ToolbarMenus, ControlEntriesByPeerPermissionsAndState) {
  // These rows, divider included, appear for each peer below, even without the keyboard
  // permission. What varies is the part before and after them.
  const QStringList connections{"Transfer file", "View camera", "Terminal (beta)",
                                "TCP tunneling", "Note",        "--"};
  const struct Row {
    const char* name;
    Peer peer;
    json permissions;
    bool viewOnly;
    QStringList expected;
  } rows[] = {
      {"a Linux peer",
       {},
       json::object(),
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connections +
           QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides",
                       "Refresh", "Take screenshot"}},
      {"view-only keeps the block-free items",
       {},
       json::object(),
       true,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connections +
           QStringList{"Restart remote device", "Switch Sides", "Refresh", "Take screenshot"}},
      {"a Windows peer without the secure attention sequence",
       {.platform = "Windows"},
       json::object(),
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connections +
           QStringList{"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh",
                       "Take screenshot"}},
      {"no keyboard, no restart",
       {.platform = "Windows", .sas = true},
       {{"keyboard", "false"}, {"restart", "false"}},
       false,
       connections + QStringList{"Refresh", "Take screenshot"}},
      {"an old Android peer",
       {.platform = "Android", .version = "1.1.9"},
       json::object(),
       false,
       QStringList{"OS Password"} + connections + QStringList{"Insert Lock", "Refresh", "Take screenshot"}},
      {"no version: no refresh",
       {.version = ""},
       json::object(),
       false,
       QStringList{"OS Password", "Send clipboard keystrokes"} + connections +
           QStringList{"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Take screenshot"}},
  };
  // Made once for all rows: the menu has to follow the session at each opening, not the peer the
  // toolbar was first shown for.
  make();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Permissions last on the session from one row to the next, so all three are granted again
    // before the row takes its own away. Otherwise the rows after "no keyboard, no restart" would
    // still lack both.
    permissions({{"keyboard", "true"}, {"restart", "true"}, {"block_input", "true"}});
    permissions(r.permissions);
    peer(r.peer);
    session.ffi->ffiModel->setViewOnly(session.peerId, r.viewOnly);
    // The elevation model gets an empty peer info in each row, so this call passes it nothing of
    // the row's platform.
    session.ffi->elevationModel->onPeerInfo(app::models::PeerInfo());
    EXPECT_EQ(menu("control"), r.expected);
    // An entry not offered leaves its shortcut without a handler.
    EXPECT_EQ(shortcuts().hasHandler("insert_lock"), r.expected.contains("Insert Lock"));
    EXPECT_EQ(shortcuts().hasHandler("switch_sides"), r.expected.contains("Switch Sides"));
    // No row's expected list has an entry for resetting the canvas, so its shortcut must have no
    // handler for any of these peers.
    EXPECT_FALSE(shortcuts().hasHandler("reset_canvas"));
  }
}

// Calls the menu builder directly, without a toolbar, since the entries depend here on the name
// passed in: the first name gets file transfer alone, the second gets all four kinds of
// connection.
TEST_F(ToolbarMenus, ConnectionEntriesOfTheTechnicianApp) {
  std::vector<app::common::ConnectRequest> asked;
  // Only records the request, so pressing an entry shows what would be opened without opening it.
  auto connect = [&](app::common::ConnectRequest r) { asked.push_back(r); };
  QStringList labels;
  for (const auto& m : toolbarConnectionMenus(window.ctx, "GlimmersteadTechnician", connect))
    labels << m.label;
  EXPECT_EQ(labels, QStringList{"Transfer file"});
  const auto all = toolbarConnectionMenus(window.ctx, "Velmoran", connect);
  ASSERT_EQ(all.size(), 4u);
  // The entries are pressed in menu order, so asked[i] is the request of all[i]. The size checks
  // before and after keep the indexing in range.
  for (const auto& m : all) m.onPressed();
  ASSERT_EQ(asked.size(), 4u);
  // The flag of another kind is checked too, because a request with two kinds set would pass a
  // test of its own flag alone.
  EXPECT_TRUE(asked[0].isFileTransfer && !asked[0].isTerminal);
  EXPECT_TRUE(asked[1].isViewCamera);
  EXPECT_TRUE(asked[2].isTerminal);
  EXPECT_TRUE(asked[3].isTcpTunneling && !asked[3].isFileTransfer);
}

TEST_F(ToolbarMenus, ControlEntriesReachTheCoreAndTheirShortcutsDoTheSame) {
  make();
  permissions({{"keyboard", "true"}, {"block_input", "true"}});
  // A Windows peer lists "Insert Ctrl + Alt + Del" only with the secure attention sequence
  // enabled, and the first row below needs that entry.
  peer({.platform = "Windows", .sas = true});
  // Needed before the first trigger(): it connects the session's shortcut model to this toolbar's
  // entries.
  toolbar->registerShortcuts();
  const struct Row {
    const char* entry;
    const char* action;
    const char* op;
  } rows[] = {{"Insert Ctrl + Alt + Del", "send_ctrl_alt_del", "session_ctrl_alt_del"},
              {"Insert Lock", "insert_lock", "session_lock_screen"},
              {"Refresh", "refresh", "session_refresh"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.entry);
    // Counts are taken relative to this point because the session may have made the same call
    // before. The click has to bring before + 1 and the shortcut before + 2, so each sends exactly
    // one call.
    const size_t before = calls(r.op).size();
    menu("control");
    press(r.entry);
    EXPECT_TRUE(runner_test::spinUntil([&] { return calls(r.op).size() == before + 1; }));
    // The shortcut rebuilds the family first, then runs the same action.
    EXPECT_TRUE(runner_test::finished(shortcuts().trigger(r.action)));
    EXPECT_TRUE(runner_test::spinUntil([&] { return calls(r.op).size() == before + 2; }));
  }

  // Blocking input flips the entry at once, without waiting for the peer.
  const size_t toggles = calls("session_toggle_option").size();
  menu("control");
  press("Block user input");
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_toggle_option").size() == toggles + 1; }));
  // Blocking and unblocking use the same call and differ only in the value. The menu click sends
  // "block-input", and the shortcut, running the flipped entry, sends "unblock-input".
  EXPECT_EQ(calls("session_toggle_option").back()["value"], "block-input");
  EXPECT_TRUE(menu("control").contains("Unblock user input"));
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("toggle_block_input")));
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_toggle_option").size() == toggles + 2; }));
  EXPECT_EQ(calls("session_toggle_option").back()["value"], "unblock-input");

  // A pending screenshot disables its entry and takes its shortcut away.
  menu("control");
  press("Take screenshot");
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_take_screenshot").size() == 1; }));
  EXPECT_TRUE(menu("control").contains("Taking screenshot ... (off)"));
  EXPECT_FALSE(shortcuts().hasHandler("screenshot"));
  // Triggering a shortcut without a handler still finishes but must send nothing, so the count
  // below stays at 1.
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("screenshot")));
  EXPECT_EQ(calls("session_take_screenshot").size(), 1u);

  // Once the page is gone, the next shortcut clears the session's shortcuts.
  ToolbarHost gone = toolbar->host();
  // Changed in a copy, so the toolbar keeps its own page and can still be torn down normally.
  gone.page = nullptr;
  app::models::FFI& ffi = *session.ffi;
  registerToolbarShortcuts(gone, session.peerId, ffi);
  EXPECT_TRUE(runner_test::finished(shortcuts().trigger("insert_lock")));
  EXPECT_FALSE(shortcuts().hasHandler("insert_lock"));
  // This action was not the one triggered, and it belongs to the keyboard entries. Its absence
  // shows that the whole set is cleared, not just the action that noticed the missing page.
  EXPECT_FALSE(shortcuts().hasHandler("toggle_swap_ctrl_cmd"));
}

// Signed out, the note asks for the account's login first and opens once it
// succeeds; a refused login opens nothing.
TEST_F(ToolbarMenus, TheNoteSignsInFirstWhenSignedOut) {
  make();
  peer({.platform = "Windows"});
  int logins = 0;
  bool accept = false;
  // Replaces the login window: it counts the requests and stores a token only when told to accept.
  // The captures of a coroutine lambda are reached through the lambda object, so that object has
  // to stay in place until the login has finished.
  toolbar->loginDialog = [&]() -> QCoro::Task<bool> {
    ++logins;
    if (accept) co_await bind().mainSetLocalOption("access_token", "tok");
    co_return accept;
  };
  // True only when the note is the single open dialog, because onlyDialog() returns null for none
  // and for several.
  auto noteShown = [&] {
    QWidget* d = onlyDialog();
    return d && d->findChild<QWidget*>("auditNote");
  };
  // The cancelled login goes first. The accepted one leaves a note open, which would spoil the
  // check that nothing was opened.
  for (const bool signIn : {false, true}) {
    SCOPED_TRACE(signIn ? "the login succeeds" : "the login is cancelled");
    ASSERT_TRUE(runner_test::finished(bind().mainSetLocalOption("access_token", "")));
    accept = signIn;
    const int before = logins;
    menu("control");
    press("Note");
    ASSERT_TRUE(runner_test::spinUntil([&] { return logins == before + 1; }));
    if (signIn) {
      EXPECT_TRUE(runner_test::spinUntil(noteShown));
    } else {
      // That something does not appear cannot be waited for, so the pending work is run to its end
      // and the check made once.
      runner_test::drain();
      EXPECT_FALSE(noteShown());
    }
  }
  // Signed in already: straight to the note.
  dialogs->dismissAll();
  // The note of the accepted login has to be gone before the next press, or noteShown() would be
  // true without a new one. The token stored by that login is still there, which makes this the
  // signed-in case.
  runner_test::drain();
  menu("control");
  press("Note");
  EXPECT_TRUE(runner_test::spinUntil(noteShown));
  // Two logins from the loop and none from the last press.
  EXPECT_EQ(logins, 2);
  // SetUp in this fixture does not clear the token, so the test does it itself.
  ASSERT_TRUE(runner_test::finished(bind().mainSetLocalOption("access_token", "")));
}

TEST_F(ToolbarMenus, ABindingShowsItsKeysBesideTheEntry) {
  make();
  peer({});
  EXPECT_TRUE(menu("control").contains("Insert Lock"));
  // The binding is written straight to the option while the toolbar is up, so the next opening of
  // the menu has to pick it up without the toolbar being made again.
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption(
      "keyboard-shortcuts",
      R"({"enabled":true,"bindings":[{"action":"insert_lock","mods":["ctrl"],"key":"l"}]})")));
  const QStringList rows = menu("control");
  bool found = false;
  // Only the label and the opening bracket are compared, which leaves open how the keys are
  // written.
  for (const QString& r : rows) found |= r.startsWith("Insert Lock [");
  EXPECT_TRUE(found) << rows.join(", ").toStdString();
}

// Counts the typing calls through the whole test: 1 after asking, 2 after the stored password is
// used, still 2 after the edit button, 3 when the item is pressed again.
TEST_F(ToolbarMenus, OsPasswordTypesAStoredPasswordAndItsEditButtonOnlyStores) {
  make();
  peer({});
  // Nothing stored: the item asks, stores and types.
  menu("control");
  press("OS Password");
  ASSERT_TRUE(runner_test::spinUntil([&] { return onlyDialog() != nullptr; }));
  auto* field = onlyDialog()->findChild<QLineEdit*>();
  ASSERT_TRUE(field);
  // The blanks around the password are there on purpose: "  s3cret " has to be typed and stored as
  // "s3cret".
  field->setText("  s3cret ");
  QTest::mouseClick(button(onlyDialog(), "OK"), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_input_os_password").size() == 1; }));
  EXPECT_EQ(calls("session_input_os_password").back()["value"], "s3cret");
  // Each round of the wait reads the option afresh. A read that fails and an option that is not
  // set both become nullopt, so they count as "not yet" and the wait goes on.
  EXPECT_TRUE(runner_test::spinUntil([&] {
    return runner_test::await(bind().sessionGetOption(sid(), "os-password")).value_or(std::nullopt) ==
           std::optional<QString>("s3cret");
  }));

  // Stored: the item types it without asking.
  menu("control");
  press("OS Password");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_input_os_password").size() == 2; }));
  // An open dialog here would mean the item asked again in spite of the stored password.
  EXPECT_EQ(onlyDialog(), nullptr);

  // The edit button stores without typing, also with Auto Login off.
  menu("control");
  QWidget* edit = row("OS Password")->findChild<QWidget*>("menuTrailing");
  ASSERT_TRUE(edit);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return onlyDialog() != nullptr; }));
  onlyDialog()->findChild<QLineEdit*>()->setText("other");
  onlyDialog()->findChild<QCheckBox*>("autoLogin")->setChecked(false);
  QTest::mouseClick(button(onlyDialog(), "OK"), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] {
    return runner_test::await(bind().sessionGetOption(sid(), "os-password")).value_or(std::nullopt) ==
           std::optional<QString>("other");
  }));
  // The wait above ends as soon as the password is stored. Draining gives a wrongly sent typing
  // call time to show up before the count is compared.
  runner_test::drain();
  EXPECT_EQ(runner_test::await(bind().sessionGetOption(sid(), "auto-login")).value_or(std::nullopt),
            std::optional<QString>(""));
  EXPECT_EQ(calls("session_input_os_password").size(), 2u);
  // The flag of the edit button is gone with its dialog: the item types again.
  menu("control");
  press("OS Password");
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_input_os_password").size() == 3; }));
}

// Covers the bar itself, where a button is present or absent, in contrast to the entries of a
// menu. The full list is compared, so the order of the buttons is fixed as well.
TEST_F(ToolbarMenus, ButtonsFollowTheSession) {
  make();
  const struct Row {
    const char* name;
    Peer peer;
    json permissions;
    const char* hideRecording;
    QStringList expected;
  } rows[] = {
      {"one display, no monitor menu",
       {.displays = 1},
       json::object(),
       "",
       {"pin", "control", "display", "keyboard", "chat", "record", "close"}},
      {"an Android peer has its actions button",
       {.platform = "Android"},
       json::object(),
       "",
       {"pin", "mobile", "monitor", "control", "display", "keyboard", "chat", "record", "close"}},
      {"recording refused, no keyboard",
       {},
       {{"recording", "false"}, {"keyboard", "false"}},
       "",
       {"pin", "monitor", "control", "display", "chat", "close"}},
      {"the recording button hidden",
       {},
       json::object(),
       "Y",
       {"pin", "monitor", "control", "display", "keyboard", "chat", "close"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // As in the control menu test, permissions outlast a row, so the two used here are granted
    // again first.
    permissions({{"keyboard", "true"}, {"recording", "true"}});
    permissions(r.permissions);
    peer(r.peer);
    EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("hide-recording-button", r.hideRecording)));
    // The option is written before the bar is made again, because buttons() reads the bar as it
    // was last built.
    rebuild();
    EXPECT_EQ(buttons(), r.expected);
  }
  // A running recording can always be stopped.
  permissions({{"recording", "false"}});
  // The permission is refused while the model says a recording is running. The button has to stay,
  // with the tooltip for stopping, although the same refusal removes it in the table above.
  session.ffi->recordingModel->updateStatus(true);
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("hide-recording-button", "")));
  rebuild();
  EXPECT_TRUE(buttons().contains("record"));
  EXPECT_EQ(item("record")->toolTip(), "Stop session recording");
}

TEST_F(ToolbarMenus, VoiceCallButtonFollowsTheCall) {
  make();
  using app::models::VoiceCallStatus;
  // The model is held by reference, so status below is the live state that the toolbar follows,
  // not a snapshot.
  auto& call = app::models::voiceCallModelOf(*session.ffi);
  EXPECT_FALSE(buttons().contains("voiceCall"));
  int chats = 0;
  // Takes the place of opening the chat, so the entry can be checked by a simple count.
  toolbar->toggleChat = [&] { ++chats; };
  EXPECT_EQ(menu("chat"), (QStringList{"Text chat", "Voice call"}));
  press("Text chat");
  EXPECT_EQ(chats, 1);

  // The call asked for waits for the peer; "Waiting" withdraws it.
  menu("chat");
  press("Voice call");
  ASSERT_TRUE(runner_test::spinUntil([&] { return buttons().contains("voiceCall"); }));
  EXPECT_EQ(calls("session_request_voice_call").size(), 1u);
  // The call may already be connected when the button is seen. If it is still waiting, the click
  // withdraws it and the event below starts one from the peer's side. Either way the test
  // continues with a connected call.
  if (call.status.value() == VoiceCallStatus::waitingForResponse) {
    EXPECT_EQ(item("voiceCall")->toolTip(), "Waiting");
    QTest::mouseClick(item("voiceCall"), Qt::LeftButton);
    ASSERT_TRUE(runner_test::spinUntil([&] { return call.status.value() == VoiceCallStatus::notStarted; }));
    EXPECT_TRUE(runner_test::spinUntil([&] { return !buttons().contains("voiceCall"); }));
    session.event({{"name", "on_voice_call_started"}});
  }
  // A connected call has its menu; "End call" ends it.
  ASSERT_TRUE(runner_test::spinUntil([&] { return call.status.value() == VoiceCallStatus::connected; }));
  runner_test::drain();
  EXPECT_EQ(item("voiceCall")->toolTip(), "Voice call");
  EXPECT_EQ(menu("voiceCall"), (QStringList{"--", "End call"})) << "no microphone, no chooser";

  // The microphones, "System Sound" first when the core captures what plays.
  ASSERT_TRUE(standin_configure(
      json({{"answers",
             {{"main_get_sound_inputs", {{"value", {"Built-in Microphone", "USB Headset"}}}},
              {"main_audio_support_loopback", {{"value", true}}}}}})
          .dump()
          .c_str()));
  // Opens the menu afresh and lists the chooser's rows, marking the chosen one, or returns an
  // empty list without a chooser. The menu stays open, which choose() relies on.
  auto microphones = [&] {
    QStringList names;
    toolbar->openMenu("voiceCall");
    EXPECT_TRUE(runner_test::spinUntil([&] { return toolbar->openedMenu() != nullptr; }));
    auto* column = toolbar->openedMenu()->findChild<QWidget*>("microphones");
    if (!column) return names;
    for (QWidget* row : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      names << (row->property("selected").toBool() ? "(o) " : "") +
                   row->findChild<QLabel*>("menuLabel")->text();
    return names;
  };
  // No device has been picked yet, and the mark is on "System Sound": that is the default when it
  // is offered.
  EXPECT_EQ(microphones(), (QStringList{"(o) System Sound", "Built-in Microphone", "USB Headset"}));
  // Clicks in the menu left open by the last microphones() call and looks nothing up again, so the
  // two have to be called in turn.
  auto choose = [&](const QString& name) {
    for (QWidget* row : toolbar->openedMenu()
                            ->findChild<QWidget*>("microphones")
                            ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (row->findChild<QLabel*>("menuLabel")->text() == name) QTest::mouseClick(row, Qt::LeftButton);
  };
  choose("USB Headset");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("set_voice_call_input_device").size() == 1; }));
  EXPECT_EQ(calls("set_voice_call_input_device").back()["device"], "USB Headset");
  EXPECT_EQ(calls("set_voice_call_input_device").back()["isCm"], false);
  // Reading the menu again shows that the mark moved to the device just sent.
  EXPECT_EQ(microphones(), (QStringList{"System Sound", "Built-in Microphone", "(o) USB Headset"}));
  // The default is stored as nothing.
  choose("System Sound");
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("set_voice_call_input_device").size() == 2; }));
  EXPECT_EQ(calls("set_voice_call_input_device").back()["device"], "");
  // The first row is the chooser, which menu() does not list device by device, so it is left out
  // of the comparison.
  EXPECT_EQ(menu("voiceCall").mid(1), (QStringList{"--", "End call"}));
  // Counted from here because withdrawing the waiting call above may already have sent a close.
  const size_t closes = calls("session_close_voice_call").size();
  press("End call");
  EXPECT_TRUE(runner_test::spinUntil([&] { return calls("session_close_voice_call").size() == closes + 1; }));
  EXPECT_TRUE(runner_test::spinUntil([&] { return !buttons().contains("voiceCall"); }));
}

// Follows one switch by the bar's button and one by the menu, then changes the peer to one with a
// session per display.
TEST_F(ToolbarMenus, MonitorMenuAndCycleSwitchDisplays) {
  make();
  peer({.displays = 3, .currentDisplay = 1});
  // The button that steps through the displays is on the bar only with this option, and the bar
  // has to be made again to show it.
  EXPECT_TRUE(runner_test::finished(bind().mainSetLocalOption("allow-monitor-switch-main-toolbar", "Y")));
  rebuild();
  ASSERT_TRUE(item("monitorSwitch"));
  // Displays are numbered from 0 in the session and from 1 for the user: currentDisplay 1 of 3
  // reads "2/3". The click then goes to index 2, sent as the list [2].
  EXPECT_EQ(item("monitorSwitch")->toolTip(), "Switch display (2/3)");
  const size_t before = calls("session_switch_display").size();
  QTest::mouseClick(item("monitorSwitch"), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_switch_display").size() > before; }));
  EXPECT_EQ(calls("session_switch_display").back()["value"], json::array({2}));

  // The menu: one button per display; the current one changes nothing.
  ASSERT_TRUE(runner_test::spinUntil([&] { return session.ffi->ffiModel->peerInfo->currentDisplay == 2; }));
  runner_test::drain();
  toolbar->openMenu("monitor");
  ASSERT_TRUE(toolbar->openedMenu());
  auto* list = toolbar->openedMenu()->findChild<QWidget*>("monitorList");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->findChildren<QPushButton*>().size(), 3);
  const size_t now = calls("session_switch_display").size();
  QTest::mouseClick(list->findChild<QPushButton*>("toolbar_monitor_2"), Qt::LeftButton);
  runner_test::drain();
  // The call count is unchanged after the queued work has run, so choosing the display already
  // shown sends nothing.
  EXPECT_EQ(calls("session_switch_display").size(), now);
  toolbar->openMenu("monitor");
  // The list is looked up again because the earlier pointer belongs to the menu opened before.
  list = toolbar->openedMenu()->findChild<QWidget*>("monitorList");
  QTest::mouseClick(list->findChild<QPushButton*>("toolbar_monitor_0"), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_switch_display").size() > now; }));
  EXPECT_EQ(calls("session_switch_display").back()["value"], json::array({0}));

  // A peer with a session per display adds all displays and the window choice.
  peer({.displays = 2, .multiUi = true});
  rebuild();
  toolbar->openMenu("monitor");
  list = toolbar->openedMenu()->findChild<QWidget*>("monitorList");
  // Neither this button nor the window choice below depends on many displays: two are enough once
  // the peer supports several sessions.
  EXPECT_TRUE(list->findChild<QPushButton*>("toolbar_monitor_all"));
  EXPECT_TRUE(menu("monitor").contains("Show displays as individual windows"));
}

// Checks the full keyboard menu for each peer. In view-only, "View Mode" itself stays enabled,
// since it is the way back out, while the modes and the input options are disabled.
TEST_F(ToolbarMenus, KeyboardMenuByPeerAndViewOnly) {
  make();
  const struct Row {
    const char* name;
    Peer peer;
    bool viewOnly;
    QStringList expected;
  } rows[] = {
      {"a Windows peer",
       {.platform = "Windows"},
       false,
       {"(o) Legacy mode", "Map mode", "Translate mode beta", "--", "View Mode", "Show my cursor", "--",
        "Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons", "--",
        "Trackpad speed"}},
      {"view-only: modes and the trackpad speed disabled",
       {.platform = "Windows"},
       true,
       {"(o) Legacy mode (off)", "Map mode (off)", "Translate mode beta (off)", "--", "View Mode",
        "Show my cursor", "--", "Swap control-command key (off)", "Reverse mouse wheel (off)",
        "Swap left and right mouse buttons (off)", "--", "Trackpad speed (off)"}},
      {"a Wayland desktop offers map mode only",
       {.additions = {{"is_wayland", true}}},
       false,
       {"Map mode", "--", "View Mode", "Show my cursor", "--", "Swap control-command key",
        "Reverse mouse wheel", "Swap left and right mouse buttons", "--", "Trackpad speed"}},
      {"an Android peer has its keys and no own cursor",
       {.platform = "Android", .version = "1.2.7"},
       false,
       {"(o) Legacy mode", "Map mode", "Translate mode beta", "--", "View Mode", "--",
        "Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons", "--",
        "Trackpad speed", "--", "Back", "Home", "Apps", "Volume up", "Volume down", "Power"}},
      {"an old peer cannot switch view-only",
       {.platform = "Windows", .version = "1.1.9"},
       false,
       {"(o) Legacy mode", "Map mode", "Translate mode beta", "--", "View Mode (off)", "Show my cursor", "--",
        "Swap control-command key", "Reverse mouse wheel", "Swap left and right mouse buttons", "--",
        "Trackpad speed"}},
  };
  ASSERT_TRUE(standin_configure(
      json({{"answers", {{"main_supported_input_source", {{"value", R"([["Input source 1","a"]])"}}}}}})
          .dump()
          .c_str()));
  // Legacy is the stored mode, so when only map mode is offered, the menu has left out a mode that
  // was in use.
  EXPECT_TRUE(runner_test::finished(bind().sessionSetKeyboardMode(sid(), "legacy")));
  // The input source of the UI's own key events offers map mode only.
  EXPECT_TRUE(runner_test::finished(window.ctx.stateGlobal().setInputSource(sid(), "Input source 2")));
  peer({.platform = "Windows"});
  session.ffi->ffiModel->setViewOnly(session.peerId, false);
  const QStringList modes = menu("keyboard");
  // Compared by its ending because the row may carry the "(o) " mark or not.
  EXPECT_TRUE(modes.first().endsWith("Map mode"));
  EXPECT_EQ(modes[1], "--") << "no other mode";
  // The table below expects all three modes, so the other input source has to be back in force
  // first.
  EXPECT_TRUE(runner_test::finished(window.ctx.stateGlobal().setInputSource(sid(), "Input source 1")));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    peer(r.peer);
    session.ffi->ffiModel->setViewOnly(session.peerId, r.viewOnly);
    // Stored again for each row so the mark is predictable. On Wayland, legacy is not offered, and
    // "Map mode" therefore appears there without a mark.
    EXPECT_TRUE(runner_test::finished(bind().sessionSetKeyboardMode(sid(), "legacy")));
    EXPECT_EQ(menu("keyboard"), r.expected);
  }
  // Without the keyboard permission there is no keyboard menu at all.
  permissions({{"keyboard", "false"}});
  // The button is decided when the bar is made, so withdrawing the permission is followed by a
  // rebuild.
  rebuild();
  EXPECT_FALSE(buttons().contains("keyboard"));
}

TEST_F(ToolbarMenus, KeyboardEntriesReachTheCore) {
  make();
  peer({.platform = "Windows"});
  // View-only disables the keyboard modes, so it has to be off for "Map mode" to take the click.
  session.ffi->ffiModel->setViewOnly(session.peerId, false);
  menu("keyboard");
  press("Map mode");
  EXPECT_TRUE(runner_test::spinUntil([&] { return !calls("session_set_keyboard_mode").empty(); }));
  EXPECT_EQ(calls("session_set_keyboard_mode").back()["value"], "map");
  // This also opens the menu again, and the next press works in it.
  EXPECT_TRUE(menu("keyboard").contains("(o) Map mode"));

  // Showing the own cursor turns view-only on with it.
  press("Show my cursor");
  EXPECT_TRUE(runner_test::spinUntil([&] { return session.ffi->ffiModel->viewOnly(); }));
  EXPECT_TRUE(session.ffi->ffiModel->showMyCursor());
  menu("keyboard");
  // Turning view-only off goes through the menu again, which covers the entry in both directions.
  press("View Mode");
  EXPECT_TRUE(runner_test::spinUntil([&] { return !session.ffi->ffiModel->viewOnly(); }));
}

TEST_F(ToolbarMenus, TrackpadSpeedIsCheckedBeforeItIsSent) {
  // The bounds are part of the range: 10 and 1000 pass, 9 and 1001 do not. Text that is no number
  // gives no value, and blanks around a number are ignored, so " 250 " gives 250.
  const struct {
    const char* text;
    std::optional<int> value;
  } rows[] = {{"9", {}}, {"10", 10}, {"1000", 1000}, {"1001", {}}, {"abc", {}}, {" 250 ", 250}};
  for (const auto& r : rows) EXPECT_EQ(validateTrackpadSpeed(r.text), r.value) << r.text;

  make();
  peer({.platform = "Windows"});
  trackpadSpeedDialog(*session.ffi, *dialogs);
  // The dialog is shown without the test waiting for the call's result, so its appearance is what
  // the test waits for.
  ASSERT_TRUE(runner_test::spinUntil([&] { return onlyDialog() != nullptr; }));
  auto* field = onlyDialog()->findChild<QLineEdit*>("trackpadSpeedField");
  ASSERT_TRUE(field);
  // The speed in force closes the dialog without a call.
  QTest::mouseClick(button(onlyDialog(), "OK"), Qt::LeftButton);
  EXPECT_TRUE(runner_test::spinUntil([&] { return onlyDialog() == nullptr; }));
  EXPECT_TRUE(calls("session_set_trackpad_speed").empty());

  trackpadSpeedDialog(*session.ffi, *dialogs);
  ASSERT_TRUE(runner_test::spinUntil([&] { return onlyDialog() != nullptr; }));
  // This is a new dialog, so its field is looked up again; the earlier pointer belongs to the one
  // that closed.
  field = onlyDialog()->findChild<QLineEdit*>("trackpadSpeedField");
  // The field opens with the speed in force, and typed digits would be added to it.
  field->clear();
  QTest::keyClicks(field, "1001");
  // Return in the field submits like the OK button, so this check also covers the keyboard way.
  QTest::keyClick(field, Qt::Key_Return);
  runner_test::drain();
  EXPECT_TRUE(onlyDialog()) << "a speed out of bounds keeps the dialog open";
  EXPECT_TRUE(calls("session_set_trackpad_speed").empty());
  // The same dialog is corrected and sent again, which shows that a refused speed leaves it
  // usable.
  field->clear();
  QTest::keyClicks(field, "250");
  QTest::keyClick(field, Qt::Key_Return);
  // Exactly one call in the whole test: neither the unchanged speed nor 1001 has reached the core.
  ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_set_trackpad_speed").size() == 1; }));
  EXPECT_EQ(calls("session_set_trackpad_speed").back()["value"], 250);
  EXPECT_TRUE(runner_test::spinUntil([&] { return onlyDialog() == nullptr; }));
}

}  // namespace
}  // namespace session_test
