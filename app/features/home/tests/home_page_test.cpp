// The home page of the main window: its face by the app's name, the layouts of
// incoming-only and outgoing-only installations, the ID and one-time password
// boards that the page's poll keeps up to date, and the connection page's field,
// Connect button and menu of connection kinds.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "core/bridge/velmoran_impl.h"
#include "features/home/view/connection_page.h"
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/online_status_widget.h"
#include "kit/widgets/id_field.h"
#include "kit/widgets/popup_menu.h"
#include "session/connect.h"
#include "session/server_model.h"
#include "testing/home_window.h"

namespace home_test {
namespace {

using app::desktop::ConnectionPage;
using app::desktop::DesktopHomePage;
using app::desktop::widgets::OnlineStatusWidget;

class HomePage : public HomeWindow {
 protected:
  DesktopHomePage& page() {
    if (!m_tabs) {
      m_tabs = new app::desktop::DesktopTabPage(*ctx, content.get());
      m_tabs->resize(content->size());
      m_tabs->show();
    }
    return *m_tabs->findChild<DesktopHomePage*>();
  }
  // Polls until `done`: the page's once-a-second poll, on the fake clock.
  bool pollUntil(const std::function<bool()>& done) {
    page();
    return runner_test::spinUntil([&] {
      clock->advance(std::chrono::seconds(1));
      standin_flush();
      runner_test::drain();
      return done();
    });
  }
  QStringList kinds() {
    ConnectionPage* c = page().connectionPage();
    c->kindsButton()->click();
    QStringList labels;
    if (!c->kindsMenu()) return labels;
    for (auto* b : c->kindsMenu()->findChildren<QPushButton*>()) labels << b->text();
    return labels;
  }
  template <class T>
  T* find(const char* name) {
    return page().findChild<T*>(QString::fromLatin1(name));
  }
  app::desktop::DesktopTabPage* m_tabs = nullptr;
};

TEST_F(HomePage, TheFaceFollowsTheAppName) {
  for (const char* name : {"GlimmersteadViewer", "Velmoran", "GlimmersteadTechnician", "GlimmersteadHost"}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    m_tabs = nullptr;
    answer({{"main_get_app_name_sync", name}});
    const bool base =
        QString::fromLatin1(name) == "GlimmersteadViewer" || QString::fromLatin1(name) == "Velmoran";
    EXPECT_EQ(page().connectionPage() != nullptr, base);
    EXPECT_EQ(find<QWidget>("editionFace") == nullptr, base);
    // Whatever the face, the page registers the service flag.
    EXPECT_EQ(ctx->container().find<QProperty<bool>>(QStringLiteral("stop-service")),
              &page().serviceStopped());
  }
}

TEST_F(HomePage, ThePollShowsTheIdTheErrorAndTheStoppedService) {
  answer({{"main_get_my_id", "111222333"}});
  // The ID and the one-time password come in answers of their own.
  ASSERT_TRUE(pollUntil([&] {
    return page().idField()->text() == "111 222 333" && !page().passwordField()->text().isEmpty();
  }));
  OnlineStatusWidget* line = find<OnlineStatusWidget>("onlineStatus");
  ASSERT_NE(line, nullptr);

  answer({{"main_get_my_id", "444555666"}, {"main_get_error", "Network unreachable"}});
  ASSERT_TRUE(
      runner_test::finished(ctx->bind().mainSetOption(QStringLiteral("stop-service"), QStringLiteral("Y"))));
  ASSERT_TRUE(pollUntil([&] {
    return page().idField()->text() == "444 555 666" && page().serviceStopped().value() &&
           page().systemError() == "Network unreachable";
  }));
  EXPECT_EQ(line->statusText(), "Service is not running");
  // The server model reads the flag at its own moment of a poll: the one after, at the latest.
  EXPECT_TRUE(pollUntil([&] { return page().passwordField()->text() == "-"; }))
      << "a stopped service lets nobody in with it";
}

TEST_F(HomePage, TheOneTimePasswordShowsOnlyWhereItLetsPeersIn) {
  const struct {
    const char* approveMode;
    const char* verification;
    bool shown;
  } cases[] = {
      {"", "", true},
      {"password", "use-temporary-password", true},
      {"click", "", false},
      {"", "use-permanent-password", false},
      // Unknown methods count as both passwords.
      {"", "no-such-method", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.approveMode) + "/" + c.verification);
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption("approve-mode", c.approveMode)));
    ASSERT_TRUE(runner_test::finished(ctx->bind().mainSetOption("verification-method", c.verification)));
    // The model's own read of both options, not only the field, which may
    // already show what the case before left.
    const app::models::ServerModel& server = app::models::ServerModel::of(*ctx);
    const QString method = QString(c.verification).startsWith("use-") ? c.verification : "use-both-passwords";
    ASSERT_TRUE(pollUntil([&] {
      return server.approveMode() == c.approveMode && server.verificationMethod() == method &&
             (page().passwordField()->text() != "-") == c.shown;
    }));
    auto* refresh = find<QWidget>("refreshPassword");
    EXPECT_EQ(!refresh->isHidden(), c.shown);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseDClick(page().passwordField(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), c.shown ? page().passwordField()->text() : "before");
  }
  // The refresh button asks the core for a new password, which the next poll shows.
  const QString before = page().passwordField()->text();
  QTest::mouseClick(find<QWidget>("refreshPassword"), Qt::LeftButton);
  ASSERT_TRUE(pollUntil([&] { return page().passwordField()->text() != before; }));
  EXPECT_EQ(calls("main_update_temporary_password").size(), 1u);
}

