// A remote page's side of session recovery, on a session to a simulated
// computer reached through the relay: resumes and their sequence numbers, the
// page's reactions, and the closing of ended QuickSupport tabs.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>

#include "core/consts.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/remote_page.h"
#include "features/remote_desktop/view/remote_page_recovery.h"
#include "kit/tab_controller.h"
#include "session/ffi_model.h"
#include "session/recovery.h"
#include "session/tests/session/session_support.h"
#include "testing/bridge_support.h"

namespace {

using app::desktop::RemotePageRecovery;
using json = nlohmann::json;
using session_test::calls;
using session_test::Session;
using session_test::SessionWindow;

// The id the session is opened with. launchUrl builds its path from the same host and port, so its
// default URL names this same peer.
const QString kPeerText = "123456789/r@" + app::kServiceHost + ":21216";

// Another authority gives a URL for a different computer, which the refusal test needs. Each token
// is a prefix plus 43 repeated characters, so the resume test can rebuild the expected password
// and key exactly.
QString launchUrl(const QString& authority = QStringLiteral("123456789")) {
  return "glimmersteadtechnician://" + authority + "/r@" + app::kServiceHost +
         ":21216?password=" + app::kControlTokenPrefix + QString(43, 'c') + "&key=kp~" +
         app::kRouteTokenPrefix + QString(43, 'r');
}

class PageRecovery : public ::testing::Test {
 protected:
  // The computer is listed under kPeerText, the id the session is then opened with. A failed
  // ASSERT leaves SetUp early with session still null, and TearDown runs all the same, so it has
  // to check for that.
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    const json fixture = {
        {"computers",
         {{{"id", kPeerText.toStdString()},
           {"platform", "Mac OS"},
           {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}})},
           {"fps", 10},
           {"files", dir.path().toStdString()}}}}};
    // The app name is overridden because RemotePageRecovery::create gives nullptr under the
    // viewer's name, as the first test shows.
    ASSERT_TRUE(
        app::testing::useCoreFixture(dir.path().toStdString(), fixture,
                                     {{"main_get_app_name_sync", {{"value", "GlimmersteadTechnician"}}}}));
    window = std::make_unique<SessionWindow>();
    session = std::make_unique<Session>(*window, kPeerText);
  }
  // Takes things down in reverse order of use: the page was built on the session's ffi and the
  // window's context, and the session on the window. A session that is still open is closed and
  // waited for before it is destroyed.
  void TearDown() override {
    page.reset();
    if (session && session->ffi && !session->ffi->closed) (void)runner_test::finished(session->ffi->close());
    session.reset();
    window.reset();
    standin_reset();
  }

  // Builds the page with hooks that only write a line to the session's log, so tests check effects
  // with session->has. The mainWindow function is copied here, so a test that needs it must set it
  // before calling create().
  void create(bool quickSupport = false) {
    app::desktop::RecoveryPageHooks hooks;
    hooks.setInputPaused = [this](bool paused) {
      // The bool is formatted as a number, so the log reads "paused:1" or "paused:0".
      session->log->push_back(QStringLiteral("paused:%1").arg(paused));
    };
    hooks.unblockMiddle = [this] { session->log->push_back("unblockMiddle"); };
    hooks.reassertKeyboardGrab = [this] { session->log->push_back("reassertKeyboardGrab"); };
    hooks.customerClosed = [this] { session->log->push_back("customerClosed"); };
    hooks.invokeMainWindow = mainWindow;
    page = RemotePageRecovery::create(window->ctx, session->ffi, kPeerText, QStringLiteral("123456789"),
                                      quickSupport, recovering, message, std::move(hooks));
  }
  app::models::FfiModel& model() { return *session->ffi->ffiModel; }
  // Searches the whole dumped argument list for the option's name, so other UI options written by
  // the session are not counted.
  std::vector<json> reconnectWrites() {
    std::vector<json> out;
    for (const json& args : calls("session_set_ui_option"))
      if (args.dump().find("glimmerstead-authorized-reconnect") != std::string::npos) out.push_back(args);
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<SessionWindow> window;
  std::unique_ptr<Session> session;
  // The page reports its state through these two properties, and the tests read them back. They
  // are declared before page, so they outlive it even without TearDown's reset.
  QProperty<bool> recovering{false};
  QProperty<QString> message;
  std::unique_ptr<RemotePageRecovery> page;
  std::function<QCoro::Task<runner::Reply>(QString, QString)> mainWindow;
};

