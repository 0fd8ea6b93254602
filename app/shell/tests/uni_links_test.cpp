// Links the system hands the app, at launch and while it runs: in real runner
// windows against the stand-in core.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QStringList>
#include <memory>

#include "core/window_context.h"
#include "links_channel.h"
#include "session/connect.h"
#include "support/qt_app.h"
#include "testing/core.h"
#include "testing/fake_deep_links.h"
#include "testing/runner_windows.h"
#include "window_host.h"
#include "window_port/channels.h"

namespace {

using app::WindowType;
using app_test::LogCapture;
using runner_test::spinUntil;

// The stand-in core names the app "Velmoran" unless told otherwise.
const QString kScheme = QStringLiteral("velmoran");

// The prepare hook puts a fake link source into each window's container and notes a raw pointer to
// it by window id. Through links a test can then set a launch link or deliver one to a running
// window. The pointers are good for as long as the container holds the fake.
class UniLinks : public app_test::RunnerWindows {
 protected:
  UniLinks() {
    prepare = [this](app::WindowContext& ctx) {
      auto fake = std::make_shared<app::utils::FakeDeepLinks>();
      links[ctx.windowId()] = fake.get();
      ctx.container().put<app::utils::DeepLinks>(fake);
    };
  }
  // Picks the link calls out of the core's log in the order they were made, so a test can compare
  // the whole list and catch duplicates as well as strays.
  std::vector<std::string> urlsSentToCore() {
    std::vector<std::string> urls;
    for (const auto& call : app_test::callLog()) {
      if (call["op"] == "send_url_scheme") urls.push_back(call["args"]["url"]);
    }
    return urls;
  }
  std::map<int, app::utils::FakeDeepLinks*> links;
};

TEST_F(UniLinks, ALaunchLinkOpensItsSessionWithoutLoggingItsPassword) {
  LogCapture log;
  // The capture copies the fixture's hook before the assignment replaces it. It has to run first,
  // because it fills the links entry that the next line dereferences.
  prepare = [this, inner = prepare](app::WindowContext& ctx) {
    inner(ctx);
    links[ctx.windowId()]->launchLink = kScheme + "://connect/123456789?password=secret-pw";
  };
  host->openMainWindow({});
  // A window can be there before its tab has a key, so both are waited for. The count is tested
  // first, so first() is not called on an empty list.
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1 && !keysOf(subWindows().first()).isEmpty(); }));
  const int id = subWindows().first();
  EXPECT_EQ(window(id).boot().kBootWindowType, WindowType::RemoteDesktop);
  EXPECT_EQ(keysOf(id), QStringList({"123456789"}));
  EXPECT_FALSE(host->frame(0)->isVisible()) << "a main window started by a link stays hidden";
  // Shows that the link was logged at all; without this, the missing password would prove nothing.
  EXPECT_FALSE(LogCapture::lines().filter("initialLink:").isEmpty());
  EXPECT_TRUE(LogCapture::lines().filter("secret-pw").isEmpty())
      << LogCapture::lines().join('\n').toStdString();
}

TEST_F(UniLinks, LaunchArgumentsAreLoggedWithoutTheirSecrets) {
  LogCapture log;
  host->openMainWindow({"--connect", "123456789", "--password", "arg-secret"});
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1 && !keysOf(subWindows().first()).isEmpty(); }));
  EXPECT_EQ(LogCapture::lines().filter("launch args:").size(), 2) << "the main window's and the session's";
  EXPECT_TRUE(LogCapture::lines().filter("arg-secret").isEmpty())
      << LogCapture::lines().join('\n').toStdString();
}

