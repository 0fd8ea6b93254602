// Session recovery: which message boxes it takes, the questions it asks the
// main window and how long it waits between them (on a fake clock), resumes,
// frames, stops, and the strict reading of launch URLs.
#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>
#include <QJsonObject>
#include <QPromise>
#include <deque>
#include <memory>

#include "core/clock.h"
#include "core/consts.h"
#include "session/recovery.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"
#include "testing/fake_clock.h"

namespace {

using app::models::GlimmersteadRecovery;

}  // namespace

namespace {

using namespace std::chrono_literals;

// A call the test answers by hand, through the event loop as a window's answer comes.
template <typename T>
struct Pending {
  // Used for calls to the main window; a resume fills in just the argument, with its launch URL.
  QString method, argument;
  QPromise<T> promise;
  bool settled = false;
  // Set by the waiting coroutine once it has the value. This tells apart an answer given and an
  // answer that has arrived.
  bool consumed = false;

  void settle(T value) {
    // A second answer is ignored. The harness relies on it when it ends whatever is left,
    // including calls the test has answered.
    if (settled) return;
    // Marked before the event loop runs below, so that next() and waiting() already pass over this
    // call if the answer leads to new ones.
    settled = true;
    promise.addResult(std::move(value));
    promise.finish();
    // The answer travels through the event loop, so it is turned here until the caller has taken
    // it. Tests can therefore check the log and the timers right after settling.
    app::testing::waitUntil([this] { return consumed; });
  }
};

// The coroutine keeps its own share of the call, so the promise outlives its removal from the
// harness's queue.
template <typename T>
QCoro::Task<T> pendingCall(std::shared_ptr<Pending<T>> p) {
  // This runs as soon as the call is made, up to the wait below, so the promise is started before
  // a test can answer it.
  p->promise.start();
  T value = co_await p->promise.future();
  // Set right before returning the value, so that settle() stops waiting in the same turn in which
  // the caller goes on.
  p->consumed = true;
  co_return value;
}

// The failure of the channel itself, as opposed to an answer with unexpected content; the recovery
// retries after the one and may stop on the other.
runner::Reply channelError() {
  return tl::unexpected(runner::ChannelError{QStringLiteral("window_gone"), QStringLiteral("gone"), {}});
}

// The main window and the page as the recovery sees them.
class Harness {
 public:
  // Each callback holds the address of this harness, so it has to stay where it was built; the
  // tests make it in place and do not move it.
  explicit Harness(bool quickSupport = false) {
    app::testing::ensureApp();
    GlimmersteadRecovery::Callbacks c;
    // All callbacks write to one list with a prefix for the kind, which lets a test compare their
    // order as well as their texts.
    c.onReconnecting = [this](const QString& m) { log << "reconnecting:" + m; };
    c.onStopped = [this](const QString& m) { log << "stopped:" + m; };
    c.onRecovered = [this] { log << "recovered"; };
    c.onCustomerClosed = [this] { log << "customerClosed"; };
    c.resume = [this](QString url) {
      auto p = std::make_shared<Pending<QString>>();
      p->argument = url;
      // The call is recorded before its coroutine starts, so the test can find it as soon as the
      // recovery has asked.
      resumes.push_back(p);
      return pendingCall(p);
    };
    c.invokeMainWindow = [this](QString method, QString arg) {
      auto p = std::make_shared<Pending<runner::Reply>>();
      p->method = method;
      p->argument = arg;
      calls.push_back(p);
      return pendingCall(p);
    };
    // The peer text given here comes back as the argument of each inspect call.
    recovery = GlimmersteadRecovery::create(clock, QStringLiteral("123456789/r@host:21216"), quickSupport, c);
  }
  ~Harness() {
    // Unanswered calls end, so that their callers finish.
    // By index: an ending call may ask again.
    for (std::size_t i = 0; i < calls.size(); ++i) calls[i]->settle(channelError());
    // "closed" is an outcome that stops a running recovery, so ending a resume this way sets no
    // new timer.
    for (std::size_t i = 0; i < resumes.size(); ++i) resumes[i]->settle(QStringLiteral("closed"));
  }