// Besides the null result, the two handlers on the model must stay unset: under another app name,
// create leaves the session's model as it was.
TEST_F(PageRecovery, OnlyTheTechnicianAppHasOne) {
  ASSERT_TRUE(standin_configure(
      json{{"answers", {{"main_get_app_name_sync", {{"value", "GlimmersteadViewer"}}}}}}.dump().c_str()));
  SessionWindow viewer(2);
  Session other(viewer, kPeerText);
  app::desktop::RecoveryPageHooks hooks;
  EXPECT_EQ(RemotePageRecovery::create(viewer.ctx, other.ffi, kPeerText, "123456789", false, recovering,
                                       message, std::move(hooks)),
            nullptr);
  EXPECT_FALSE(other.ffi->ffiModel->recoveryDisconnectHandler);
  EXPECT_FALSE(other.ffi->ffiModel->recoveryEventHandler);
}

TEST_F(PageRecovery, AResumeWritesTheGrantAndTakesTheCoresAnswer) {
  session->start();
  create();
  ASSERT_TRUE(page);
  EXPECT_TRUE(model().recoveryDisconnectHandler);
  EXPECT_TRUE(model().recoveryEventHandler);

  // The whole round trip: the URL is turned into a grant, the grant is written as a UI option, and
  // the await ends with the status the simulated core sends back for it.
  const std::optional<QString> status = runner_test::await(page->resumeGlimmerstead(launchUrl()));
  EXPECT_EQ(status, QStringLiteral("started"));
  EXPECT_FALSE(page->resumePending());
  const auto writes = reconnectWrites();
  ASSERT_EQ(writes.size(), 1u);
  // The grant is JSON text in the last argument of the write. Its peer is the bare id without the
  // "/r@" part, and its sequence is a JSON number, although the answering event must carry the
  // sequence as text.
  const QJsonObject grant =
      QJsonDocument::fromJson(QByteArray::fromStdString(writes[0].back().get<std::string>())).object();
  EXPECT_EQ(grant.value("peer"), "123456789");
  EXPECT_EQ(grant.value("key"), "kp~" + app::kRouteTokenPrefix + QString(43, 'r'));
  EXPECT_EQ(grant.value("password"), app::kControlTokenPrefix + QString(43, 'c'));
  EXPECT_EQ(grant.value("sequence"), 1);

  // The resumed connection sends frames again.
  EXPECT_TRUE(runner_test::spinUntil([&] { return !model().waitingForFirstImage().value(); }));
  // The same URL may be used again. Each accepted request takes the next number, so this one is 2;
  // a successful resume does not set the count back.
  EXPECT_EQ(runner_test::await(page->resumeGlimmerstead(launchUrl())), QStringLiteral("started"));
  EXPECT_EQ(page->resumeSequence(), 2);
}

TEST_F(PageRecovery, OnlyTheAnswerOfTheLatestRequestCounts) {
  session->start();
  create();
  auto result = std::make_shared<std::optional<QString>>();
  // collectInto starts the resume without waiting for it and fills result when it ends. The resume
  // is already pending when the call returns, so events can be fed in by hand before the event
  // loop runs.
  auto resuming = runner_test::collectInto(page->resumeGlimmerstead(launchUrl()), result);
  ASSERT_TRUE(page->resumePending());
  page->onRecoveryEvent({{"sequence", "0"}, {"status", "started"}});
  page->onRecoveryEvent({{"sequence", 1}, {"status", "started"}});
  EXPECT_FALSE(result->has_value()) << "an older number, or a number that is no text, leaves it waiting";
  // The request has number 1, so the text "1" matches where "0" and the number 1 did not. A
  // matching answer ends the wait even when it has no status.
  page->onRecoveryEvent({{"sequence", "1"}});
  ASSERT_TRUE(runner_test::spinUntil([&] { return result->has_value(); }));
  EXPECT_EQ(**result, "invalid") << "an answer without a status";
  EXPECT_EQ(reconnectWrites().size(), 1u);
}

