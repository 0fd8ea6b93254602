// The status card under the ID and password boards: which one the state of
// the core chooses, and what its buttons do.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "kit/translate.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::desktop::DesktopHomePage;

// The page is built on the first look at it, so a test sets the core's answers and the update
// address first and calls page(), text() or buttonText() afterwards. The helpers look the card up
// anew on each call and so read whichever card is shown at that moment.
class StatusCards : public HomeWindow {
 protected:
  // Builds the tab page once with content as its Qt parent and finds the home page below it. The
  // result is dereferenced without a check, so the tab page must hold a DesktopHomePage as soon as
  // it is constructed and shown.
  DesktopHomePage& page() {
    if (!m_tabs) {
      m_tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
      m_tabs->resize(content->size());
      m_tabs->show();
    }
    return *m_tabs->findChild<DesktopHomePage*>();
  }
  // A missing card and a missing label both give a null QString, which compares equal to an empty
  // one. Rows without a title or help can therefore compare with QString() whether the label is
  // absent or blank.
  QString text(const char* name) {
    QWidget* card = page().statusCard();
    auto* l = card ? card->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
  }
  QString buttonText() {
    QWidget* card = page().statusCard();
    auto* b = card ? card->findChild<QPushButton*>("cardButton") : nullptr;
    return b ? b->text() : QString();
  }
  QString tr(const QString& key) { return app::common::translate(*ctx, key); }
  // Everything granted and installed: no card unless a row says otherwise.
  static json granted(json more = json::object()) {
    // Keys in more replace the defaults: granted({{"main_is_process_trusted", false}}) keeps four
    // answers true and turns one false. Keys that are not among the defaults are added.
    json a = {{"main_is_can_screen_recording", true},
              {"main_is_process_trusted", true},
              {"main_is_can_input_monitoring", true},
              {"main_is_installed", true},
              {"main_is_installed_daemon", true}};
    a.update(more);
    return a;
  }
  static json update(json more = json::object()) {
    // The caller's values are merged here first and then laid over the grants, so
    // update({{"main_is_installed", false}}) still ends with false. The update address is not part
    // of these answers; a test sets it in stateGlobal().
    json a = {{"main_uri_prefix_sync", "velmoran://"}, {"main_get_new_version", "9.9.9"}};
    a.update(more);
    return granted(a);
  }
  // Not owned: the parent widget deletes it, so it must be set to null when a test replaces the
  // window.
  app::desktop::DesktopTabPage* m_tabs = nullptr;
};