  // The oldest call still waiting, which must be `method`; answered with `answer`.
  void answer(const QString& method, const runner::Reply& answer) {
    auto p = next();
    // A failed ASSERT leaves this helper only; the test itself goes on.
    ASSERT_TRUE(p) << "no call waiting for " << method.toStdString();
    EXPECT_EQ(p->method, method);
    p->settle(answer);
  }
  std::shared_ptr<Pending<runner::Reply>> next() {
    while (!calls.empty() && calls.front()->settled) calls.pop_front();
    // Answered calls are dropped from the front alone. A call that still hangs therefore stays
    // first and hides newer ones, which tests then reach through the back of the queue.
    return calls.empty() ? nullptr : calls.front();
  }
  int waiting() {
    int n = 0;
    // Counts the whole queue, so calls behind a hanging one are included.
    for (auto& p : calls) n += !p->settled;
    return n;
  }
  std::shared_ptr<Pending<QString>> lastResume() { return resumes.empty() ? nullptr : resumes.back(); }
  std::optional<std::chrono::milliseconds> pendingDelay() const {
    const auto delays = clock.pendingDelays();
    // No timer at all is a result of its own: it is what a stopped or finished recovery must show.
    if (delays.empty()) return std::nullopt;
    return delays.front();
  }
  // A break of the connection, as the core reports it.
  bool drop() { return recovery->disconnected(connectionError("Connection reset")); }
  static QJsonObject connectionError(const QString& text) {
    return {{"type", "error"}, {"title", "Connection Error"}, {"text", text}};
  }
  // From a break to the status questions of a fleet Host.
  void toStatusQueries() {
    ASSERT_TRUE(drop());
    // "regularHost" moves the recovery from inspecting to status queries, and the first of these
    // is asked without a wait.
    answer("glimmerstead-recovery-inspect", QVariant(QVariantMap{{"regularHost", true}}));
  }