TEST_F(PageRecovery, NoAnswerWithinFourSecondsFails) {
  session->start();
  create();
  // The core's own answer is taken away before it arrives.
  auto failed = std::make_shared<bool>(false);
  // The page and the flag are parameters, not captures: the lambda is a temporary that is gone
  // after this statement, while parameters live in the coroutine's frame. A capture would dangle
  // once the coroutine resumed.
  auto resuming = [](RemotePageRecovery& p, std::shared_ptr<bool> failed) -> QCoro::Task<void> {
    try {
      co_await p.resumeGlimmerstead(launchUrl());
    } catch (const std::exception&) {
      *failed = true;
    }
  }(*page, failed);
  // Without the handler the core's answer has no way to the page, so only the timeout can end the
  // wait.
  model().recoveryEventHandler = nullptr;
  // The wait starts once the write is done.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    // The clock moves only when the test advances it. Advancing before the four-second timer is
    // registered would not count towards it, so the test first looks for that delay among the
    // pending ones.
    const auto delays = window->clock->pendingDelays();
    return std::find(delays.begin(), delays.end(), std::chrono::seconds(4)) != delays.end();
  }));
  // Checks the limit from both sides: at 3999 ms the resume still waits, and one more millisecond
  // makes 4000 and fails it. The drain in between lets a failure that came too early show itself.
  window->clock->advance(std::chrono::milliseconds(3999));
  runner_test::drain();
  EXPECT_FALSE(*failed);
  window->clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(runner_test::spinUntil([&] { return *failed; }));
  EXPECT_FALSE(page->resumePending());
}

TEST_F(PageRecovery, RefusedUrlsAndGoneSessionsWriteNothing) {
  session->start();
  create();
  // A URL for another computer and one with a fragment are both refused before a number is taken.
  // The sequence therefore stays 0, and the single write counted at the end belongs to the later
  // resume that was waiting.
  EXPECT_EQ(runner_test::await(page->resumeGlimmerstead(launchUrl("987654321"))), QStringLiteral("invalid"));
  EXPECT_EQ(runner_test::await(page->resumeGlimmerstead(launchUrl() + "#x")), QStringLiteral("invalid"));
  EXPECT_EQ(page->resumeSequence(), 0);

  // Removal while a resume waits answers it at once.
  auto result = std::make_shared<std::optional<QString>>();
  auto resuming = runner_test::collectInto(page->resumeGlimmerstead(launchUrl()), result);
  page->dispose();
  ASSERT_TRUE(runner_test::spinUntil([&] { return result->has_value(); }));
  EXPECT_EQ(**result, "closed");
  EXPECT_FALSE(model().recoveryDisconnectHandler);
  EXPECT_FALSE(model().recoveryEventHandler);
  EXPECT_TRUE(page->recovery().disposed());
  // A resume asked for after disposal also answers "closed", and the count below shows that it
  // writes no grant.
  EXPECT_EQ(runner_test::await(page->resumeGlimmerstead(launchUrl())), QStringLiteral("closed"));
  EXPECT_EQ(reconnectWrites().size(), 1u);
}

