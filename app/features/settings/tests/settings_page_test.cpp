// The Settings tab's page offscreen on the stand-in core: opening it at a page
// and moving it, the shortcuts card and page, the toolbar and terminal
// switches as stored, the verification picks and their password dialog, the
// account's login, and the blocks while this computer is watched or controlled.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/state_model.h"
#include "features/settings/view/desktop_setting_page.h"
#include "features/settings/view/page_body.h"
#include "features/settings/view/settings_card.h"
#include "kit/tab_controller.h"
#include "session/account_sign_in.h"
#include "session/keyboard_shortcuts/shortcut_model.h"
#include "session/peer_tab_model.h"
#include "session/server_model.h"
#include "session/settings_tabs.h"
#include "session/user_model.h"
#include "testing/home_window.h"

namespace settings_test {
namespace {

using app::desktop::DesktopTabController;
using app::models::SettingsTabKey;
using app::settings::DesktopSettingPage;
using home_test::json;

// The tabs' pages depend on the window that the base class sets up, so start() has to follow its
// SetUp and deletePages() has to come before its TearDown.
class SettingsPage : public home_test::HomeWindow {
 public:
  void SetUp() override {
    HomeWindow::SetUp();
    start();
  }
  void TearDown() override {
    deletePages();
    HomeWindow::TearDown();
  }
  // The main window's tab frame with its Home tab, and the settings hooks.
  void start() {
    controller = std::make_shared<DesktopTabController>(app::desktop::DesktopTabType::main);
    ctx->container().put(controller);
    auto homeTab = std::make_shared<app::desktop::TabInfo>();
    homeTab->key = homeTab->label = "Home";
    homeTab->page = new QWidget(content.get());
    controller->add(homeTab);
    app::settings::installSettingsHooks(*ctx);
    // Takes the place of the set-password dialog: it counts each opening and, if told to answer
    // OK, runs the callback at once, as if a password had been set. Without the callback the pick
    // counts as cancelled.
    ctx->container().put(std::make_shared<app::models::SetPasswordDialogHook>(
        app::models::SetPasswordDialogHook{[this](std::function<void()> notEmpty) {
          ++passwordDialogs;
          if (passwordDialogAnswersOk && notEmpty) notEmpty();
        }}));
  }
  void deletePages() {
    if (!controller) return;
    // A page need not have a parent that would delete it, so each is deleted here while the window
    // still exists. Deleting a null pointer does nothing.
    for (const auto& tab : controller->tabs()) delete tab->page.data();
    controller.reset();
  }
  // A new window of its own: what a window asks once is asked again.
  void reopen(const json& answers = json::object()) {
    // The old pages go before their window does. The answers are set on the new window before
    // start(), so the hooks and pages made afterwards already see them.
    deletePages();
    HomeWindow::TearDown();
    HomeWindow::SetUp();
    if (!answers.empty()) home_test::answer(answers);
    start();
  }
  // Goes through the hook, as a caller in the app would. Returns null when no Settings tab is open
  // afterwards, for example when the only page asked for is hidden.
  DesktopSettingPage* open(SettingsTabKey key = SettingsTabKey::general) {
    ctx->container().find<app::models::SettingsHooks>()->switch2page(key);
    auto* page = qobject_cast<DesktopSettingPage*>(controller->widget("Settings"));
    // A new page is placed into the window and shown, because find() searches only the visible
    // children of content. A page opened earlier already has its parent and is left as it is.
    if (page && !page->parentWidget()) {
      page->setParent(content.get());
      page->resize(content->size());
      page->show();
    }
    return page;
  }
  // The shown one: a rebuilt card's old controls are hidden until they are deleted.
  template <class T = QWidget>
  T* find(const char* name) {
    // Null means absent or hidden alike, so tests use it for both. Fetch a control again after a
    // rebuild rather than keep the pointer.
    for (T* w : content->findChildren<T*>(QString::fromLatin1(name)))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QString local(const char* key) { return ctx->bind().mainGetLocalOption(key); }
  void clickBox(const char* name) {
    auto* box = find<QCheckBox>(name);
    ASSERT_TRUE(box) << name;
    box->click();
  }
  // The value of the last write of `op` to `key`, or none.
  std::optional<std::string> written(const std::string& op, const std::string& key) {
    // Later writes overwrite earlier ones in the loop. The optional keeps "never written" apart
    // from a written empty string, which is a real value for some switches.
    std::optional<std::string> value;
    for (const json& args : home_test::calls(op))
      if (args.value("key", "") == key) value = args.value("value", "");
    return value;
  }

  std::shared_ptr<DesktopTabController> controller;
  int passwordDialogs = 0;
  bool passwordDialogAnswersOk = true;
};

TEST_F(SettingsPage, SwitchOpensTheTabAtAVisiblePageAndMovesAnOpenOne) {
  DesktopSettingPage* page = open(SettingsTabKey::safety);
  ASSERT_TRUE(page);
  EXPECT_EQ(controller->keys(), (QStringList{"Home", "Settings"}));
  EXPECT_EQ(controller->selected(), 1);
  EXPECT_EQ(page->current(), SettingsTabKey::safety);
  EXPECT_TRUE(find<QPushButton>("tab_safety")->isChecked());

  // Home is brought to the front first, so the selected index of 1 below proves that the second
  // open raised the existing tab.
  controller->jumpTo(0);
  EXPECT_EQ(open(SettingsTabKey::display), page) << "one Settings tab";
  EXPECT_EQ(controller->selected(), 1);
  EXPECT_EQ(page->current(), SettingsTabKey::display);
  EXPECT_EQ(controller->length(), 2);

  // A hidden page opens nothing and leaves the open page where it is.
  reopen();
  // Set before the first open, while only Home exists. The request for the hidden page must leave
  // the tab count at 1.
  ASSERT_TRUE(standin_configure(R"({"buildin":{"hide-security-settings":"Y"}})"));
  EXPECT_EQ(open(SettingsTabKey::safety), nullptr);
  EXPECT_EQ(controller->length(), 1);
  page = open(SettingsTabKey::account);
  ASSERT_TRUE(page);
  // Now the tab is open at Account, and the same hidden request must not move it.
  open(SettingsTabKey::safety);
  EXPECT_EQ(page->current(), SettingsTabKey::account);
  EXPECT_FALSE(find("tab_safety"));
  EXPECT_TRUE(find("tab_general"));
}

TEST_F(SettingsPage, ShortcutsCardShowsItsRowWhileEnabledAndPushesThePage) {
  // On an incoming-only client the shortcuts card is left out while the other cards stay.
  reopen({{"is_incoming_only", true}});
  open();
  EXPECT_FALSE(find("shortcutsCard")) << "incoming-only";
  EXPECT_TRUE(find("otherCard"));

  reopen();
  DesktopSettingPage* page = open();
  ASSERT_TRUE(find("shortcutsCard"));
  const bool enabledAtStart = app::models::ShortcutModel::isEnabled(*ctx);
  // Brings the switch to off whatever the default is, so the steps after it start from a known
  // state.
  if (enabledAtStart) clickBox("shortcutsEnabled");
  // The card is rebuilt after a click, so the test waits for the new box to be there and the row
  // below it to be gone before looking further.
  ASSERT_TRUE(runner_test::spinUntil(
      [&] { return find<QCheckBox>("shortcutsEnabled") && !find("shortcutsPassThrough"); }));
  EXPECT_FALSE(find("shortcutsConfigureRow"));

  clickBox("shortcutsEnabled");
  ASSERT_TRUE(runner_test::spinUntil([&] { return find("shortcutsConfigureRow") != nullptr; }));
  EXPECT_TRUE(app::models::ShortcutModel::isEnabled(*ctx));
  EXPECT_TRUE(find<QCheckBox>("shortcutsEnabled")->isChecked());
  // The flag is compared with its value before the click, so the test doesn't depend on the
  // default.
  const bool pass = app::models::ShortcutModel::isPassThrough(*ctx);
  clickBox("shortcutsPassThrough");
  ASSERT_TRUE(
      runner_test::spinUntil([&] { return app::models::ShortcutModel::isPassThrough(*ctx) != pass; }));

  app::settings::SettingsNavigator* nav = page->navigator(SettingsTabKey::general);
  // The row pushes the shortcuts page on top of the General page, giving a depth of 2; the back
  // button pops it and the card's page is current again.
  QTest::mouseClick(find<QPushButton>("shortcutsConfigureRow"), Qt::LeftButton);
  ASSERT_EQ(nav->depth(), 2);
  auto* shortcuts = qobject_cast<app::common::DesktopKeyboardShortcutsPage*>(nav->currentWidget());
  ASSERT_TRUE(shortcuts);
  QTest::mouseClick(shortcuts->findChild<QWidget*>("back"), Qt::LeftButton);
  EXPECT_EQ(nav->depth(), 1);
  EXPECT_TRUE(nav->currentWidget()->isAncestorOf(find("shortcutsCard")));
}

TEST_F(SettingsPage, MinimisedToolbarSwitchShowsOnlyWhileTheMainOneIsOn) {
  open();
  // False also for a box that isn't shown, so the waits below can use it while a card is being
  // rebuilt.
  auto ticked = [&](const char* name) {
    auto* box = find<QCheckBox>(name);
    return box && box->isChecked();
  };
  EXPECT_FALSE(ticked("allow-monitor-switch-main-toolbar"));
  EXPECT_FALSE(find("allow-monitor-switch-min-toolbar"));
  // Each box shows ticked once its card was built again from what was stored.
  clickBox("allow-monitor-switch-main-toolbar");
  ASSERT_TRUE(runner_test::spinUntil([&] { return find("allow-monitor-switch-min-toolbar") != nullptr; }));
  EXPECT_EQ(local("allow-monitor-switch-main-toolbar"), "Y");
  clickBox("allow-monitor-switch-min-toolbar");
  ASSERT_TRUE(runner_test::spinUntil([&] { return ticked("allow-monitor-switch-min-toolbar"); }));
  EXPECT_EQ(local("allow-monitor-switch-min-toolbar"), "Y");
  clickBox("allow-multi-edge-toolbar-dock");
  ASSERT_TRUE(runner_test::spinUntil([&] { return ticked("allow-multi-edge-toolbar-dock"); }));
  EXPECT_EQ(local("allow-multi-edge-toolbar-dock"), "Y");

  // Switching the main one off must clear both monitor switches, though only one was clicked, and
  // leave the docking switch at "Y".
  clickBox("allow-monitor-switch-main-toolbar");
  ASSERT_TRUE(runner_test::spinUntil([&] { return find("allow-monitor-switch-min-toolbar") == nullptr; }));
  EXPECT_FALSE(ticked("allow-monitor-switch-main-toolbar"));
  EXPECT_EQ(local("allow-monitor-switch-main-toolbar"), "");
  EXPECT_EQ(local("allow-monitor-switch-min-toolbar"), "");
  EXPECT_EQ(local("allow-multi-edge-toolbar-dock"), "Y");
}

// Runs five kinds of client in both directions, ten rounds in all. Here `on` is the state wanted
// after the click, so each round starts from the opposite one.
TEST_F(SettingsPage, TerminalSwitchesStoreTheirOwnTextsUnlessReadOnly) {
  const struct {
    bool custom, fixed, disabled;
  } kinds[] = {{false, false, false},
               {true, false, false},
               {false, true, false},
               {false, false, true},
               {true, true, true}};
  for (const auto& k : kinds) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(testing::Message() << "custom " << k.custom << " fixed " << k.fixed << " disabled "
                                      << k.disabled << (on ? " on" : " off"));
      reopen({{"is_custom_client", k.custom}, {"is_disable_settings", k.disabled}});
      // Stored as the other side; what the pages must not take for on: "y".
      ASSERT_TRUE(
          runner_test::finished(ctx->bind().mainSetUserDefaultOption("terminal-persistent", on ? "y" : "Y")));
      // For on = true the stored text is "y", which must read as off; for on = false it is "Y",
      // which reads as on.
      ASSERT_TRUE(runner_test::finished(
          ctx->bind().mainSetLocalOption("allow-terminal-clipboard-write", on ? "y" : "Y")));
      if (k.fixed) {
        ASSERT_TRUE(
            standin_configure(R"({"fixed":["terminal-persistent","allow-terminal-clipboard-write"]})"));
      }
      open(SettingsTabKey::display);
      auto* keep = find<QCheckBox>("terminal-persistent");
      auto* copy = find<QCheckBox>("allow-terminal-clipboard-write");
      ASSERT_TRUE(keep && copy);
      // With on = true the box has to start unticked although "y" is stored, which shows that the
      // comparison is exact.
      EXPECT_EQ(keep->isChecked(), !on);
      EXPECT_EQ(copy->isChecked(), !on);
      const bool editable = !k.fixed && !k.disabled;
      EXPECT_EQ(keep->isEnabled(), editable);
      EXPECT_EQ(copy->isEnabled(), editable);
      // Three of the five kinds are read-only; for them the shown state and the disabled boxes are
      // all there is to check.
      if (!editable) continue;
      keep->click();
      copy->click();
      // Waits for new boxes in the new state. The old pointers may be dangling by then, so they
      // are only compared and never followed.
      ASSERT_TRUE(runner_test::spinUntil([&] {
        auto* k2 = find<QCheckBox>("terminal-persistent");
        auto* c2 = find<QCheckBox>("allow-terminal-clipboard-write");
        return k2 && c2 && k2 != keep && c2 != copy && k2->isChecked() == on && c2->isChecked() == on;
      }));
      // Checked through the recorded call, because off is stored as "" in a standard client, and
      // reading that back would look the same as no write. A custom client writes "N".
      EXPECT_EQ(written("main_set_user_default_option", "terminal-persistent"),
                std::optional<std::string>(on ? "Y" : (k.custom ? "N" : "")));
      EXPECT_EQ(local("allow-terminal-clipboard-write"), on ? "Y" : "N");
    }
  }
}

// Each row gives the pick, the state of the password, the dialog's answer, whether the dialog must
// open, and the method stored at the end. In the second row the dialog is cancelled, so the
// temporary password stays; in the fourth, changes are disabled, so the pick is stored without a
// dialog.
TEST_F(SettingsPage, PermanentPasswordPickAsksForAPasswordOnlyWhenNoneCanBeUsed) {
  const struct {
    const char* pick;
    bool passwordSet, changeDisabled, ok;
    bool dialog;
    const char* stored;
  } rows[] = {
      {"use-permanent-password", false, false, true, true, "use-permanent-password"},
      {"use-permanent-password", false, false, false, true, "use-temporary-password"},
      {"use-permanent-password", true, false, true, false, "use-permanent-password"},
      {"use-permanent-password", false, true, true, false, "use-permanent-password"},
      {"use-both-passwords", false, false, true, false, "use-both-passwords"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.pick << " set " << row.passwordSet << " disabled "
                                    << row.changeDisabled << " ok " << row.ok);
    reopen({{"main_get_common", row.passwordSet ? "true" : "false"}});
    if (row.changeDisabled) {
      ASSERT_TRUE(standin_configure(R"({"buildin":{"disable-change-permanent-password":"Y"}})"));
    }
    // Every row starts from a method that none of them picks, so a stored pick shows as a change
    // and a cancelled one has a value to fall back to.
    ASSERT_TRUE(
        runner_test::finished(ctx->bind().mainSetOption("verification-method", "use-temporary-password")));
    // reopen() doesn't reset the fixture's own fields, so the count of the previous row would
    // carry over.
    passwordDialogs = 0;
    passwordDialogAnswersOk = row.ok;
    open(SettingsTabKey::safety);
    auto* server = &app::models::ServerModel::of(*ctx);
    // The page must show the stored method before the click, or the test would act on controls
    // that haven't caught up.
    ASSERT_TRUE(
        runner_test::spinUntil([&] { return find<QRadioButton>("use-temporary-password")->isChecked(); }));
    find<QRadioButton>(row.pick)->click();
    // The model and the radio button must agree. For the cancelled row this means that the
    // temporary choice is ticked again after the click on the permanent one.
    ASSERT_TRUE(runner_test::spinUntil([&] {
      tick();
      return server->verificationMethod() == row.stored && find<QRadioButton>(row.stored)->isChecked();
    }));
    EXPECT_EQ(passwordDialogs, row.dialog ? 1 : 0);
    EXPECT_EQ(ctx->bind().mainGetOptionSync("verification-method"), row.stored);
  }
}

TEST_F(SettingsPage, SecurityControlsStoreThroughTheServerModel) {
  // Both stored values lie outside their sets: "sometimes" has to show as the choice for both,
  // whose button name ends in an empty mode, and "7" as length 6.
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption("approve-mode", "sometimes")));
  ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption("temporary-password-length", "7")));
  open(SettingsTabKey::safety);
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick();
    return find<QRadioButton>("approve-")->isChecked();
  })) << "an approve mode outside the set reads as both";
  EXPECT_TRUE(find<QRadioButton>("length6")->isChecked());
  const app::models::ServerModel& server = app::models::ServerModel::of(*ctx);
  find<QRadioButton>("approve-click")->click();
  // A click isn't visible in the model at once, so each step waits until the model and the rebuilt
  // control both show it before the next one begins.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick();
    return server.approveMode() == "click" && find<QRadioButton>("approve-click")->isChecked();
  }));
  find<QRadioButton>("length10")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick();
    return server.temporaryPasswordLength() == "10" && find<QRadioButton>("length10")->isChecked();
  }));
  // Only a change from the starting value is expected, so the default may be either.
  const bool numeric = server.allowNumericOneTimePassword();
  find<QCheckBox>("numericPassword")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick();
    return server.allowNumericOneTimePassword() != numeric &&
           find<QCheckBox>("numericPassword")->isChecked() != numeric;
  }));
  EXPECT_EQ(ctx->bind().mainGetOptionSync("approve-mode"), "click");
  EXPECT_EQ(ctx->bind().mainGetOptionSync("temporary-password-length"), "10");
  EXPECT_EQ(app::models::ServerModel::of(*ctx).temporaryPassword(), "-")
      << "click only: no one-time password";

  // The button opens the dialog by itself; no method has been picked in this test, so the count is
  // exactly 1.
  find<QPushButton>("setPermanentPassword")->click();
  EXPECT_EQ(passwordDialogs, 1);
}

