// The administration and group activity dialogs' loads against the account
// stand-in: paging, what a busy load refuses, what failures keep, and the
// texts their rows are made of.
#include <QJsonArray>
#include <ctime>

#include "admin_support.h"
#include "features/administration/model/admin_model.h"
#include "features/administration/model/group_activity_model.h"

namespace admin_test {
namespace {

using app::administration::GlimmersteadAdminModel;
using app::administration::GlimmersteadGroupActivityModel;
using app::testing::LogCapture;

// Signs in with the fixture's default account and builds admin models whose confirmation question
// is answered by the test. Each question's name is kept in asked, so a test can tell a question
// that was declined from one that was never put.
class Administration : public AdminWindows {
 protected:
  Administration() { api = signedIn(); }
  std::unique_ptr<GlimmersteadAdminModel> adminModel() {
    auto m = std::make_unique<GlimmersteadAdminModel>(main(), requests());
    // Stands in for the dialog and answers without waiting. It captures the fixture, which
    // outlives the models because tests hold them in local variables.
    m->confirm = [this](const QString& name) -> QCoro::Task<bool> {
      asked << name;
      co_return answerYes;
    };
    return m;
  }
  // Works straight after load() only because the model is busy by the time load() returns;
  // otherwise the wait would end before anything was read.
  bool settled(GlimmersteadAdminModel& m) {
    return waitUntil([&] { return !m.busy(); }, 10s);
  }
  QStringList asked;
  bool answerYes = true;
};

// The fixture's log has 60 events in pages of 25, so the list grows 25, 50, 60 and the cursor is
// empty after the last page.
TEST_F(Administration, OlderAppendsAndRefreshReplaces) {
  auto m = adminModel();
  m->load();
  ASSERT_TRUE(settled(*m));
  ASSERT_EQ(m->events().size(), 25);
  const QJsonArray first = m->events();
  ASSERT_TRUE(m->cursor());
  m->load(true);
  ASSERT_TRUE(settled(*m));
  ASSERT_EQ(m->events().size(), 50);
  // The older page goes behind the first one and leaves its 25 rows where they were.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(m->events()[i], first[i]);
  const qint64 olderCursor = *m->cursor();
  m->load(true);
  ASSERT_TRUE(settled(*m));
  EXPECT_EQ(m->events().size(), 60);
  EXPECT_FALSE(m->cursor());
  // A refresh drops the two older pages and goes back to the first 25 with their cursor.
  m->load(false);
  ASSERT_TRUE(settled(*m));
  EXPECT_EQ(m->events(), first);
  EXPECT_NE(m->cursor(), olderCursor);
  // An empty cursor would also differ from olderCursor, so its presence is checked separately.
  EXPECT_TRUE(m->cursor());
}

// The revoke itself is sent while a load is running; what is dropped is the reload that would
// follow it.
TEST_F(Administration, ARevokesReloadDuringALoadSendsNothing) {
  auto m = adminModel();
  m->load();
  ASSERT_TRUE(settled(*m));
  ASSERT_EQ(m->sessions().size(), 1);
  // Holding one of the load's answers keeps the model busy for as long as the test needs. The
  // count of 2 below is the first load plus this one.
  server.hold("GET", "/api/technicians");
  m->load();
  ASSERT_TRUE(waitUntil([&] { return count("/api/technicians") == 2; }, 10s));
  EXPECT_TRUE(m->busy());
  // A foreign id stays one segment of the revoke path.
  m->revokeSession(QJsonObject{{"id", "a/../x"}, {"name", "Bo Marsh"}});
  ASSERT_TRUE(waitUntil([&] { return count("/api/sessions/a/../x/revoke") == 1; }, 10s));
  EXPECT_EQ(asked, QStringList{"Bo Marsh"});
  // count() matches the decoded path, in which an id with slashes looks like several segments.
  // Only the raw target shows that the slashes went out as %2F.
  bool encoded = false;
  for (const standin::AccountRequest& r : server.requests())
    encoded = encoded || r.target == "/api/sessions/a%2F..%2Fx/revoke";
  EXPECT_TRUE(encoded);
  server.release("GET", "/api/technicians");
  ASSERT_TRUE(settled(*m));
  // One audit read for each of the two loads; a reload after the revoke would make it three.
  EXPECT_EQ(count("/api/audit"), 2u);
  // Cancelling the question sends nothing.
  answerYes = false;
  m->revokeTechnician(m->technicians()[2].toObject(), true);
  // The second question proves that the revoke got as far as asking, so the zero below comes from
  // the answer and not from an early return.
  ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }, 10s));
  EXPECT_EQ(count("/api/technicians/u-bo/revoke"), 0u);
}

