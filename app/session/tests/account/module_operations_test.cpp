// A computer's module operations against the account stand-in's fixture, the
// polls on a clock the test moves.
#include "session/glimmerstead_modules.h"

#include <gtest/gtest.h>
#include <standin_account/account_fixture.h>

#include <QJsonArray>
#include <QUrl>

#include "session/tests/account/account_support.h"
#include "testing/fake_clock.h"

namespace account_test {
namespace {

using app::models::GlimmersteadBody;
using app::models::GlimmersteadModuleOperations;
using namespace std::chrono_literals;

// Runs the real operations over HTTP against the account server, while the waits between polls go
// through a fake clock. Tests choose the server's replies, whether the browser works and whether
// the page is closed, then pass each operation to drive.
class ModuleOperations : public ::testing::Test {
 protected:
  ModuleOperations() : server(standin::FixtureMode{1767268800000}) {
    ensureApp();
    api = app::models::GlimmersteadApi::create(
        {QString::fromStdString(server.origin()), QString::fromStdString(server.caFile())});
    // The login is the first recorded request, which the tests that index into requests() must
    // allow for. ASSERT macros return from the function and so cannot be used in a constructor.
    EXPECT_TRUE(run(api->request(QStringLiteral("/api/login"),
                                 GlimmersteadBody{{"email", standin::kFixtureEmail},
                                                  {"password", standin::kFixturePassword},
                                                  {"code", ""}}))
                    .value);
    ops.api = api;
    ops.clock = &clock;
    ops.deviceId = QStringLiteral("dev-front-desk");
    ops.openUrl = [this](const QUrl& url) {
      // The address is recorded even when the browser fails, so opened counts attempts.
      opened << url;
      // The browser signs in with the provider.
      if (browserWorks) server.openDdnsAuthorization(url.toString().toStdString());
      return browserWorks;
    };
    ops.closed = [this] { return pageClosed; };
  }

  // Runs the task, moving the clock on whenever it waits, until it ends.
  template <typename T>
  Outcome<T> drive(QCoro::Task<T> task) {
    Outcome<T> outcome;
    bool done = false;
    // The wrapper turns both endings into an Outcome. Its closure is a named local because the
    // coroutine keeps using the captures after each suspension.
    auto body = [&]() -> QCoro::Task<void> {
      try {
        outcome.value = co_await std::move(task);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      done = true;
    };
    // The task starts running here and must be held until the loop ends.
    auto running = body();
    while (!done) {
      // Network replies arrive in real time, so this waits up to 20 real seconds for either the
      // end or a new delay on the fake clock. On a timeout the outcome is left with neither value
      // nor error.
      if (!app::testing::waitUntil([&] { return done || clock.pending() > 0; }, 20s)) break;
      // Moving by exactly the pending delay makes the fake time that passes equal the sum of the
      // waits, which lets tests check both the number of polls and the duration.
      if (!done) clock.advance(clock.pendingDelays().front());
    }
    return outcome;
  }
  // The pointer must hold an exception, since rethrowing a null one is undefined. Anything not
  // derived from std::exception gives a null string.
  static QString message(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    } catch (...) {
      return {};
    }
  }
  // Matches the method exactly and the path by prefix, so a path ending in "/actions/" counts the
  // polls of every request id but not the POST that starts one.
  std::size_t asked(const std::string& method, const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path.rfind(prefix, 0) == 0;
    return n;
  }