TEST_F(SettingsPage, LoginShowsTheSignedInUser) {
  int opened = 0;
  // Replaces the login dialog: it sets the user name and reports success. The lambda refers to the
  // local counter, so it must not run after this test has ended.
  ctx->container().put(
      std::make_shared<app::models::LoginDialogHook>(app::models::LoginDialogHook{[&]() -> QCoro::Task<bool> {
        ++opened;
        app::models::PeerLists::of(*ctx).user.userName = "ana";
        co_return true;
      }}));
  open(SettingsTabKey::account);
  EXPECT_TRUE(find("login"));
  EXPECT_FALSE(find("signedInUser"));
  QTest::mouseClick(find<QPushButton>("login"), Qt::LeftButton);
  // The login runs as a coroutine and the card changes after it, so the label is waited for before
  // its text is read.
  ASSERT_TRUE(runner_test::spinUntil([&] { return find("signedInUser") != nullptr; }));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(find<QLabel>("signedInUser")->text(), "ana");
  EXPECT_FALSE(find("login"));
}

TEST_F(SettingsPage, PagesAreBlockedDuringAVideoConnectionAndAfterAControllingPointerMove) {
  DesktopSettingPage* page = open(SettingsTabKey::general);
  // Visits every page once before blockedPage() is asked about it.
  for (SettingsTabKey key : DesktopSettingPage::tabKeys(*ctx)) page->jumpTo(key);
  // One video connection disables the content of all pages, not just the current one, and a count
  // of 0 enables them without another visit.
  ctx->stateGlobal().videoConnCount = 1;
  for (SettingsTabKey key : DesktopSettingPage::tabKeys(*ctx))
    EXPECT_FALSE(page->blockedPage(key)->content()->isEnabled())
        << app::models::settingsTabKeyName(key).toStdString();
  ctx->stateGlobal().videoConnCount = 0;
  for (SettingsTabKey key : DesktopSettingPage::tabKeys(*ctx))
    EXPECT_TRUE(page->blockedPage(key)->content()->isEnabled());

  // The peer moved the pointer just now; the page is entered.
  page->jumpTo(SettingsTabKey::display);
  app::settings::BlockedPage* display = page->blockedPage(SettingsTabKey::display);
  // The time is taken from the window's clock, in milliseconds since the epoch, so the check sees
  // the pointer move as recent; the system clock could be far from it.
  home_test::answer({{"main_get_mouse_time", static_cast<double>(clock->now().toMSecsSinceEpoch())}});
  // The guard sits around the content, so the enter and leave events go to the content's parent.
  QWidget* guarded = display->content()->parentWidget();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(guarded, &enter);
  // The clock moves by 120 ms only while something waits on it and otherwise stands still, so the
  // pointer time sent above doesn't grow old before the check compares it.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    // The check waits on the window's clock once it has asked the core.
    tick(clock->pending() > 0 ? std::chrono::milliseconds(120) : std::chrono::milliseconds(0));
    return display->block()->blocked.value();
  }));
  QEvent leave(QEvent::Leave);
  // Leaving lifts the block within the event itself; there is no wait before the expectation, so a
  // delayed release would fail here.
  QApplication::sendEvent(guarded, &leave);
  EXPECT_FALSE(display->block()->blocked.value());
}

}  // namespace
}  // namespace settings_test