// The only session listed is the one this client signed in with, so the reload after the revoke is
// refused.
TEST_F(Administration, RevokingTheOwnSessionEndsIt) {
  auto m = adminModel();
  m->load();
  ASSERT_TRUE(settled(*m));
  m->revokeSession(m->sessions()[0].toObject());
  // Both conditions are needed: the model may be idle between the revoke and its reload, and the
  // second audit read alone does not mean that its answer was handled.
  ASSERT_TRUE(waitUntil([&] { return count("/api/audit") == 2 && !m->busy(); }, 10s));
  EXPECT_EQ(m->error(), "Your session has ended. Please sign in again.");
  // The refused reload leaves the old list in place, revoked session included.
  EXPECT_EQ(m->sessions().size(), 1);
}

// A refused read shows the server's own text and changes none of the lists.
TEST_F(Administration, AFailedAuditReadKeepsTheOtherLists) {
  auto m = adminModel();
  m->load();
  ASSERT_TRUE(settled(*m));
  const QJsonArray sessions = m->sessions(), technicians = m->technicians(), events = m->events();
  server.answer("GET", "/api/audit", {403, R"({"error":"Audit is unavailable."})"});
  m->load();
  ASSERT_TRUE(settled(*m));
  EXPECT_EQ(m->error(), "Audit is unavailable.");
  EXPECT_EQ(m->events(), events);
  EXPECT_EQ(m->sessions(), sessions);
  EXPECT_EQ(m->technicians(), technicians);
  // Still the first load's read: the second load stopped at the audit failure before it asked for
  // sessions.
  EXPECT_EQ(count("/api/sessions"), 1u);
}

TEST_F(Administration, MalformedAnswersReachTheLogAndKeepTheLists) {
  auto m = adminModel();
  m->load();
  ASSERT_TRUE(settled(*m));
  const QJsonArray events = m->events();
  // The bodies have a fractional cursor, no events at all, and events as an object instead of an
  // array. All come with status 200, so it is the model's reading that has to reject them.
  for (const char* body : {R"({"events":[],"nextBefore":1.5})", R"({"nextBefore":null})",
                           R"({"events":{},"nextBefore":null})"}) {
    // A new capture for each body, so that a log line from the one before cannot satisfy the
    // check.
    LogCapture log;
    server.answer("GET", "/api/audit", {200, body});
    m->load();
    ASSERT_TRUE(settled(*m)) << body;
    EXPECT_EQ(m->events(), events) << body;
    // Unlike a refused request, an answer that cannot be read gives the user no error text, only
    // the log line.
    EXPECT_FALSE(m->error()) << body;
    EXPECT_FALSE(log.matching(QStringLiteral("[Administration] loading activity failed")).isEmpty()) << body;
  }
}