TEST_F(UniLinks, TheHomePageOpensLinksWhileRunningOnlyForThisAppsScheme) {
  mainWindow();
  for (const QString& ignored : {QString(), QString("https://example.com/file-transfer/222333444"),
                                 kScheme + "://config/abc", kScheme + "://file-transfer/%zz"}) {
    // None of these is waited for. The good link comes last, and a single window with a single key
    // then shows that the earlier ones opened nothing.
    links[0]->deliver(ignored);
  }
  links[0]->deliver(kScheme + "://file-transfer/222333444");
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1 && !keysOf(subWindows().first()).isEmpty(); }));
  const int id = subWindows().first();
  EXPECT_EQ(window(id).boot().kBootWindowType, WindowType::FileTransfer);
  EXPECT_EQ(keysOf(id), QStringList({"222333444"})) << "opened once";
}

TEST_F(UniLinks, ASubscriptionEndsWhenItsHolderDropsIt) {
  app::WindowContext& main = mainWindow();
  // The returned object is the subscription, and destroying it ends the listening.
  std::unique_ptr<QObject> subscription = app::common::listenUniLinks(main, false);
  links[0]->deliver(kScheme + "://connection/new/123456789");
  ASSERT_TRUE(settle([&] { return urlsSentToCore().size() == 1; }));
  subscription.reset();
  links[0]->deliver(kScheme + "://connection/new/987654321");
  // Nothing is expected to happen, so there is no condition to wait for. Flushing the core and
  // draining the queue gives a stray call the chance to reach the log before it is read.
  standin_flush();
  runner_test::drain();
  EXPECT_EQ(urlsSentToCore(), std::vector<std::string>({"velmoran://connection/new/123456789"}));
}

TEST_F(UniLinks, ALinkTheRunnerHoldsReachesTheMainWindowOnceItListens) {
  prepare = nullptr;  // the runner's own links
  // The handler holds a share of the channel too, so it stays alive for as long as the host may
  // call it.
  auto channel = std::make_shared<runner::LinksChannel>(*host);
  host->serveChannel(runner::kLinksChannel,
                     [channel](const QString& method, const QVariant& arg, int caller) {
                       return channel->handle(method, arg, caller);
                     });
  // No window exists yet, so the channel has to keep this link until the main window starts to
  // listen.
  channel->deliver(kScheme + "://connect/123456789");
  mainWindow();
  ASSERT_TRUE(settle([&] { return subWindows().size() == 1 && !keysOf(subWindows().first()).isEmpty(); }));
  EXPECT_EQ(window(subWindows().first()).boot().kBootWindowType, WindowType::RemoteDesktop);
  EXPECT_EQ(keysOf(subWindows().first()), QStringList({"123456789"}));
  EXPECT_TRUE(host->frame(0)->isVisible()) << "a link while running leaves the main window as it is";

  // Now the main window is listening, and the link opens a second window of the other type.
  channel->deliver(kScheme + "://file-transfer/222333444");
  ASSERT_TRUE(settle([&] { return subWindows().size() == 2; }));
  EXPECT_EQ(window(subWindows().last()).boot().kBootWindowType, WindowType::FileTransfer);
}

TEST_F(UniLinks, TheConnectionManagerHandsItsLinksToTheCore) {
  host->openMainWindow({"--cm"});
  // The count comes first because contexts[0] would insert a null pointer for a missing id, and
  // that would then be dereferenced.
  ASSERT_TRUE(spinUntil([&] { return contexts.count(0) && app::cmWindowOf(*contexts[0]).ready; }));
  runner_test::drain();
  // A foreign scheme, a broken percent escape and an empty link come before the good one, so the
  // exact list below shows that they were dropped.
  for (const QString& link : {QString("other://connect/123456789"), kScheme + "://connect/1%2", QString(),
                              kScheme + "://connection/new/123456789"}) {
    links[0]->deliver(link);
  }
  ASSERT_TRUE(settle([&] { return !urlsSentToCore().empty(); }));
  EXPECT_EQ(urlsSentToCore(), std::vector<std::string>({"velmoran://connection/new/123456789"}));
  EXPECT_TRUE(subWindows().isEmpty()) << "the connection manager opens no session itself";
}

}  // namespace