TEST_F(HomePage, LayoutsOfIncomingOnlyAndOutgoingOnlyInstallations) {
  answer({{"is_outgoing_only", true}});
  EXPECT_EQ(find<QWidget>("idBoard"), nullptr);
  EXPECT_EQ(find<QWidget>("passwordBoard"), nullptr);
  EXPECT_EQ(find<QWidget>("yourDesktop"), nullptr);
  EXPECT_EQ(find<QLabel>("deskTip")->text(), "This copy can only connect to other computers.");
  EXPECT_NE(find<QWidget>("cornerSettings"), nullptr);
  EXPECT_NE(page().connectionPage(), nullptr);
  EXPECT_EQ(find<OnlineStatusWidget>("onlineStatus"), nullptr) << "no incoming connections to report";

  TearDown();
  SetUp();
  m_tabs = nullptr;
  answer({{"is_incoming_only", true}, {"is_disable_settings", true}});
  EXPECT_EQ(page().connectionPage(), nullptr);
  EXPECT_EQ(find<QWidget>("leftPane")->width(), 280);
  EXPECT_NE(find<QWidget>("leftPane")->findChild<OnlineStatusWidget*>(), nullptr);
  EXPECT_LE(find<QWidget>("leftColumn")->minimumSizeHint().width(), 280)
      << "the pane would cut its controls off";
  EXPECT_EQ(find<QWidget>("changePassword"), nullptr);
  EXPECT_NE(find<QWidget>("idMore"), nullptr) << "the settings stay reachable";
}

TEST_F(HomePage, TheFieldGroupsTheIdAndConnectPassesItWithoutSpaces) {
  ConnectionPage* c = page().connectionPage();
  c->field()->setFocus();
  QTest::keyClicks(c->field(), QStringLiteral("123456789/r"));
  EXPECT_EQ(c->field()->text(), "123 456 789/r");
  EXPECT_EQ(c->idController().text(), "123 456 789/r");
  c->connectButton()->click();
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("main_handle_relay_id").empty(); }));
  EXPECT_EQ(calls("main_handle_relay_id")[0]["id"], "123456789/r");

  // Enter connects to what is typed.
  c->field()->clear();
  QTest::keyClicks(c->field(), QStringLiteral("987654321"));
  QTest::keyClick(c->field(), Qt::Key_Return);
  ASSERT_TRUE(runner_test::spinUntil([] { return calls("main_handle_relay_id").size() == 2; }));
  EXPECT_EQ(calls("main_handle_relay_id")[1]["id"], "987654321");

  // Blanks alone connect to nothing.
  c->field()->setText(QStringLiteral("   "));
  c->connectButton()->click();
  runner_test::drain();
  EXPECT_EQ(calls("main_handle_relay_id").size(), 2u);

  // A connection started elsewhere in the window shows its id here.
  (void)app::common::connect(*ctx, {.id = QStringLiteral("555000111")});
  EXPECT_EQ(c->field()->text(), "555 000 111");
  EXPECT_EQ(c->idController().id(), "555000111");
}

TEST_F(HomePage, TheFieldStartsWithTheLastIdAndSelectsItOnFocus) {
  answer({{"main_get_last_remote_id", "987654321"}});
  ConnectionPage* c = page().connectionPage();
  ASSERT_TRUE(runner_test::spinUntil([&] { return c->field()->text() == "987 654 321"; }));
  c->field()->setFocus();
  ASSERT_TRUE(runner_test::spinUntil([&] { return c->field()->selectedText() == "987 654 321"; }));
  EXPECT_TRUE(c->field()->placeholderText().isEmpty()) << "no hint while focused";
  c->connectButton()->setFocus();
  EXPECT_EQ(c->field()->placeholderText(), "Enter Remote ID");
}

TEST_F(HomePage, TheKindsMenuFollowsTheAppName) {
  EXPECT_EQ(kinds(), (QStringList{"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling"}));
  EXPECT_TRUE(page().connectionPage()->menuOpen.value());
  // Choosing an entry closes the menu and opens that kind.
  page().connectionPage()->field()->setText(QStringLiteral("123456789"));
  button(page().connectionPage()->kindsMenu(), "Transfer file")->click();
  EXPECT_FALSE(page().connectionPage()->menuOpen.value());
  ASSERT_TRUE(runner_test::spinUntil([] { return !calls("main_handle_relay_id").empty(); }));

  TearDown();
  SetUp();
  m_tabs = nullptr;
  answer({{"main_get_app_name_sync", "GlimmersteadTechnician"}});
  // The page as the technician app would place it.
  auto* c = new ConnectionPage(*ctx, content.get());
  c->show();
  c->kindsButton()->click();
  QStringList labels;
  for (auto* b : c->kindsMenu()->findChildren<QPushButton*>()) labels << b->text();
  EXPECT_EQ(labels, QStringList{"Transfer file"});
}

TEST_F(HomePage, LeavingFullScreenRestoresTheResizeEdgeUnlessMaximized) {
  page();
  app::models::StateGlobal& state = ctx->stateGlobal();
  state.setFullscreen(true, false);
  EXPECT_EQ(state.resizeEdgeSize.value(), 0.0);
  state.setFullscreen(false, false);
  EXPECT_EQ(state.resizeEdgeSize.value(), 5.0);
  state.maximized = true;
  state.setFullscreen(true, false);
  state.setFullscreen(false, false);
  EXPECT_EQ(state.resizeEdgeSize.value(), 0.0);
}

}  // namespace
}  // namespace home_test