TEST(AdminRows, FlagsCountOnlyAsTheIntegerOneAndTimesAreLocal) {
  struct Case {
    QJsonObject technician;
    const char* subtitle;
  };
  // A flag counts only as the number 1: true, "1" and 2 are all taken as unset. A disabled account
  // says so even if it is also an emergency administrator, and a null kestraneId counts as a local
  // account.
  const Case cases[] = {
      {{{"disabled", 1}, {"emergencyAdministrator", 1}}, "Access revoked"},
      {{{"disabled", true}, {"emergencyAdministrator", 1}}, "Emergency administrator · independent MFA"},
      {{{"disabled", "1"}, {"emergencyAdministrator", true}, {"kestraneId", QJsonValue()}}, "Local account"},
      {{{"disabled", 0}, {"emergencyAdministrator", 2}, {"kestraneId", "k-1"}}, "Kestrane account k-1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::administration::technicianRow(c.technician).subtitle, QString::fromUtf8(c.subtitle));
  EXPECT_FALSE(app::administration::technicianDisabled({{"disabled", true}}));

  // The texts use local time, so the zone is fixed to UTC for the exact comparisons. The checks
  // from here on are EXPECT, which do not return, so the zone is always put back at the end.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(app::administration::adminDateTime(QJsonValue(qint64(1741356309000))), "2025-03-07 14:05:09.000");
  // A time has to be a whole number of milliseconds; half of one gives an empty text, as null
  // does.
  EXPECT_EQ(app::administration::adminDateTime(QJsonValue(1741356309000.5)), "");
  EXPECT_EQ(app::administration::adminDateTime(QJsonValue()), "");
  const QJsonObject event{{"event", "signed in"},
                          {"actor", "ada@x"},
                          {"time", QJsonValue()},
                          {"details", QJsonObject{{"name", QJsonValue()}, {"email", "e"}, {"reason", "r"}}}};
  const auto row = app::administration::eventRow(event);
  EXPECT_EQ(row.title, "ada@x · signed in");
  // The null time leaves the first line empty. The null name is skipped rather than joined as a
  // blank, so the second line starts with the email, and three spaces part it from the reason.
  EXPECT_EQ(row.subtitle, "\ne   r");
  EXPECT_EQ(app::administration::sessionRow({{"name", "Dee"},
                                             {"email", "d@x"},
                                             {"method", "emergency_mfa"},
                                             {"created", qint64(1741356309000)}})
                .subtitle,
            "Emergency administrator · Signed in 2025-03-07 14:05:09.000");
  // qgetenv gives an empty value for an unset variable. Writing that back would leave TZ set but
  // empty, which is not the same as the system's zone.
  if (zone.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", zone);
  ::tzset();
}

// A save that changes nobody's access but carries the document's current revision. array() makes
// changes an empty list instead of null.
app::models::GlimmersteadBody emptySave(const QJsonObject& document) {
  return {{"revision", document.value("revision").toString().toStdString()},
          {"changes", app::models::GlimmersteadBody::array()}};
}

// Signs in as the fixture's manager, so a test can change access through a second, administrator
// client while the model keeps its own session.
class GroupActivity : public AdminWindows {
 protected:
  GroupActivity() { api = signedIn(standin::kFixtureManagerEmail); }
  bool settled(GlimmersteadGroupActivityModel& m) {
    return waitUntil([&] { return !m.busy(); }, 10s);
  }
};

// start() loads at once and then every 30 s. A tick that finds a load running is dropped, not
// queued: the count is still 1 after the release, and only the next 30 s bring the second request.
TEST_F(GroupActivity, ATickDuringALoadDoesNothing) {
  GlimmersteadGroupActivityModel m(main(), requests());
  server.hold("GET", "/api/group-activity");
  m.start();
  ASSERT_TRUE(waitUntil([&] { return count("/api/group-activity") == 1; }, 10s));
  clock->advance(30s);
  EXPECT_TRUE(m.busy());
  EXPECT_TRUE(m.connections().isEmpty());
  server.release("GET", "/api/group-activity");
  ASSERT_TRUE(settled(m));
  EXPECT_EQ(count("/api/group-activity"), 1u);
  EXPECT_EQ(m.groups().size(), 1);
  clock->advance(30s);
  ASSERT_TRUE(waitUntil([&] { return count("/api/group-activity") == 2 && !m.busy(); }, 10s));
}

TEST_F(GroupActivity, OlderPagesAppendOnlyWhileTheScopeStays) {
  GlimmersteadGroupActivityModel m(main(), requests());
  m.load();
  ASSERT_TRUE(settled(m));
  const QJsonArray newest = m.connections();
  ASSERT_TRUE(m.cursor());
  const qint64 newestCursor = *m.cursor();
  m.load(true);
  ASSERT_TRUE(settled(m));
  EXPECT_GT(m.connections().size(), newest.size());
  for (int i = 0; i < newest.size(); ++i) EXPECT_EQ(m.connections()[i], newest[i]);

  // An administrator changes access: the next older page comes under a new scope.
  auto admin = signedIn();
  bool saved = false;
  // Reads the document first, because the save has to name its revision.
  auto save = [&]() -> QCoro::Task<void> {
    const QJsonObject doc = co_await admin->request(QStringLiteral("/api/group-user-access"));
    co_await admin->request(QStringLiteral("/api/group-user-access"), emptySave(doc));
    saved = true;
  };
  // Back to the newest page alone, so the cursor used below was given out before access changed.
  m.load();
  ASSERT_TRUE(settled(m));
  auto saving = save();
  ASSERT_TRUE(waitUntil([&] { return saved; }, 10s));
  m.load(true);
  ASSERT_TRUE(settled(m));
  // The older page arrives under another scope and is not appended; the model loads the newest
  // page again in its place.
  EXPECT_EQ(m.connections(), newest);
  EXPECT_EQ(m.cursor(), newestCursor);
  // Four calls to load() and the one reload the model made by itself.
  EXPECT_EQ(count("/api/group-activity"), 5u);
}

// An answer without a scope is refused even with status 200, and a 500 gets a fixed text in place
// of the server's "x".
TEST_F(GroupActivity, AnAnswerWithoutItsScopeGivesTheGenericText) {
  GlimmersteadGroupActivityModel m(main(), requests());
  server.answer("GET", "/api/group-activity", {200, R"({"groups":[],"connections":[],"nextBefore":null})"});
  m.load();
  ASSERT_TRUE(settled(m));
  EXPECT_EQ(m.error(), "Could not load group activity. Please try Refresh.");
  server.answer("GET", "/api/group-activity", {500, R"({"error":"x"})"});
  m.load();
  ASSERT_TRUE(settled(m));
  EXPECT_EQ(m.error(), "The request could not be completed. Refresh and try again.");
  EXPECT_TRUE(m.groups().isEmpty());
}

TEST(GroupActivityRows, ConnectionAndAccessTexts) {
  using app::administration::accessLine;
  using app::administration::connectionRow;
  // An empty name becomes "Support user". Neither start nor request time can be read, so nothing
  // follows the line break, and a null endedAt adds no "Ended" line.
  const auto unnamed = connectionRow({{"computerName", "Desk"},
                                      {"userName", ""},
                                      {"mode", "files"},
                                      {"startedAt", QJsonValue()},
                                      {"requestedAt", "not a time"},
                                      {"endedAt", QJsonValue()},
                                      {"status", "ended"}});
  EXPECT_EQ(unnamed.subtitle, "Support user · File transfer\n");
  EXPECT_EQ(unnamed.status, "ended");
  // An endedAt of 0 is a time like any other, so the "Ended" line appears; only its start is
  // checked, as the rest depends on the zone.
  const auto named = connectionRow({{"userName", "Bo"}, {"mode", "desktop"}, {"endedAt", 0}});
  EXPECT_TRUE(named.subtitle.startsWith("Bo · Remote desktop\n"));
  EXPECT_TRUE(named.subtitle.contains("\nEnded "));
  const QJsonObject group{{"computers", QJsonArray{QJsonObject{{"id", 1}, {"name", "A"}},
                                                   QJsonObject{{"id", "b"}, {"name", "B"}}}}};
  // The names follow the group's order, not that of computerIds, and ids match as numbers or as
  // strings. An id the group does not have gives an empty text, while an empty list gets a text of
  // its own.
  EXPECT_EQ(accessLine(group, {{"computerIds", QJsonArray{"b", 1}}}), "A, B");
  EXPECT_EQ(accessLine(group, {{"computerIds", QJsonArray{"z"}}}), "");
  EXPECT_EQ(accessLine(group, {{"computerIds", QJsonArray{}}}), "No computer access");
}

}  // namespace
}  // namespace admin_test