  standin::AccountServer server;
  std::shared_ptr<app::models::GlimmersteadApi> api;
  // Declared before ops, which keeps a pointer to it, so the clock is destroyed after ops.
  app::models::FakeClock clock;
  GlimmersteadModuleOperations ops;
  QList<QUrl> opened;
  bool browserWorks = true;
  bool pageClosed = false;
  const std::string base = "/api/devices/dev-front-desk/modules";
};

TEST_F(ModuleOperations, DiscoverPollsEachSecondAndGivesUpAfterSixtySeconds) {
  int heard = 0;
  const auto done = drive(ops.runAction("discover", "/Users", [&](const QJsonObject&) { ++heard; }));
  ASSERT_TRUE(done.value) << message(done.error).toStdString();
  EXPECT_EQ(done.value->value("pending"), QJsonValue(false));
  // The callback hears each of the three answers the fixture needs to finish a discovery.
  EXPECT_EQ(heard, 3);
  // Index 0 is the login, so index 1 is the POST that started the action.
  EXPECT_EQ(server.requests()[1].body, R"({"kind":"discover","path":"/Users"})");

  // The first discovery already polled under this prefix, so only the difference belongs to the
  // stuck one.
  const std::size_t before = asked("GET", base + "/wrenfold/actions/");
  const qint64 start = clock.steadyMilliseconds();
  const auto stuck = drive(ops.runAction("discover", "/stuck", {}));
  EXPECT_EQ(message(stuck.error), "Request timed out");
  EXPECT_EQ(asked("GET", base + "/wrenfold/actions/") - before, 60u);
  // 60 polls with a wait of 1000 ms each make 60000 ms.
  EXPECT_EQ(clock.steadyMilliseconds() - start, 60000);
}

TEST_F(ModuleOperations, FolderListingGivesUpAfterFortyPolls) {
  const auto listed = drive(ops.listFolders("C:\\ProgramData"));
  ASSERT_TRUE(listed.value) << message(listed.error).toStdString();
  EXPECT_EQ(listed.value->value("folders").toArray().size(), 2);
  const std::size_t before = asked("GET", base + "/wrenfold/folders/");
  const auto stuck = drive(ops.listFolders("/stuck"));
  // Folder listings have their own limit and their own message, separate from those of actions.
  EXPECT_EQ(message(stuck.error), "Folder request timed out");
  EXPECT_EQ(asked("GET", base + "/wrenfold/folders/") - before, 40u);
  EXPECT_FALSE(stuck.value);
}

TEST_F(ModuleOperations, DdnsCheckSignsInOnceThenWaitsUntilReady) {
  const auto ready = drive(ops.runDdnsStep("check", GlimmersteadBody{{"hostname", "front"}}));
  ASSERT_TRUE(ready.value) << message(ready.error).toStdString();
  EXPECT_EQ(ready.value->value("hostname"), "front.dynlane.example");
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].host(), standin::kFixtureDdnsHost);
  // The first check finds that sign-in is needed; the three after it poll until the name is ready.
  EXPECT_EQ(asked("POST", base + "/ddns/check"), 4u);
  EXPECT_EQ(asked("POST", base + "/ddns/authorize"), 1u);
  // Confirming takes the id from the finished check, so the two steps must run in this order.
  const auto confirmed = drive(ops.runDdnsStep(
      "confirm",
      GlimmersteadBody{{"confirmationId", ready.value->value("confirmationId").toString().toStdString()}}));
  EXPECT_TRUE(confirmed.value);
  EXPECT_EQ(server.requests().back().path, base + "/ddns/confirm");
}

TEST_F(ModuleOperations, DdnsRefusesAnotherAuthorizationPageAndStopsInTime) {
  const QString good =
      QStringLiteral("https://%1/account/glimmerstead/authorize").arg(standin::kFixtureDdnsHost);
  // Each address differs from the good one in a single respect: scheme, host, a longer path, or
  // not being an address at all. The copies are needed because replace edits the string in place.
  for (const QString& url :
       {QString(good).replace("https:", "http:"), QString(good).replace("ddns.", "evil."), good + "/more",
        QStringLiteral("not a url")}) {
    server.answer("POST", base + "/ddns/authorize",
                  {200, QJsonDocument(QJsonObject{{"authorizeUrl", url}}).toJson().toStdString()});
    const auto refused = drive(ops.runDdnsStep("check", GlimmersteadBody::object()));
    EXPECT_EQ(message(refused.error), "Invalid DDNS authorization") << url.toStdString();
  }
  // Refusal must come before the browser is opened, not after.
  EXPECT_TRUE(opened.isEmpty());
  // Brings back the fixture's own authorize reply, so the next step fails at the browser and not
  // at the address.
  server.unanswer("POST", base + "/ddns/authorize");

  browserWorks = false;
  EXPECT_EQ(message(drive(ops.runDdnsStep("check", GlimmersteadBody::object())).error), "Open DDNS sign-in");

  // A check that is pending for good never asks for sign-in, so the failing browser no longer
  // matters and only the poll limit ends it.
  server.answer("POST", base + "/ddns/check", {200, R"({"pending":true})"});
  const std::size_t before = asked("POST", base + "/ddns/check");
  EXPECT_EQ(message(drive(ops.runDdnsStep("check", GlimmersteadBody::object())).error),
            "DDNS setup timed out");
  EXPECT_EQ(asked("POST", base + "/ddns/check") - before, 120u);

  // The endless pending reply is still in place, so it is the closed page that ends this run, with
  // its own message.
  pageClosed = true;
  EXPECT_EQ(message(drive(ops.runDdnsStep("check", GlimmersteadBody::object())).error), "Viewer closed");
}

}  // namespace
}  // namespace account_test