// Rows in which two conditions hold at once fix the order of the rules. "screen recording" also
// denies main_is_process_trusted, yet config_screen must win over config_acc.
TEST_F(StatusCards, TheFirstRuleThatAppliesChoosesTheCard) {
  const QString newer = QStringLiteral("https://downloads.invalid/9.9.9");
  const struct Row {
    const char* name;
    json answers;
    QString updateUrl;
    QString title, text, button, help;  // text as a key; empty title: no card unless text
  } rows[] = {
      {"nothing to show", granted(), {}, {}, {}, {}, {}},
      {"update, installed", update(), newer, "Status", "*", "Update", "Changelog"},
      {"update, not installed", update({{"main_is_installed", false}}), newer, "Status", "*", "Download", {}},
      {"no update address", update(), {}, {}, {}, {}, {}},
      {"another URI prefix", update({{"main_uri_prefix_sync", "glimmerstead://"}}), newer, {}, {}, {}, {}},
      {"custom client", update({{"is_custom_client", true}}), newer, {}, {}, {}, {}},
      {"core error", granted({{"main_get_error", "Disk full"}}), {}, {}, "Disk full", {}, {}},
      {"screen recording",
       granted({{"main_is_can_screen_recording", false}, {"main_is_process_trusted", false}}),
       {},
       "Permissions",
       "config_screen",
       "Configure",
       "Help"},
      {"accessibility",
       granted({{"main_is_process_trusted", false}}),
       {},
       "Permissions",
       "config_acc",
       "Configure",
       "Help"},
      {"outgoing-only skips to input monitoring",
       granted({{"is_outgoing_only", true},
                {"main_is_can_screen_recording", false},
                {"main_is_process_trusted", false},
                {"main_is_can_input_monitoring", false}}),
       {},
       "Permissions",
       "config_input",
       "Configure",
       "Help"},
      {"background service",
       granted({{"main_is_installed_daemon", false}}),
       {},
       {},
       "install_daemon_tip",
       "Install",
       {}},
      {"not installed: no service card",
       granted({{"main_is_installed_daemon", false}, {"main_is_installed", false}}),
       {},
       {},
       {},
       {},
       {}},
      {"hidden cards keep the service card",
       granted({{"main_get_buildin_option", "Y"}, {"main_is_installed_daemon", false}}),
       {},
       {},
       "install_daemon_tip",
       "Install",
       {}},
      {"hidden cards",
       granted({{"main_get_buildin_option", "Y"}, {"main_is_process_trusted", false}}),
       {},
       {},
       {},
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // gtest has already run SetUp for this test and runs TearDown after it. Tearing down first and
    // setting up again keeps the calls paired and gives each row a fresh window.
    TearDown();
    SetUp();
    // The pointer still refers to the window just torn down; null makes page() build a new one.
    m_tabs = nullptr;
    // Answers and address are in place before page() builds anything, so the page does not start
    // from another state than the row's.
    answer(row.answers);
    ctx->stateGlobal().updateUrl = row.updateUrl;
    page();
    // The first poll reads the core's error.
    const QString error = QString::fromStdString(row.answers.value("main_get_error", std::string()));
    // tick() comes before the comparison, so a row without an error, where both sides are empty
    // from the start, still gets a turn of polling.
    ASSERT_TRUE(runner_test::spinUntil([&] {
      tick();
      return page().systemError() == error;
    }));
    // Both fields must be empty to mean no card: "core error" has no title but the text "Disk
    // full".
    if (row.title.isEmpty() && row.text.isEmpty()) {
      EXPECT_EQ(page().statusCard(), nullptr);
      continue;
    }
    ASSERT_NE(page().statusCard(), nullptr);
    EXPECT_LE(page().findChild<QWidget*>("leftColumn")->minimumSizeHint().width(),
              page().findChild<QWidget*>("leftPane")->width())
        << "the card pushes the pane's content out of view";
    EXPECT_EQ(text("cardTitle"), row.title.isEmpty() ? QString() : tr(row.title));
    // The star marks the update card, whose text carries the version. Its end must show the 9.9.9
    // that update() gives as main_get_new_version.
    if (row.text == "*")
      EXPECT_TRUE(text("cardText").endsWith(" (9.9.9).")) << text("cardText").toStdString();
    else
      EXPECT_EQ(text("cardText"), tr(row.text));
    EXPECT_EQ(buttonText(), row.button.isEmpty() ? QString() : tr(row.button));
    EXPECT_EQ(text("cardHelp"), row.help.isEmpty() ? QString() : tr(row.help));
  }
}

TEST_F(StatusCards, ClosingTheUpdateCardShowsTheNextOneForTheLifeOfThePage) {
  // Two cards apply at once, the update and the missing service behind it. Without the second,
  // nothing could appear after the first is closed.
  answer(update({{"main_is_installed_daemon", false}}));
  QString installed;
  // The Update button hands its address to this recorder. The lambda holds installed by reference,
  // so it must not be called after the test body ends.
  ctx->container().put(std::make_shared<app::desktop::UpdateHandler>(
      app::desktop::UpdateHandler{[&](const QString& url) { installed = url; }}));
  ctx->stateGlobal().updateUrl = "https://downloads.invalid/a";
  ASSERT_EQ(text("cardTitle"), tr("Status"));
  QTest::mouseClick(page().statusCard()->findChild<QPushButton*>("cardButton"), Qt::LeftButton);
  EXPECT_EQ(installed, "https://downloads.invalid/a");

  QTest::mouseClick(page().statusCard()->findChild<QToolButton*>("closeCard"), Qt::LeftButton);
  EXPECT_TRUE(page().cardClosed);
  EXPECT_EQ(text("cardText"), tr("install_daemon_tip")) << "the next card shows at once";
  // A different address arrives after the closing and the update card still stays away, so the
  // closing is not tied to one address.
  ctx->stateGlobal().updateUrl = "https://downloads.invalid/b";
  EXPECT_EQ(text("cardText"), tr("install_daemon_tip"));

  // The settings tab and back keep the closed card away.
  app::desktop::DesktopTabPage::onAddSetting(*ctx);
  tick();
  EXPECT_EQ(text("cardText"), tr("install_daemon_tip"));

  // The stopped service has no card to install it.
  (void)runner_test::finished(ctx->bind().mainSetOption("stop-service", "Y"));
  // The option is set in the core and the page's flag follows later, so the clock moves a second
  // per turn until it does.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick(std::chrono::seconds(1));
    return page().serviceStopped().value();
  }));
  // The core still answers that the daemon is not installed; the stopped service alone takes the
  // card away.
  EXPECT_EQ(page().statusCard(), nullptr);
}

TEST_F(StatusCards, AGrantedPermissionMakesWayForTheNextCard) {
  answer(granted({{"main_is_process_trusted", false}, {"main_is_installed_daemon", false}}));
  ASSERT_EQ(text("cardText"), tr("config_acc"));
  QTest::mouseClick(page().statusCard()->findChild<QPushButton*>("cardButton"), Qt::LeftButton);
  EXPECT_TRUE(page().watchAccessibility);
  // The list must hold a call before back() may be used on it.
  ASSERT_FALSE(calls("main_is_process_trusted").empty());
  EXPECT_EQ(calls("main_is_process_trusted").back()["prompt"], true) << "the system asks the user";

  // granted() names each permission, so this turns main_is_process_trusted true again and leaves
  // the missing service as the one thing to report.
  answer(granted({{"main_is_installed_daemon", false}}));
  // Nothing is clicked here: the watch started by the button has to notice the grant and end by
  // itself.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    tick(std::chrono::seconds(1));
    return !page().watchAccessibility;
  }));
  EXPECT_EQ(text("cardText"), tr("install_daemon_tip"));
  QTest::mouseClick(page().statusCard()->findChild<QPushButton*>("cardButton"), Qt::LeftButton);
  EXPECT_EQ(calls("main_is_installed_daemon").back()["prompt"], true);
}

TEST_F(StatusCards, AnIncomingOnlyPageOffersQuitWhenAllIsWell) {
  // The same answers without is_incoming_only give no card in the table above, so the card here
  // comes from that flag alone.
  answer(granted({{"is_incoming_only", true}}));
  ASSERT_NE(page().statusCard(), nullptr);
  auto* quit = page().statusCard()->findChild<QPushButton*>("quitButton");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->text(), tr("Quit"));
}

}  // namespace
}  // namespace home_test
