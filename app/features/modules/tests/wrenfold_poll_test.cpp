// The sync poll against a scripted account client on a fake clock: its waits,
// back-offs, windows and endings.
#include "features/modules/model/wrenfold_poll.h"

#include <deque>

#include "features/modules/tests/modules_support.h"

namespace modules_test {
namespace {

using app::models::GlimmersteadError;
using app::modules::pollWrenfoldAction;

// Thirty-six characters in mixed case. The status path is compared with it as it stands, so the
// poll may not change its case.
const QString kId = QStringLiteral("0123abcd-4567-89ef-ABCD-0123456789ab");

// A queue of status answers and a record of what the poll did. Reads take `steps` from the front,
// one each, and then repeat `rest`, so a script left at its defaults answers pending without end.
struct Script {
  // A status read: an answer, or a failure with this status (and retry-after).
  struct Step {
    std::optional<QJsonObject> answer;
    int status = 0;
    std::optional<int> retryAfter;
    bool signedOut = false;
  };
  QJsonValue requestId = kId;
  std::deque<Step> steps;
  // What reads past the steps get.
  Step rest{QJsonObject{{"pending", true}, {"phase", "checking"}}};
  std::vector<qint64> readsAt;  // clock time of each status read, in ms from the start
  std::vector<QJsonObject> reported;
  QString startPath;
  std::string startBody;
  bool closed = false;
};

// Runs one poll to its end and keeps its value or its error. Read times are relative to the start,
// so one clock can serve a second poll, as in the last test.
Outcome<QJsonObject> poll(app::models::FakeClock& clock, Script& s, std::function<void()> onReport = {}) {
  const qint64 origin = clock.steadyMilliseconds();
  auto request = [&s, &clock, origin](
                     const QString& path,
                     std::optional<app::models::GlimmersteadBody> body) -> QCoro::Task<QJsonObject> {
    // One function serves both calls: a body marks the start request, none a status read.
    if (body) {
      s.startPath = path;
      s.startBody = body->dump();
      co_return QJsonObject{{"requestId", s.requestId}};
    }
    EXPECT_EQ(path, "/api/devices/d1/modules/wrenfold/actions/" + kId);
    s.readsAt.push_back(clock.steadyMilliseconds() - origin);
    Script::Step step = s.rest;
    if (!s.steps.empty()) {
      step = s.steps.front();
      s.steps.pop_front();
    }
    if (step.answer) co_return *step.answer;
    throw GlimmersteadError("failed", step.signedOut, false, step.status, step.retryAfter);
  };
  return drive(clock, pollWrenfoldAction(
                          clock, [&s] { return s.closed; }, "",
                          [&s, onReport](const QJsonObject& r) {
                            // Recorded before the hook runs, so a hook that counts `reported`
                            // includes the current report.
                            s.reported.push_back(r);
                            if (onReport) onReport();
                          },
                          request, "/api/devices/d1/modules/wrenfold/actions"));
}

// Gaps between successive reads, in seconds.
std::vector<qint64> gaps(const std::vector<qint64>& at) {
  std::vector<qint64> out;
  // Starts at the second read, so no reads or a single one give an empty list. {3000, 6000, 12000}
  // gives {3, 6}; parts of a second are dropped.
  for (std::size_t i = 1; i < at.size(); ++i) out.push_back((at[i] - at[i - 1]) / 1000);
  return out;
}

Script::Step fail(int status, std::optional<int> retryAfter = std::nullopt) {
  return {std::nullopt, status, retryAfter};
}
Script::Step answer(const char* json) {
  return {obj(json)};
}

TEST(WrenfoldPoll, FollowsTheSyncToAnAnswerThatIsNoLongerPending) {
  app::models::FakeClock clock;
  Script s;
  // The second answer has no `pending` field, and its absence ends the poll.
  s.steps = {answer(R"({"pending":true,"phase":"uploading","received":1,"total":2})"),
             answer(R"({"phase":"complete","outcome":"uploaded"})")};
  const auto done = poll(clock, s);
  ASSERT_TRUE(done.value) << messageOf(done.error).toStdString();
  EXPECT_EQ(done.value->value("phase"), "complete");
  EXPECT_EQ(s.startBody, R"({"kind":"sync","path":""})");
  EXPECT_EQ(s.readsAt, (std::vector<qint64>{3000, 6000}));
  // Waiting, waiting again before the first read, the first answer, it again, the last.
  ASSERT_EQ(s.reported.size(), 5u);
  EXPECT_EQ(s.reported[0], obj(R"({"phase":"queued","pending":true})"));
  EXPECT_EQ(s.reported[3].value("phase"), "uploading");
  EXPECT_EQ(s.reported[4].value("phase"), "complete");
}

TEST(WrenfoldPoll, BacksOffThroughFailuresAndResetsAfterASuccess) {
  struct Case {
    const char* name;
    std::deque<Script::Step> steps;
    std::vector<qint64> gaps;
  };
  // `gaps` leaves out the wait before the first read. Failures wait 3 s, doubled each time up to
  // 60: after 48 comes 60, not 96. A 429 waits 60 s when it names no time, and a request for 300
  // is cut to 60. Otherwise the longer wait wins: 20 beats 6 on the second failure, but 48 beats
  // 20 on the fifth. The final `{}` ends the poll.
  const std::vector<Case> cases = {
      {"503 seven times",
       {fail(503), fail(503), fail(503), fail(503), fail(503), fail(0), fail(502), answer("{}")},
       {3, 6, 12, 24, 48, 60, 60}},
      {"429 after one failure", {fail(503), fail(429, 20), answer("{}")}, {3, 20}},
      {"429 asks too much", {fail(429, 300), answer("{}")}, {60}},
      {"429 without a time", {fail(429), answer("{}")}, {60}},
      {"429 after the fifth",
       {fail(503), fail(503), fail(503), fail(503), fail(429, 20), answer("{}")},
       {3, 6, 12, 24, 48}},
      {"success resets",
       {fail(503), fail(503), answer(R"({"pending":true})"), fail(503), answer("{}")},
       {3, 6, 3, 3}},
  };
  for (const Case& c : cases) {
    app::models::FakeClock clock;
    Script s;
    s.steps = c.steps;
    const auto done = poll(clock, s);
    EXPECT_TRUE(done.value) << c.name;
    EXPECT_EQ(gaps(s.readsAt), c.gaps) << c.name;
  }
}

TEST(WrenfoldPoll, EndsOnExpiryRefusalOrGivingUp) {
  struct Case {
    const char* name;
    Script::Step failure;
    std::optional<QString> message;  // the record's message; none: the poll fails
  };
  const QString expired = "The progress request expired. Refresh status to check the Host.";
  // 404 and 410 end the poll normally, with a record that carries a message; the other rows end it
  // as an error. The signed-out row has status 0, which without the flag is retried, so the flag
  // alone must stop the poll.
  const std::vector<Case> cases = {
      {"404", fail(404), expired},      {"410", fail(410), expired},
      {"400", fail(400), std::nullopt}, {"401", fail(401), std::nullopt},
      {"403", fail(403), std::nullopt}, {"signed out", {std::nullopt, 0, std::nullopt, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    app::models::FakeClock clock;
    Script s;
    s.steps = {answer(R"({"pending":true})"), c.failure};
    const auto done = poll(clock, s);
    if (c.message) {
      ASSERT_TRUE(done.value) << c.name;
      EXPECT_EQ(done.value->value("message"), *c.message);
      EXPECT_EQ(done.value->value("pending"), false);
    } else {
      EXPECT_EQ(messageOf(done.error), "failed") << c.name;
    }
    EXPECT_EQ(s.readsAt.size(), 2u) << c.name;
  }

  // Failures only: given up once they have lasted 300 s.
  app::models::FakeClock clock;
  Script s;
  // With waits of 3, 6, 12, 24 and 48 s and then 60 s each, the last reads fall 213, 273 and 333 s
  // after the first failure. At 273 the limit of 300 is not reached and the poll goes on; at 333
  // it gives up.
  s.rest = fail(503);
  const auto given = poll(clock, s);
  ASSERT_TRUE(given.value);
  EXPECT_EQ(given.value->value("message"),
            "Progress could not be refreshed. Check the latest Host status; syncing may still be running.");
  EXPECT_GE(s.readsAt.back() - s.readsAt.front(), 300000);
  EXPECT_LT(s.readsAt[s.readsAt.size() - 2] - s.readsAt.front(), 300000);
  EXPECT_EQ(s.reported.back().value("phase"), "status-retrying");
}

TEST(WrenfoldPoll, GivesUpAfterNinetyMinutesOfPendingAnswers) {
  app::models::FakeClock clock;
  Script s;
  const auto done = poll(clock, s);
  ASSERT_TRUE(done.value);
  EXPECT_EQ(done.value->value("phase"), "status-unavailable");
  // Pending answers are read every 3 s, starting at 3 s, so read 1799 comes at 5397 s. The next
  // would fall on 5400 s, the ninety-minute mark itself, and is not made.
  EXPECT_EQ(s.readsAt.size(), 1799u);
  EXPECT_LE(s.readsAt.back(), 90 * 60000);
}

TEST(WrenfoldPoll, RefusesAnUnconfirmedRequestAndStopsWhenClosed) {
  // One character short, the right length but with a letter that is no hex digit, a number, and
  // null. Each is refused before the first status read.
  for (const QJsonValue& id :
       {QJsonValue(QString(35, 'a')), QJsonValue(QString(35, 'a') + "g"), QJsonValue(12345), QJsonValue()}) {
    app::models::FakeClock clock;
    Script s;
    s.requestId = id;
    const auto done = poll(clock, s);
    EXPECT_EQ(messageOf(done.error),
              "The Host request could not be confirmed. Refresh status before retrying.");
    EXPECT_TRUE(s.readsAt.empty());
  }
  app::models::FakeClock clock;
  Script s;
  // Closed after the first status answer: the next report fails.
  const auto done = poll(clock, s, [&s] {
    // Two waiting reports come before the first read, so the third one carries the first answer.
    if (s.readsAt.size() == 1 && s.reported.size() == 3) s.closed = true;
  });
  EXPECT_EQ(messageOf(done.error), "Panel closed");
  EXPECT_EQ(s.readsAt.size(), 1u);

  // A progress callback that fails ends the poll with its failure.
  Script failing;
  const auto ended = poll(clock, failing, [] { throw std::runtime_error("Panel closed"); });
  EXPECT_EQ(messageOf(ended.error), "Panel closed");
}

}  // namespace
}  // namespace modules_test
