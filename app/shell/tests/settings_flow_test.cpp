// The Settings tab in the real main window: the home page's "Change Password"
// opens it on the Security page, and a toolbar switch of the General page
// reaches the toolbar of a remote window that is open at the time; the
// Account page signs in on the account stand-in through the login dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "features/account/view/login_dialog.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/set_password_dialog.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/settings/view/desktop_setting_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/dialog.h"
#include "shell/tests/remote_windows.h"
#include "testing/account_window.h"
#include "testing/bridge_support.h"

namespace {

using app::desktop::DesktopTabController;
using app::models::SettingsTabKey;
using app::settings::DesktopSettingPage;
using json = nlohmann::json;
using runner_test::spinUntil;

// Drives the Settings tab by clicking real widgets and reads the outcome from the tab controller,
// the page and the core. The first fixture runs whole runner windows, so that a setting can be
// followed from the main window into an open remote window. The later ones put a tab page into a
// home test window and register the hooks through which it opens settings and dialogs. Those
// hooks, and the core's configured answers, are set before the tab page is built. The computer
// named here is the one the first fixture describes to the core and then connects to.
const QString kTwoDisplays = QStringLiteral("100000011");

class SettingsFlow : public app_test::RemoteWindows {
 protected:
  // One computer without a password, with two small displays.
  void useFixture() {
    // The directory is created before the fixture names it. A failed ASSERT in this helper leaves
    // only the helper, not the test that called it.
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    json display = {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}};
    json second = display;
    // The second display starts where the first one, 320 wide, ends, so the two lie side by side
    // without overlap.
    second["x"] = 320;
    const json fixture = {{"computers",
                           {{{"id", kTwoDisplays.toStdString()},
                             {"files", home.filePath("files").toStdString()},
                             {"platform", "Mac OS"},
                             {"displays", json::array({display, second})},
                             {"fps", 10}}}}};
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), fixture));
  }
  // Looks the page up anew on each call and answers null while there is no Settings tab. Keep it
  // that way: the main window can be rebuilt during a test, and a stored pointer would then be
  // stale.
  DesktopSettingPage* settingsPage() {
    DesktopTabController* t = tabs(0);
    return t ? qobject_cast<DesktopSettingPage*>(t->widget("Settings")) : nullptr;
  }
  // Answers the first child of that name that is visible, which in Qt also requires its parents to
  // be shown. Hidden widgets of the same name are passed over, and null means that none is on
  // screen.
  template <class T = QWidget>
  T* shown(QWidget* in, const QString& name) {
    if (!in) return nullptr;
    for (T* w : in->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
};

TEST_F(SettingsFlow, ChangePasswordOpensSecurityAndAToolbarSwitchReachesAnOpenRemoteWindow) {
  useFixture();
  app::WindowContext& main = mainWindow();
  QMainWindow* frame = host->frame(0);
  auto* change = shown<QToolButton>(frame, "changePassword");
  ASSERT_TRUE(change);
  change->click();
  ASSERT_TRUE(settle([&] { return settingsPage() != nullptr; }));
  DesktopSettingPage* settings = settingsPage();
  EXPECT_EQ(settings->current(), SettingsTabKey::safety);
  // Home is tab 0, so the newly opened Settings tab is 1.
  EXPECT_EQ(tabs(0)->selected(), 1);

  // Again, from Home on another page: the one tab is selected and moved.
  settings->jumpTo(SettingsTabKey::display);
  tabs(0)->jumpTo(0);
  change = shown<QToolButton>(frame, "changePassword");
  ASSERT_TRUE(change);
  change->click();
  EXPECT_EQ(tabs(0)->keys(), (QStringList{"Home", "Settings"}));
  EXPECT_EQ(tabs(0)->selected(), 1);
  // The same pointer as before: the open page was reused, not closed and built again.
  EXPECT_EQ(settingsPage(), settings);
  EXPECT_EQ(settings->current(), SettingsTabKey::safety);

  const int id = connect(main, kTwoDisplays);
  app::desktop::RemotePage* remote = page(id, kTwoDisplays);
  ASSERT_TRUE(live(remote));
  // The pin shows that the toolbar has been built. Only after that does the missing monitor switch
  // below mean that it is turned off, and not that the toolbar is still to come.
  ASSERT_TRUE(settle([&] { return remote->findChild<QWidget*>("toolbar_pin") != nullptr; }));
  EXPECT_FALSE(remote->findChild<QWidget*>("toolbar_monitorSwitch"));

  settings->jumpTo(SettingsTabKey::general);
  auto* box = shown<QCheckBox>(frame, "allow-monitor-switch-main-toolbar");
  ASSERT_TRUE(box);
  box->click();
  EXPECT_TRUE(settle([&] {
    // Looked up on every pass, because the switch rebuilds the windows. The pointers taken before
    // the click, `remote`, `settings` and `box`, must not be used from here on.
    app::desktop::RemotePage* now = page(id, kTwoDisplays);
    return now && now->findChild<QWidget*>("toolbar_monitorSwitch") != nullptr;
  }));
  // The main window was rebuilt with the others; its Settings tab is open again.
  EXPECT_TRUE(settle([&] { return settingsPage() != nullptr && tabs(0)->selected() == 1; }));
  EXPECT_EQ(settingsPage()->current(), SettingsTabKey::general);
}

// Starts signed out, with the real login dialog behind the hook, so that a click on the Account
// page runs the whole sign-in.
class SettingsLogin : public home_test::AccountWindow {
 public:
  void SetUp() override {
    AccountWindow::SetUp();
    // Token and user name are both emptied; either one left over from the base fixture would
    // contradict the signed-out start.
    setLocal(QStringLiteral("access_token"), QString());
    lists().user.userName = QString();
    ctx->container().put(std::make_shared<app::models::LoginDialogHook>(
        app::models::LoginDialogHook{[this]() -> QCoro::Task<bool> {
          auto dialog = app::account::loginDialog(*ctx);
          // Anything but a plain true, such as a dialog closed without an answer, counts as not
          // signed in.
          co_return (co_await std::move(dialog)) == true;
        }}));
    app::settings::installSettingsHooks(*ctx);
    tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
    tabs->resize(content->size());
    // The tests ask isVisible(), which stays false for children of a page that was never shown.
    tabs->show();
  }
  // The name belongs to a wrapping widget and the line edit is inside it. Null is answered if
  // either is absent, so the result also serves to wait for the dialog's content.
  QLineEdit* field(QWidget* in, const char* name) {
    auto* w = in ? in->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    return w ? w->findChild<QLineEdit*>() : nullptr;
  }
  app::desktop::DesktopTabPage* tabs = nullptr;
};

TEST_F(SettingsLogin, LoginOnTheAccountPageShowsTheSignedInUser) {
  DesktopSettingPage::switch2page(*ctx, SettingsTabKey::account);
  auto* page = qobject_cast<DesktopSettingPage*>(tabs->controller().widget("Settings"));
  ASSERT_TRUE(page);
  auto* login = page->findChild<QPushButton*>("login");
  ASSERT_TRUE(login && login->isVisible());
  login->click();
  // This local hides the fixture's dialog(), which is why the calls below go through `this`.
  QWidget* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    dialog = this->dialog(app::account::kLoginDialogTag);
    return dialog && field(dialog, "loginUser");
  }));
  QTest::keyClicks(field(dialog, "loginUser"), QStringLiteral("ana"));
  QTest::keyClicks(field(dialog, "loginPassword"), QString::fromLatin1(standin::kApiPassword));
  // Return in the password field submits the dialog; no button is pressed.
  QTest::keyClick(field(dialog, "loginPassword"), Qt::Key_Return);
  auto* user = page->findChild<QLabel*>("signedInUser");
  // The label is part of the page from the start but hidden, so the wait is for its visibility and
  // for the dialog to be gone, not for the label to exist.
  ASSERT_TRUE(pumpUntil([&] { return user->isVisible() && !this->dialog(app::account::kLoginDialogTag); }));
  EXPECT_EQ(user->text(), "ana");
  EXPECT_FALSE(login->isVisible());
}