  // Declared before the recovery and therefore destroyed after it, as the recovery keeps its
  // timers here.
  app::models::FakeClock clock;
  QStringList log;
  std::deque<std::shared_ptr<Pending<runner::Reply>>> calls;
  std::vector<std::shared_ptr<Pending<QString>>> resumes;
  std::shared_ptr<GlimmersteadRecovery> recovery;
};

const QString kStatus = QStringLiteral("glimmerstead-recovery-status");
const QString kInspect = QStringLiteral("glimmerstead-recovery-inspect");

// Lets the tests write an answer as a braced list of keys and values.
QVariant map(QVariantMap m) {
  return QVariant(std::move(m));
}

TEST(GlimmersteadRecoverable, ByTitleTypeAndText) {
  // Either the title "Connection Error" or a restarting type qualifies. Words in the text then
  // rule it out, in any case: "Wrong Password" and "REVOKED" do, and even a restart that asks for
  // a password does.
  const struct {
    const char* type;
    const char* title;
    const char* text;
    bool recoverable;
  } cases[] = {
      {"error", "Connection Error", "Reset by peer", true},
      {"restarting", "Restarting remote device", "", true},
      {"restarting-show", "Restarting", "", true},
      {"error", "Error", "Reset by peer", false},
      {"error", "Connection Error", "Wrong Password", false},
      {"error", "Connection Error", "Access REVOKED by the owner", false},
      {"error", "Connection Error", "Closed manually by the peer", false},
      {"error", "Connection Error", "Authorization expired", false},
      {"error", "Connection Error", "No permission", false},
      {"error", "Connection Error", "Session paused", false},
      {"error", "Connection Error", "Connection denied", false},
      {"restarting", "", "password required", false},
  };
  for (const auto& c : cases) {
    const QJsonObject e{{"type", c.type}, {"title", c.title}, {"text", c.text}};
    EXPECT_EQ(app::models::glimmersteadRecoverable(e), c.recoverable) << c.title << " / " << c.text;
  }
  // With neither type nor title nothing qualifies, though there is no text to rule it out either.
  EXPECT_FALSE(app::models::glimmersteadRecoverable(QJsonObject{}));
}

TEST(GlimmersteadRecovery, WhichMessageBoxesItTakes) {
  const QJsonObject revoked = Harness::connectionError("Access revoked");
  const QJsonObject otherError{{"type", "error"}, {"title", "Error"}, {"text", "denied"}};
  {
    Harness h;
    // The return value says whether the recovery took the box. False leaves it to the usual
    // handling, and then nothing may be logged.
    EXPECT_FALSE(h.recovery->disconnected(revoked)) << "ends as usual when nothing is running";
    EXPECT_FALSE(h.recovery->recovering());
    EXPECT_TRUE(h.log.isEmpty());
  }
  {
    Harness h;
    ASSERT_TRUE(h.drop());
    EXPECT_FALSE(h.recovery->disconnected(otherError)) << "another title is left to the usual box";
    // The same box that was refused above is taken now, since a recovery is running: it ends it,
    // and its text becomes the message.
    EXPECT_TRUE(h.recovery->disconnected(revoked));
    EXPECT_EQ(h.log, QStringList({"reconnecting:Reconnecting…", "stopped:Access revoked"}));
    EXPECT_TRUE(h.recovery->stopped());
    EXPECT_TRUE(h.drop()) << "a stopped recovery swallows what follows";
    // Swallowed without a further message, so the reason for the stop stays the last thing shown.
    EXPECT_EQ(h.log.size(), 2);
  }
  {
    Harness h;
    ASSERT_TRUE(h.drop());
    // While a recovery runs, the title alone is enough for it to take the box; the missing type
    // does not matter.
    EXPECT_TRUE(h.recovery->disconnected(QJsonObject{{"title", "Connection Error"}}));
    EXPECT_EQ(h.log.last(), "reconnecting:Reconnecting…") << "no text: not a final one";
  }
  {
    Harness h(true);
    // The text that is final for a regular session starts a recovery here.
    EXPECT_TRUE(h.recovery->disconnected(revoked)) << "QuickSupport takes every connection error";
    EXPECT_TRUE(h.recovery->recovering());
  }
  {
    Harness h;
    h.recovery->dispose();
    EXPECT_FALSE(h.drop()) << "a disposed recovery leaves every box to the usual way";
    // Not just refused: no question may go to the main window either.
    EXPECT_EQ(h.waiting(), 0);
  }
}

TEST(GlimmersteadRecovery, InspectAnswers) {
  // The wait of a QuickSupport session is kept between 2 s and 300 s: 1 becomes 2 and 900 becomes
  // 300, while a value that is no whole number gives 10 s. The customer's closing counts only in a
  // QuickSupport harness; elsewhere the same answer is an ordinary stop with its message. An
  // answer that is no map is handled like an empty one, which stops.
  const struct {
    const char* name;
    bool quickSupport;
    QVariant answer;
    QStringList log;
    std::optional<std::chrono::milliseconds> next;  // the next inspect, when one is due
  } cases[] = {
      {"stop",
       false,
       map({{"stop", true}, {"message", "Sign in again."}}),
       {"reconnecting:Reconnecting…", "stopped:Sign in again."},
       std::nullopt},
      {"stop without message",
       false,
       map({{"stop", true}}),
       {"reconnecting:Reconnecting…", "stopped:The session has ended."},
       std::nullopt},
      {"customer closed",
       true,
       map({{"stop", true}, {"quickSupport", true}, {"customerClosed", true}}),
       {"reconnecting:Reconnecting…", "customerClosed"},
       std::nullopt},
      {"customer closed, not QuickSupport",
       false,
       map({{"stop", true}, {"quickSupport", true}, {"customerClosed", true}, {"message", "Ended."}}),
       {"reconnecting:Reconnecting…", "stopped:Ended."},
       std::nullopt},
      {"QuickSupport wait",
       true,
       map({{"quickSupport", true}, {"retryAfterSeconds", 1}}),
       {"reconnecting:Reconnecting…", "reconnecting:Checking the QuickSupport session…"},
       2s},
      {"QuickSupport long wait",
       true,
       map({{"quickSupport", true}, {"retryAfterSeconds", 900}, {"message", "Waiting"}}),
       {"reconnecting:Reconnecting…", "reconnecting:Waiting"},
       300s},
      {"QuickSupport no int",
       true,
       map({{"quickSupport", true}, {"retryAfterSeconds", "5"}}),
       {"reconnecting:Reconnecting…", "reconnecting:Checking the QuickSupport session…"},
       10s},
      {"unknown answer",
       false,
       map({}),
       {"reconnecting:Reconnecting…",
        "stopped:The session has ended. Return to the Viewer to connect again."},
       std::nullopt},
      {"no map",
       false,
       QVariant(QStringLiteral("yes")),
       {"reconnecting:Reconnecting…",
        "stopped:The session has ended. Return to the Viewer to connect again."},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.quickSupport);
    ASSERT_TRUE(h.drop());
    h.answer(kInspect, c.answer);
    EXPECT_EQ(h.log, c.log);
    // Where the table has no wait, this also proves that the stopped recovery left no timer
    // behind.
    EXPECT_EQ(h.pendingDelay(), c.next);
    if (c.next) {
      // Moves exactly to the due time, so a new inspect must be waiting, again with the full peer
      // text.
      h.clock.advance(*c.next);
      ASSERT_TRUE(h.next());
      EXPECT_EQ(h.next()->method, kInspect);
      EXPECT_EQ(h.next()->argument, "123456789/r@host:21216");
    }
  }
}

TEST(GlimmersteadRecovery, InspectRetriesEveryFourSecondsWhenTheMainWindowFails) {
  Harness h;
  ASSERT_TRUE(h.drop());
  h.answer(kInspect, channelError());
  // A failing main window is no reason to stop: the wait is the same after each failure and does
  // not grow as it does for status queries.
  EXPECT_EQ(h.pendingDelay(), 4s);
  h.clock.advance(4s);
  ASSERT_TRUE(h.next());
  // No answer within 20 s counts as a failure too.
  h.clock.advance(20s);
  EXPECT_EQ(h.pendingDelay(), 4s);
  h.clock.advance(4s);
  // The time-out ends the waiting for the answer but cannot end the call itself, so the unanswered
  // one is still counted beside the new one.
  EXPECT_EQ(h.waiting(), 2) << "the first call still hangs; a new one was asked";
}

TEST(GlimmersteadRecovery, WaitsBetweenStatusQueriesFollowTheBackOffTable) {
  Harness h;
  h.toStatusQueries();
  std::vector<long> waits;
  for (int i = 0; i < 7; ++i) {
    // Carries a message but no instruction on time, so the table alone decides the wait.
    h.answer(kStatus, map({{"message", "Computer is offline. Retrying automatically…"}}));
    ASSERT_TRUE(h.pendingDelay());
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(*h.pendingDelay()).count());
    // Moving by the wait just read brings up the next query, which the next round answers.
    h.clock.advance(*h.pendingDelay());
  }
  // The table has five steps, and its last one is repeated. Seven rounds are enough to show that
  // it stays at 30 s.
  EXPECT_EQ(waits, (std::vector<long>{2, 4, 8, 15, 30, 30, 30}));
  EXPECT_EQ(h.log.last(), "reconnecting:Computer is offline. Retrying automatically…");
}