TEST_F(PageRecovery, ABreakPausesThePageAndAFinalErrorEndsTheSession) {
  session->start();
  create();
  // Drops the lines left by the start, so the checks below can only be met by what the break
  // causes.
  session->log->clear();
  session->event(
      {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Reset by peer"}});
  EXPECT_TRUE(recovering.value());
  EXPECT_EQ(message.value(), "Reconnecting…");
  EXPECT_TRUE(model().waitingForFirstImage().value());
  EXPECT_TRUE(session->has("paused:1"));
  EXPECT_TRUE(session->has("dismissAll"));
  EXPECT_TRUE(session->has("unblockMiddle"));
  // While the page tries to reconnect, the error is held back: no message box may reach the log.
  for (const QString& line : *session->log) EXPECT_FALSE(line.startsWith("msgbox:")) << line.toStdString();

  // The same kind of event with another text is final. The box is now shown and the
  // "Reconnecting…" message is cleared, but recovering stays true, which keeps the page paused.
  session->event(
      {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Access revoked"}});
  EXPECT_TRUE(session->has("msgbox:error|Session ended|Access revoked"));
  EXPECT_TRUE(recovering.value()) << "an ended session stays paused";
  EXPECT_EQ(message.value(), "");
  EXPECT_TRUE(page->recovery().stopped());
}

TEST_F(PageRecovery, ABrokenSessionResumesWithTheMainWindowsUrl) {
  session->start();
  // Set before create(), which copies it. The inspect call is answered with a regular host, and
  // every other method with the launch URL. Nothing is captured and the parameters are taken by
  // value, so the coroutine may outlive the call.
  mainWindow = [](QString method, QString) -> QCoro::Task<runner::Reply> {
    if (method == "glimmerstead-recovery-inspect") co_return QVariant(QVariantMap{{"regularHost", true}});
    co_return QVariant(QVariantMap{{"launchUrl", launchUrl()}});
  };
  create();
  session->log->clear();
  session->event(
      {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Reset by peer"}});
  // The resumed connection's first frame ends the recovery.
  ASSERT_TRUE(runner_test::spinUntil([&] { return !recovering.value(); }))
      << session->log->join("\n").toStdString();
  EXPECT_EQ(reconnectWrites().size(), 1u);
  EXPECT_EQ(message.value(), "");
  EXPECT_TRUE(session->has("paused:0"));
  EXPECT_TRUE(session->has("reassertKeyboardGrab"));
  EXPECT_FALSE(page->recovery().recovering());
}

TEST(CloseEndedQuickSupportTabs, ClosesEveryTabOfThatQuickSupportPeer) {
  SessionWindow window;
  app::desktop::DesktopTabController tabs(app::desktop::DesktopTabType::remoteScreen);
  // The tab's key and the page's id are separate, because a second monitor's tab has its own key
  // while sharing the peer's id.
  auto add = [&](const QString& key, const QString& id, std::optional<QString> nativePeerId,
                 bool quickSupport) {
    app::desktop::RemotePageOptions options;
    options.quickSupport = quickSupport;
    options.nativePeerId = nativePeerId;
    auto tab = std::make_shared<app::desktop::TabInfo>();
    tab->key = tab->label = key;
    tab->page = new app::desktop::RemotePage(
        window.ctx, id, std::make_unique<app::models::ToolbarState>(window.ctx), options);
    tabs.add(tab);
  };
  add("111111/r@h:21216?key=a", "111111/r@h:21216?key=a", "111111", true);
  add("111111/r@h:21216?key=a&glimmerstead-monitor=1", "111111/r@h:21216?key=a", "111111", true);
  add("111111", "111111", std::nullopt, false);
  add("222222/r@h:21216?key=b", "222222/r@h:21216?key=b", "222222", true);
  add("333333", "333333", std::nullopt, true);
  // The first two tabs match through their nativePeerId, the monitor tab included. The tab with
  // key "111111" has the same number but is not QuickSupport, so it stays.
  app::desktop::closeEndedQuickSupportTabs(tabs, "111111");
  EXPECT_EQ(tabs.keys(), QStringList({"111111", "222222/r@h:21216?key=b", "333333"}));
  // This tab has no nativePeerId, so it is matched by its own id.
  app::desktop::closeEndedQuickSupportTabs(tabs, "333333");
  EXPECT_EQ(tabs.keys(), QStringList({"111111", "222222/r@h:21216?key=b"}));
}

// A page that goes while its reads wait on a core that never answers them:
// every scope the page made goes with it, and it asks the core nothing more.
TEST(PageTeardown, APageGoneWhileItsReadsWaitLeavesNoFrameAndRunsNothing) {
  standin_reset();
  {
    SessionWindow window;
    app::testing::configureCore({{"session_get_toggle_option", {{"posts", json::array()}}}});
    // Taken before the page exists, so it covers only the window's scopes. The later watch also
    // covers the page's, and the two counts agree again once the page's frames are gone.
    const auto before = window.ctx.scopes().watch();
    app::desktop::RemotePageOptions options;
    options.password = QStringLiteral("glimmer");
    auto* page = new app::desktop::RemotePage(
        window.ctx, "123456789", std::make_unique<app::models::ToolbarState>(window.ctx), options);
    page->resize(800, 600);
    page->show();
    // The quality monitor's switch, then the toolbar's two once the session knows its peer.
    ASSERT_TRUE(runner_test::spinUntil([&] { return calls("session_get_toggle_option").size() >= 3; }));
    const auto during = window.ctx.scopes().watch();
    EXPECT_GT(during.framesLeft(), before.framesLeft());

    delete page;
    // Counted right after the delete and compared again after the drain, so a read sent by a
    // continuation that still ran would show up.
    const auto asked = calls("session_get_toggle_option").size();
    // The session closes after its page, in the window's scope; then nothing of the page is left.
    EXPECT_TRUE(runner_test::spinUntil([&] {
      return during.framesLeft() == before.framesLeft() && window.ctx.scope().running() == 0;
    })) << during.framesLeft() - before.framesLeft()
        << " frames of the page are left";
    runner_test::drain();
    EXPECT_EQ(calls("session_get_toggle_option").size(), asked);
  }
  standin_reset();
}

}  // namespace