class SettingsButton : public home_test::HomeWindow {};

// Runs through the four combinations of the two flags; the button is there only when both are off.
TEST_F(SettingsButton, ShowsUnlessIncomingOnlyOrDisabledAndOpensGeneral) {
  app::settings::installSettingsHooks(*ctx);
  const struct {
    bool incomingOnly, disabled, shown;
  } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "incoming-only " << row.incomingOnly << " disabled " << row.disabled);
    home_test::answer({{"is_incoming_only", row.incomingOnly}, {"is_disable_settings", row.disabled}});
    // Built after the answers are set and dropped at the end of the pass, so each row gets a page
    // that saw its own flags and has no Settings tab from the row before.
    auto tabs = std::make_unique<app::desktop::DesktopTabPage>(*ctx, content.get());
    auto* button = tabs->findChild<QToolButton*>("settingsButton");
    EXPECT_EQ(button != nullptr, row.shown);
    if (!button) continue;
    button->click();
    auto* page = qobject_cast<DesktopSettingPage*>(tabs->controller().widget("Settings"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->current(), SettingsTabKey::general);
  }
}

TEST_F(SettingsButton, OutgoingOnlyGearOpensTheFirstVisiblePage) {
  home_test::answer({{"is_outgoing_only", true}});
  // With the General page hidden, the Security page is the first one left for the gear to open.
  ASSERT_TRUE(standin_configure(R"({"buildin":{"hide-general-settings":"Y"}})"));
  app::settings::installSettingsHooks(*ctx);
  auto tabs = std::make_unique<app::desktop::DesktopTabPage>(*ctx, content.get());
  auto* gear = tabs->findChild<QToolButton*>("cornerSettings");
  ASSERT_TRUE(gear);
  gear->click();
  auto* page = qobject_cast<DesktopSettingPage*>(tabs->controller().widget("Settings"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->current(), SettingsTabKey::safety);

  // No visible page: the gear opens nothing.
  tabs.reset();
  std::vector<SettingsTabKey> opened;
  // Replaces the hooks installed above: one callback records the page asked for, the other answers
  // an empty list of pages.
  ctx->container().put(std::make_shared<app::models::SettingsHooks>(app::models::SettingsHooks{
      {}, [&](SettingsTabKey key) { opened.push_back(key); }, [] { return QList<SettingsTabKey>(); }}));
  tabs = std::make_unique<app::desktop::DesktopTabPage>(*ctx, content.get());
  gear = tabs->findChild<QToolButton*>("cornerSettings");
  ASSERT_TRUE(gear);
  gear->click();
  EXPECT_TRUE(opened.empty());
  // Home is still the only tab.
  EXPECT_EQ(tabs->controller().length(), 1);
}

// The Security page with the set-password dialog the main window hands it.
class SettingsPassword : public home_test::HomeWindow {
 public:
  void SetUp() override {
    HomeWindow::SetUp();
    app::settings::installSettingsHooks(*ctx);
    // The callback that the page passes in is handed on to the dialog, which links the dialog's
    // outcome back to the page.
    ctx->container().put(std::make_shared<app::models::SetPasswordDialogHook>(
        app::models::SetPasswordDialogHook{[this](std::function<void()> notEmpty) {
          app::desktop::widgets::setPasswordDialog(*ctx, std::move(notEmpty));
        }}));
    tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
    tabs->resize(content->size());
    tabs->show();
  }
  // Reads the stored option from the core, so a test can tell what was saved from what the radio
  // buttons show.
  QString method() { return ctx->bind().mainGetOptionSync("verification-method"); }
  // Clicks the radio button and waits for the dialog this brings up. Null means that the button
  // was not found or that no dialog came in time.
  QWidget* pickPermanent() {
    auto* radio = tabs->findChild<QRadioButton*>("use-permanent-password");
    if (!radio) return nullptr;
    radio->click();
    QWidget* d = nullptr;
    runner_test::spinUntil([&] { return (d = dialog(QStringLiteral("set-password"))) != nullptr; });
    return d;
  }
  void type(QWidget* d, const char* name, const QString& text) {
    QTest::keyClicks(d->findChild<app::common::DialogTextField*>(name)->field(), text);
  }
  app::desktop::DesktopTabPage* tabs = nullptr;
};

TEST_F(SettingsPassword, PermanentPasswordIsStoredOnlyOnceOneWasSet) {
  ASSERT_TRUE(
      runner_test::finished(ctx->bind().mainSetOption("verification-method", "use-temporary-password")));
  DesktopSettingPage::switch2page(*ctx, SettingsTabKey::safety);
  // Ticks before each look, so that the page can catch up with the stored option.
  auto temporaryShown = [&] {
    tick();
    return tabs->findChild<QRadioButton*>("use-temporary-password")->isChecked();
  };
  ASSERT_TRUE(runner_test::spinUntil(temporaryShown));
  QWidget* d = pickPermanent();
  ASSERT_TRUE(d);
  button(d, "Cancel")->click();
  ASSERT_TRUE(runner_test::spinUntil([&] { return !dialog(QStringLiteral("set-password")); }));
  // The click had already checked the other radio button, so this waits for the page to put the
  // choice back after Cancel.
  EXPECT_TRUE(runner_test::spinUntil(temporaryShown));
  EXPECT_EQ(method(), "use-temporary-password");

  d = pickPermanent();
  ASSERT_TRUE(d);
  type(d, "password", "Glimmer7x");
  type(d, "confirmation", "Glimmer7x");
  button(d, "OK")->click();
  // Waits for the stored option and the radio button together, as either may change first.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick();
    return method() == "use-permanent-password" &&
           tabs->findChild<QRadioButton*>("use-permanent-password")->isChecked();
  }));
  // Asks the core itself whether a password is set; the answer is the text "true", wrapped in the
  // optional of the wait.
  EXPECT_EQ(runner_test::await(ctx->bind().mainGetCommon("permanent-password-set")),
            std::optional<QString>("true"));
}

}  // namespace
