// The audit record lookup and the note at the end of a connection, against a
// loopback stand-in of the audit and account server.
#include <QTemporaryDir>

#include "core/bridge/velmoran_impl.h"
#include "features/remote_desktop/tests/toolbar/audit_server.h"
#include "features/remote_desktop/tests/toolbar/session_widgets.h"
#include "session/audit_note.h"
#include "testing/bridge_support.h"

namespace session_test {
namespace {

using json = nlohmann::json;
using namespace app::models;
using namespace std::chrono_literals;

// Points both the core's audit server and the "api-server" option at one loopback AuditServer,
// allows notes, stores an access token and starts a session before each test. The tests then run
// the record lookup, the offer of a note and the sending of one, and judge them by the requests
// the server kept and by the guid stored for the session. Retry waits run on the window's fake
// clock, so a test has to advance it for a lookup to go on.
class AuditNote : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(dir.isValid());
    const json fixture = {
        {"computers", {{{"id", "111222333"}, {"platform", "Mac OS"}, {"files", dir.path().toStdString()}}}},
        {"audit_server", server.url()}};
    ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture));
    auto& bind = window.ctx.bind();
    EXPECT_TRUE(
        runner_test::finished(bind.mainSetOption("api-server", QString::fromStdString(server.url()))));
    EXPECT_TRUE(runner_test::finished(bind.mainSetLocalOption("allow-ask-for-note", "Y")));
    EXPECT_TRUE(runner_test::finished(bind.mainSetLocalOption("access_token", "tok")));
    // Straight out: the retries' waits are timed on the fake clock alone.
    EXPECT_TRUE(runner_test::finished(bind.mainSetLocalOption("enable-ui-http-on-core", "N")));
    session.start();
  }
  void TearDown() override {
    EXPECT_TRUE(runner_test::finished(session.ffi->close()));
    standin_reset();
  }
  QString guid() { return window.ctx.bind().sessionGetAuditGuid(session.ffi->sessionId); }

  // Members go in reverse order of declaration: the session before the window it refers to, and
  // the server, whose destructor joins its thread, after both.
  QTemporaryDir dir;
  AuditServer server;
  SessionWindow window;
  Session session{window, "111222333"};
};

TEST_F(AuditNote, TheLookupTriesAgainUntilTheRecordExists) {
  server.answerWith({{200, "\"\""}, {200, "null"}, {200, "\"\""}, {200, "\"rec-42\""}});
  bool done = false;
  // Arguments, not captures: the lambda is gone before the lookup ends.
  auto lookup = [](Session& session, bool& done) -> QCoro::Task<void> {
    co_await queryAuditGuid(session.ffi.get(), "111222333");
    done = true;
  }(session, done);
  // Waits of 1, 1 and 2 seconds between the four requests.
  const std::chrono::milliseconds waits[] = {1s, 1s, 2s};
  for (size_t i = 0; i < 3; ++i) {
    // Both conditions matter: the request has arrived and the next wait is already on the fake
    // clock. Advancing before the wait is registered would not count towards it.
    ASSERT_TRUE(
        runner_test::spinUntil([&] { return server.getCount() == i + 1 && window.clock->pending() > 0; }));
    // Stops 1 ms short, at 999 ms of a 1 s wait or 1999 ms of the 2 s one, so that the last
    // millisecond alone sets off the next request.
    window.clock->advance(waits[i] - 1ms);
    runner_test::drain();
    EXPECT_EQ(server.getCount(), i + 1) << "not before its time";
    window.clock->advance(1ms);
  }
  ASSERT_TRUE(runner_test::spinUntil([&] { return done; }));
  EXPECT_EQ(server.getCount(), 4u);
  EXPECT_EQ(guid(), "rec-42");
  const std::string first = server.getsSeen().front();
  EXPECT_NE(first.find("id=111222333&session_id="), std::string::npos) << first;
  // The server keeps target, bar, Authorization header, so this match also proves that conn_type
  // ends the query.
  EXPECT_NE(first.find("&conn_type=0|Bearer tok"), std::string::npos) << first;

  // Once known, the record is not looked up again.
  EXPECT_TRUE(runner_test::finished(queryAuditGuid(session.ffi.get(), "111222333")));
  EXPECT_EQ(server.getCount(), 4u);
}

TEST_F(AuditNote, AnErrorStatusEndsTheLookupAndIdsAreEncoded) {
  server.answerWith({{404, "no such record"}});
  // Unescaped, the & and = would start a parameter x and the # would cut the query off. The call
  // finishes with the fake clock standing still, so no retry wait comes after the 404.
  EXPECT_TRUE(runner_test::finished(queryAuditGuid(session.ffi.get(), "a&x=1#b")));
  EXPECT_EQ(server.getCount(), 1u);
  const std::string request = server.getsSeen().front();
  EXPECT_NE(request.find("id=a%26x%3D1%23b&"), std::string::npos) << request;
  EXPECT_TRUE(guid().isEmpty());
}

TEST_F(AuditNote, TheTokenGoesOnlyToTheApiServer) {
  // The audit server is still the loopback one; just the account server's address now differs from
  // it. That is enough for no request to reach it.
  EXPECT_TRUE(
      runner_test::finished(window.ctx.bind().mainSetOption("api-server", "https://accounts.invalid")));
  EXPECT_TRUE(runner_test::finished(queryAuditGuid(session.ffi.get(), "111222333")));
  EXPECT_EQ(server.getCount(), 0u);
}

TEST_F(AuditNote, TheNoteIsOfferedOnceARecordIsKnownAndSentAsJson) {
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(session.ffi.get(), false)) << "no record yet";
  EXPECT_TRUE(runner_test::finished(window.ctx.bind().sessionSetAuditGuid(session.ffi->sessionId, "rec-7")));
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(session.ffi.get(), true));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(nullptr, false));
  EXPECT_TRUE(runner_test::finished(window.ctx.bind().mainSetLocalOption("allow-ask-for-note", "N")));
  EXPECT_FALSE(allowAskForNoteAtEndOfConnection(session.ffi.get(), false));

  EXPECT_TRUE(runner_test::finished(updateAuditNoteByGuid(window.ctx, "rec-7", "fixed the \"printer\"")));
  // Comparing the whole list also proves that exactly one PUT was made.
  EXPECT_EQ(server.putsSeen(),
            std::vector<std::string>{R"({"guid":"rec-7","note":"fixed the \"printer\""}|Bearer tok)"});
}

}  // namespace
}  // namespace session_test