TEST(GlimmersteadRecovery, StatusAnswersChooseTheWait) {
  const struct {
    const char* name;
    // Each earlier answer moves the back-off on by one step, so after two of them the next step is
    // 8 s and after three it would be 15 s.
    int earlier;  // status answers before, each without instructions
    QVariantMap answer;
    // The longer of back-off and requested retry wins, up to 300 s: a retry of 3 against 8 gives
    // 8. Updating puts 5 s in place of the back-off, but a longer retry of 12 still holds. The
    // number must be a whole one: 60.0 is ignored and the first step of 2 s remains.
    std::chrono::seconds wait;
  } cases[] = {
      {"retry below the back-off keeps it", 2, {{"retryAfterSeconds", 3}}, 8s},
      {"retry above the cap waits 300 s", 0, {{"retryAfterSeconds", 600}}, 300s},
      {"rate limited", 0, {{"retryAfterSeconds", qint64(60)}}, 60s},
      {"retry as a real number is ignored", 0, {{"retryAfterSeconds", 60.0}}, 2s},
      {"updating waits 5 s", 3, {{"updating", true}}, 5s},
      {"updating with a longer retry", 0, {{"updating", true}, {"retryAfterSeconds", 12}}, 12s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.toStatusQueries();
    for (int i = 0; i < c.earlier; ++i) {
      h.answer(kStatus, map({}));
      // Runs out the wait so that the next status query is there to be answered.
      h.clock.advance(*h.pendingDelay());
    }
    h.answer(kStatus, map(c.answer));
    EXPECT_EQ(h.pendingDelay(), c.wait);
    // An answer without a message shows the general text, whatever wait it leads to.
    EXPECT_EQ(h.log.last(), "reconnecting:Reconnecting…");
  }
}

TEST(GlimmersteadRecovery, FailedStatusQueriesWaitForTheNetwork) {
  Harness h;
  h.toStatusQueries();
  h.answer(kStatus, channelError());
  EXPECT_EQ(h.log.last(), "reconnecting:Waiting for the network…");
  // Failures use the same table as plain answers: 2 s now, 4 s after the time-out and 8 s after
  // the answer of the wrong type.
  EXPECT_EQ(h.pendingDelay(), 2s);
  h.clock.advance(2s);
  // No answer within 45 s.
  h.clock.advance(45s);
  EXPECT_EQ(h.pendingDelay(), 4s);
  // A status answer that is no map asks again after the back-off.
  h.clock.advance(4s);
  // The query that timed out is still unanswered at the front, so next() would return it; the
  // newest one is at the back.
  ASSERT_EQ(h.calls.back()->method, kStatus);
  h.calls.back()->settle(QVariant(3));
  EXPECT_EQ(h.pendingDelay(), 8s);
}

TEST(GlimmersteadRecovery, StatusStopEndsTheRecovery) {
  // The customer's closing is reported only to a QuickSupport session, hence this harness, even
  // though the inspect answer leads on to the status queries.
  Harness h(true);
  ASSERT_TRUE(h.drop());
  h.answer(kInspect, map({{"regularHost", true}}));
  h.answer(kStatus, map({{"stop", true}, {"quickSupport", true}, {"customerClosed", true}}));
  EXPECT_EQ(h.log.last(), "customerClosed");
  EXPECT_TRUE(h.recovery->stopped());
  // Neither the time-out of the answered query nor a next wait may be left.
  EXPECT_EQ(h.clock.pending(), 0);
}

TEST(GlimmersteadRecovery, ResumeAndFirstFrame) {
  Harness h;
  h.toStatusQueries();
  // A launch URL makes the recovery resume at once, with the URL passed on unchanged.
  h.answer(kStatus, map({{"launchUrl", "glimmersteadtechnician://url"}}));
  ASSERT_TRUE(h.lastResume());
  EXPECT_EQ(h.lastResume()->argument, "glimmersteadtechnician://url");
  // The waiting begins with the resume call and not with its result, because a frame may come
  // before the call returns.
  EXPECT_TRUE(h.recovery->waitingForFrame());
  h.lastResume()->settle("started");
  // "started" does not yet mean recovered. If no frame follows, this timer is what keeps the
  // recovery from waiting for good.
  EXPECT_EQ(h.pendingDelay(), 45s) << "the watchdog while the resumed session starts";
  h.recovery->frameReceived();
  EXPECT_EQ(h.log.last(), "recovered");
  EXPECT_FALSE(h.recovery->recovering());
  EXPECT_EQ(h.clock.pending(), 0);

  // After a reconnect the waits start again at 2 s.
  h.toStatusQueries();
  h.answer(kStatus, map({}));
  // Had the step been kept from before the reconnect, this wait would be 4 s.
  EXPECT_EQ(h.pendingDelay(), 2s);
}

TEST(GlimmersteadRecovery, AFrameDuringTheResumeCallMakesStartedDoNothing) {
  Harness h;
  h.toStatusQueries();
  h.answer(kStatus, map({{"launchUrl", "u"}}));
  // Work under way belongs to the generation in which it began. The frame raises the number by
  // one, and the resume result that comes after it is out of date.
  const int before = h.recovery->generation();
  h.recovery->frameReceived();
  EXPECT_EQ(h.log.last(), "recovered");
  EXPECT_EQ(h.recovery->generation(), before + 1);
  h.lastResume()->settle("started");
  // Without the change of generation the late "started" would set the 45 s watchdog on a session
  // that has already recovered.
  EXPECT_EQ(h.clock.pending(), 0);
  EXPECT_FALSE(h.recovery->recovering());
}

TEST(GlimmersteadRecovery, ResumeOutcomes) {
  const struct {
    const char* name;
    std::optional<QString> status;  // none: no answer in 5 s
    QString last;
    std::optional<std::chrono::milliseconds> wait;
    // After the time-out the resume may still succeed, so a frame is still expected; after an
    // explicit refusal it is not.
    bool waitingForFrame;
  } cases[] = {
      {"closed", "closed", "stopped:This connection cannot be resumed. Open it from the computer list.",
       std::nullopt, false},
      {"invalid", "invalid", "stopped:This connection cannot be resumed. Open it from the computer list.",
       std::nullopt, false},
      {"other status", "busy", "reconnecting:Host waking", 2s, false},
      {"time-out", std::nullopt, "reconnecting:Waiting for the network…", 2s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.toStatusQueries();
    // The message is kept with the URL: it is what the recovery shows when the resume ends in a
    // status it does not know, such as "busy".
    h.answer(kStatus, map({{"launchUrl", "u"}, {"message", "Host waking"}}));
    if (c.status)
      h.lastResume()->settle(*c.status);
    else
      h.clock.advance(5s);
    EXPECT_EQ(h.log.last(), c.last);
    EXPECT_EQ(h.pendingDelay(), c.wait);
    // "closed" and "invalid" end the recovery, while "busy" and the time-out go back to the status
    // queries after the first step of 2 s.
    EXPECT_EQ(h.recovery->waitingForFrame(), c.waitingForFrame);
  }
}

TEST(GlimmersteadRecovery, ABreakDuringTheResumeChecksAgainAfterTwoSeconds) {
  Harness h;
  h.toStatusQueries();
  h.answer(kStatus, map({{"launchUrl", "u"}}));
  h.lastResume()->settle("started");
  ASSERT_TRUE(h.drop());
  // The break takes back the expectation of a frame and replaces the 45 s watchdog with a short
  // wait.
  EXPECT_FALSE(h.recovery->waitingForFrame());
  EXPECT_EQ(h.pendingDelay(), 2s);
  h.clock.advance(2s);
  ASSERT_TRUE(h.next());
  EXPECT_EQ(h.next()->method, kStatus);
  // A second break while recovering asks nothing new.
  const int asked = h.waiting();
  ASSERT_TRUE(h.drop());
  // The call already waiting serves the second break too.
  EXPECT_EQ(h.waiting(), asked);
}

TEST(GlimmersteadRecovery, OneStatusQueryAtATime) {
  Harness h;
  h.toStatusQueries();
  h.answer(kStatus, map({{"launchUrl", "u"}}));
  // Exactly one resume is open, and it stays unanswered through the break that follows.
  ASSERT_EQ(h.resumes.size(), 1u);
  // The resume call still runs when the session breaks again.
  ASSERT_TRUE(h.drop());
  h.clock.advance(2s);
  EXPECT_EQ(h.waiting(), 0) << "the query in flight is not doubled";
  // A timer that finds the last round unfinished sets itself again for 2 s instead of asking. The
  // resume has used 2 s of its 5 s here, so its own time-out has not come yet.
  EXPECT_EQ(h.pendingDelay(), 2s);
  h.lastResume()->settle("started");
  // The break made this resume out of date; its "started" must neither set the watchdog nor cancel
  // the check that is due.
  EXPECT_EQ(h.pendingDelay(), 2s) << "started after the break: no watchdog";
  h.clock.advance(2s);
  ASSERT_TRUE(h.next());
  EXPECT_EQ(h.next()->method, kStatus);
}

TEST(GlimmersteadRecovery, OlderGenerationsDoNothing) {
  Harness h;
  ASSERT_TRUE(h.drop());
  // Kept by hand, as it is to be answered only after the recovery is gone.
  auto inspect = h.next();
  ASSERT_TRUE(inspect);
  h.recovery->dispose();
  inspect->settle(map({{"stop", true}, {"message", "late"}}));
  // The late stop leaves no trace: only the message from the break is there.
  EXPECT_EQ(h.log, QStringList({"reconnecting:Reconnecting…"}));
  EXPECT_EQ(h.clock.pending(), 0);

  Harness s;
  s.toStatusQueries();
  auto status = s.next();
  ASSERT_TRUE(status);
  // A final text while a status query is still open: the recovery stops first and the answer comes
  // second.
  s.recovery->disconnected(Harness::connectionError("password changed"));  // stops
  status->settle(map({{"launchUrl", "u"}}));
  // A launch URL that arrives after the stop must not bring the session back.
  EXPECT_TRUE(s.resumes.empty());
  EXPECT_EQ(s.clock.pending(), 0);
}

TEST(GlimmersteadRecovery, DisposeCancelsTheTimer) {
  Harness h;
  h.toStatusQueries();
  h.answer(kStatus, map({}));
  // Makes sure there is a timer to cancel, otherwise the zero below would prove nothing.
  ASSERT_EQ(h.clock.pending(), 1);
  h.recovery->dispose();
  EXPECT_EQ(h.clock.pending(), 0);
  // Far past the 2 s the cancelled wait would have taken, so a forgotten timer would show up as a
  // new call.
  h.clock.advance(60s);
  EXPECT_EQ(h.waiting(), 0);
  h.recovery->frameReceived();
  // A frame after disposal reports no recovery; the last entry is still the one from before.
  EXPECT_EQ(h.log.last(), "reconnecting:Reconnecting…");
}

TEST(GlimmersteadRecovery, QuickSupportFramesEndTheRecoveryWithoutAResume) {
  Harness h(true);
  // A frame with no recovery running is the normal case for a healthy session and must stay
  // silent.
  h.recovery->frameReceived();
  EXPECT_TRUE(h.log.isEmpty()) << "nothing to end";
  ASSERT_TRUE(h.drop());
  h.answer(kInspect, map({{"quickSupport", true}}));
  const int g = h.recovery->generation();
  h.recovery->frameReceived();
  EXPECT_EQ(h.log.last(), "recovered");
  // No resume was running that would have to be made out of date, so the generation stays as it
  // is, unlike for a frame during a resume call.
  EXPECT_EQ(h.recovery->generation(), g);
  EXPECT_EQ(h.clock.pending(), 0);
}

// ---- launch URLs ---------------------------------------------------------------------

QString tokenOf(const QString& prefix, QChar fill = QLatin1Char('A')) {
  // The length matters: 43 characters must follow the prefix, and the tests below refuse one fewer
  // or one more.
  return prefix + QString(43, fill);
}

TEST(GlimmersteadRecoveryAuthority, AcceptsOnlyAnAuthorizedLaunchUrlOfThePeer) {
  const QString host = app::kServiceHost;
  const QString peer = "123456789/r@" + host + ":21216";
  const QString control = tokenOf(app::kControlTokenPrefix, 'c');
  const QString route = tokenOf(app::kRouteTokenPrefix, 'r');
  const QString base = "glimmersteadtechnician://" + peer;
  // A key is a free part, a tilde and a route token. The free part here holds "+", "/" and "=",
  // and it has to come back unchanged, with the plus not read as a blank.
  const QString key = "k+/=9~" + route;
  const QString good = base + "?password=" + control + "&key=" + key;

  // The window's own text may carry a query of its own. That is not compared, and its old key must
  // not end up in the result.
  const auto ok = app::models::glimmersteadRecoveryAuthority(peer + "?key=old", good);
  ASSERT_TRUE(ok);
  // The result names the bare digits without the relay, while the key keeps both of its parts.
  EXPECT_EQ(ok->peer, "123456789");
  EXPECT_EQ(ok->key, key);
  EXPECT_EQ(ok->password, control);
  EXPECT_TRUE(
      app::models::glimmersteadRecoveryAuthority(peer, base + "?key=" + key + "&password=" + control));
  EXPECT_TRUE(
      app::models::glimmersteadRecoveryAuthority(peer, base + "?password=" + control + "&key=k%2B~" + route))
      << "an encoded key part";
  EXPECT_TRUE(app::models::glimmersteadRecoveryAuthority(peer, good + "&relay=1"))
      << "other keys are not taken";

  // Each entry departs from the good URL in one respect, so a refusal can be traced to a single
  // rule. Repeated keys are refused even when both values are the same, and so is a fragment with
  // nothing in it.
  const struct {
    const char* name;
    QString url;
  } refused[] = {
      {"other scheme", "https://" + peer + "?password=" + control + "&key=" + key},
      {"upper-case scheme", "GLIMMERSTEADTECHNICIAN://" + peer + "?password=" + control + "&key=" + key},
      {"other peer",
       "glimmersteadtechnician://987654321/r@" + host + ":21216?password=" + control + "&key=" + key},
      {"other host",
       "glimmersteadtechnician://123456789/r@evil.example:21216?password=" + control + "&key=" + key},
      {"other port",
       "glimmersteadtechnician://123456789/r@" + host + ":21217?password=" + control + "&key=" + key},
      {"file-transfer form",
       "glimmersteadtechnician://file-transfer/" + peer + "?password=" + control + "&key=" + key},
      {"user info",
       "glimmersteadtechnician://x@123456789/r@" + host + ":21216?password=" + control + "&key=" + key},
      {"fragment", good + "#x"},
      {"empty fragment", good + "#"},
      {"repeated password", good + "&password=" + control},
      {"repeated key", good + "&key=" + key},
      {"no password", base + "?key=" + key},
      {"no key", base + "?password=" + control},
      {"no query", base},
      {"short control token", base + "?password=" + control.chopped(1) + "&key=" + key},
      {"long control token", base + "?password=" + control + "A&key=" + key},
      {"control token prefix only", base + "?password=" + app::kControlTokenPrefix + "&key=" + key},
      {"route token as password", base + "?password=" + route + "&key=" + key},
      {"bad token character", base + "?password=" + control.chopped(1) + "." + "&key=" + key},
      {"empty key part", base + "?password=" + control + "&key=~" + route},
      {"blank in key part", base + "?password=" + control + "&key=a%20b~" + route},
      {"non-breaking space in key part", base + "?password=" + control + "&key=a%C2%A0b~" + route},
      {"two tildes", base + "?password=" + control + "&key=a~b~" + route},
      {"long key part", base + "?password=" + control + "&key=" + QString(129, 'k') + "~" + route},
      {"short route token", base + "?password=" + control + "&key=k~" + route.chopped(1)},
      {"control token as route", base + "?password=" + control + "&key=k~" + control},
      {"five digits",
       "glimmersteadtechnician://12345/r@" + host + ":21216?password=" + control + "&key=" + key},
  };
  // The name is printed on failure, because the URLs differ too little to be told apart at a
  // glance.
  for (const auto& r : refused)
    EXPECT_FALSE(app::models::glimmersteadRecoveryAuthority(peer, r.url)) << r.name;
  // 128 characters pass and the 129 in the table do not, which fixes the upper limit from both
  // sides.
  EXPECT_TRUE(app::models::glimmersteadRecoveryAuthority(
      peer, base + "?password=" + control + "&key=" + QString(128, 'k') + "~" + route))
      << "the longest key part";
  // A URL that is valid in itself is still refused when the window belongs to another peer.
  EXPECT_FALSE(app::models::glimmersteadRecoveryAuthority("987654321/r@" + host + ":21216", good))
      << "a window of another peer";
  // Seventeen digits make no peer text at all.
  const QString longPeer = "12345678901234567/r@" + host + ":21216";
  // Window and URL agree here, so the refusal can only come from the length of the id.
  EXPECT_FALSE(app::models::glimmersteadRecoveryAuthority(
      longPeer, "glimmersteadtechnician://" + longPeer + "?password=" + control + "&key=" + key));
}

TEST(GlimmersteadCurrentUpdateRecovery, ChangedWithinHalfAnHourForTheInstalledVersion) {
  const qint64 now = 1'700'000'000'000;
  // One second old, and naming the versions before and after the update; either of them may be the
  // installed one, depending on whether the update has been applied yet.
  const QVariantMap record{{"changed", now - 1000}, {"fromVersion", "1.2"}, {"version", "1.3"}};
  const struct {
    const char* name;
    QVariant record;
    // Null or empty when the version is not known; then the age alone decides.
    QVariant installed;
    bool current;
  } cases[] = {
      {"fresh, from version", record, "1.2", true},
      {"fresh, to version", record, "1.3", true},
      {"fresh, no version known", record, QVariant(), true},
      {"fresh, empty version", record, "", true},
      {"fresh, other version", record, "1.1", false},
      {"just under 30 minutes", QVariantMap{{"changed", double(now - 1799999)}}, QVariant(), true},
      {"exactly 30 minutes", QVariantMap{{"changed", now - 1800000}}, QVariant(), false},
      {"changed later than now", QVariantMap{{"changed", now + 1}}, QVariant(), false},
      {"changed now", QVariantMap{{"changed", now}}, QVariant(), true},
      {"changed as text", QVariantMap{{"changed", QString::number(now)}}, QVariant(), false},
      {"no record", QVariant(), QVariant(), false},
  };
  // Half an hour is 1,800,000 ms and the limit is excluded: an age of 1,799,999 counts and
  // 1,800,000 does not. An age of 0 counts, but a time even 1 ms ahead does not. The time may be a
  // real number but not text.
  for (const auto& c : cases)
    EXPECT_EQ(app::models::glimmersteadCurrentUpdateRecovery(c.record, c.installed, now), c.current)
        << c.name;
}

}  // namespace
