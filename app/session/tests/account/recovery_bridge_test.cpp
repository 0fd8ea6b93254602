// The main window's answers to a remote window's recovery questions, with the
// account client signed in to the stand-in account server: a fleet Host per
// server reply, a QuickSupport connection per state, and the peer text that
// arrives from the other window; and the presence rule they judge a Host by.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "core/clock.h"
#include "session/glimmerstead_presence.h"
#include "session/recovery_bridge.h"
#include "session/tests/account/account_support.h"
#include "testing/fake_clock.h"

namespace account_test {
namespace {

using app::models::GlimmersteadApi;
using app::models::GlimmersteadRecoveryBridge;
using namespace std::chrono_literals;

// Epoch milliseconds used as the server's own time. Limits and ages in the replies are offsets
// from it, so the results do not depend on when the test runs.
const qint64 kServerTime = 1767268800000;
const QString kCannotReach =
    QStringLiteral("Cannot reach Glimmerstead. Check your internet connection and try again.");

QString peerText() {
  return "123456789/r@" + app::kServiceHost + ":21216";
}

QString launchUrl() {
  return "glimmersteadtechnician://" + peerText() + "?password=" + app::kControlTokenPrefix +
         QString(43, 'p') + "&key=abc~" + app::kRouteTokenPrefix + QString(43, 'r');
}

std::string dump(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Builds a Host that passes the checks, then lets the changes replace single fields. A change to
// null keeps the key with a null value, which is how the "remote access off" row is made. The
// default limit is 60000 ms after the server time.
QJsonObject device(QJsonObject changes = {}) {
  QJsonObject d{{"id", "dev-1"},         {"velmoranId", "123456789"},
                {"remoteEnabled", true}, {"revoked", 0},
                {"online", true},        {"onlineUntil", double(kServerTime + 60000)},
                {"version", "1.2.0"},    {"siteName", "Front desk"}};
  for (auto it = changes.begin(); it != changes.end(); ++it) d.insert(it.key(), it.value());
  return d;
}

// Passing Undefined leaves serverTime out of the reply altogether, which makes the bridge fall
// back on its own clock.
standin::AccountAnswer inventory(QJsonArray devices, QJsonValue serverTime = double(kServerTime)) {
  QJsonObject o{{"devices", devices}};
  if (!serverTime.isUndefined()) o.insert("serverTime", serverTime);
  return {200, dump(o)};
}

// The age is subtracted from the server time to give the moment of the last change. With age
// 1799999 the record still counts, while 1800000, exactly 30 minutes, is too old. The installed
// version must also fit the 1.2.0 to 1.3.0 step: 1.1.0 matches neither end and the record is
// ignored.
standin::AccountAnswer updateRecord(const char* phase, qint64 age, const char* installed = "1.2.0") {
  return {200, dump({{"installedVersion", installed},
                     {"recovery", QJsonObject{{"changed", double(kServerTime - age)},
                                              {"phase", phase},
                                              {"fromVersion", "1.2.0"},
                                              {"version", "1.3.0"}}}})};
}

// Answers are compared as compact JSON with sorted keys, so a mismatch prints readably. An absent
// "stop" and a "stop" of false give different text, and the tests rely on that difference.
QString stringOf(const QVariantMap& m) {
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(m)).toJson(QJsonDocument::Compact));
}

// The limit must lie strictly after the given time: one millisecond more is online, an equal value
// is offline. Without onlineUntil a recent lastSeen serves instead, with the cut-off somewhere
// between 65 and 75 seconds. "revoked" has to be the number 0, since absent and false both count
// as offline, and "online": true alone is not enough.
TEST(GlimmersteadPresence, OnlineOnlyWhileTheRecordsLimitLasts) {
  const qint64 t = 1767268800000;
  struct Case {
    const char* name;
    const char* record;
    bool online;
  };
  const std::vector<Case> cases = {
      {"within its window", R"({"revoked":0,"onlineUntil":1767268800001})", true},
      {"window ends now", R"({"revoked":0,"onlineUntil":1767268800000})", false},
      {"paused", R"({"paused":true,"revoked":0,"onlineUntil":1767268900000})", false},
      {"revoked absent", R"({"onlineUntil":1767268900000})", false},
      {"revoked false", R"({"revoked":false,"onlineUntil":1767268900000})", false},
      {"server says offline", R"({"revoked":0,"online":false,"onlineUntil":1767268900000})", false},
      {"last seen 65 s ago", R"({"revoked":0,"lastSeen":1767268735000})", true},
      {"last seen 75 s ago", R"({"revoked":0,"lastSeen":1767268725000})", false},
      {"limit as text", R"({"revoked":0,"onlineUntil":"1767268900000"})", false},
      {"no limit", R"({"revoked":0,"online":true})", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::models::GlimmersteadPresence::onlineAt(QJsonDocument::fromJson(c.record).object(), t),
              c.online)
        << c.name;
}

class RecoveryBridge : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because a constructor cannot return early the way the ASSERT macros
  // do.
  RecoveryBridge() { EXPECT_TRUE(account.signIn()); }

  Outcome<QVariantMap> ask(const QString& method, const QVariant& argument) {
    // A table row that ends the session, such as a 401, would otherwise spoil the rows after it.
    // Only `account.api` is signed in again here, so a test that points `current` at another
    // client has to sign that one in itself, or leave it signed out on purpose.
    if (!account.api->hasSession()) {
      EXPECT_TRUE(account.signIn());
    }
    // The lambda looks `current` up at each call instead of passing one client, so the bridge can
    // notice a client exchanged between its lookups.
    return run(GlimmersteadRecoveryBridge::handle(
        clock, [this] { return current(); }, method, argument));
  }
  QVariantMap status(const QVariant& argument = peerText()) {
    auto r = ask(QStringLiteral("glimmerstead-recovery-status"), argument);
    EXPECT_TRUE(r.value) << "the handler failed";
    // After a failed handler the empty map lets the caller's comparison still run and report which
    // row it was.
    return r.value.value_or(QVariantMap());
  }
  QVariantMap inspect(const QVariant& argument = peerText()) {
    auto r = ask(QStringLiteral("glimmerstead-recovery-inspect"), argument);
    EXPECT_TRUE(r.value) << "the handler failed";
    return r.value.value_or(QVariantMap());
  }

  Account account;
  app::models::FakeClock clock;
  // Reads `account.api` when called, so it follows a later change of that pointer.
  std::function<std::shared_ptr<GlimmersteadApi>()> current = [this] { return account.api; };
};

// The rows follow the order of the bridge's questions: inventory, update record, then connect. A
// row decided early still has a good grant waiting at connect, so a bridge that went on too far
// would return a launch URL and fail the comparison.
TEST_F(RecoveryBridge, AFleetHostGetsAFreshLaunchUrlOrTheReasonItCannot) {
  // Needed by the one row without a server time: its limit is 1000 ms after the fake clock's time,
  // so the Host is online only if that clock is the one consulted.
  const qint64 clockNow = clock.now().toMSecsSinceEpoch();
  const standin::AccountAnswer fine = {200, "{}"};
  const standin::AccountAnswer granted = {200, dump({{"launchUrl", launchUrl()}})};
  struct Case {
    const char* name;
    standin::AccountAnswer devices, update, connect;
    QVariantMap expected;
  };
  const QVariantMap launch{{"launchUrl", launchUrl()}};
  // Shared by three rows: no entry with this peer ID, an ID sent as a number instead of text, and
  // a "devices" value that is not a list.
  const QVariantMap gone{{"stop", true}, {"message", "Access to this computer is no longer available."}};
  // Carries no "stop" key, unlike the failed requests further down, which say "stop": false
  // outright.
  const QVariantMap offline{{"message", "Computer is offline. Retrying automatically…"}};
  // The "access refused" row shows that the update record is requested for an online Host too, and
  // that a 403 there ends recovery although connect would have granted it. In the rate-limited row
  // the server asks for 5 seconds but the answer says 60, and a launch URL naming a different peer
  // is treated as a failure that may be retried.
  const std::vector<Case> cases = {
      {"online", inventory({device()}), fine, granted, launch},
      {"by the Mac's clock without a server time",
       inventory({device({{"onlineUntil", double(clockNow + 1000)}})}, QJsonValue::Undefined), fine, granted,
       launch},
      {"no such computer", inventory({device({{"velmoranId", "987654321"}})}), fine, granted, gone},
      {"peer ID as a number", inventory({device({{"velmoranId", 123456789}})}), fine, granted, gone},
      {"no inventory list", {200, R"({"devices":{}})"}, fine, granted, gone},
      {"remote access off",
       inventory({device({{"remoteEnabled", QJsonValue::Null}})}),
       fine,
       granted,
       {{"stop", true}, {"message", "Remote access is unavailable for this computer."}}},
      {"installing an update",
       inventory({device({{"online", false}})}),
       updateRecord("installing", 1000),
       granted,
       {{"message", "Host is updating from 1.2.0 to 1.3.0. Waiting for it to return…"}, {"updating", true}}},
      {"update installed, not confirmed",
       inventory({device({{"online", false}})}),
       updateRecord("completed", 1799999, "1.3.0"),
       granted,
       {{"message", "Host installed 1.3.0. Waiting for its online confirmation…"}, {"updating", true}}},
      {"update record too old", inventory({device({{"online", false}})}), updateRecord("installing", 1800000),
       granted, offline},
      {"update of another version", inventory({device({{"online", false}})}),
       updateRecord("installing", 1000, "1.1.0"), granted, offline},
      {"offline", inventory({device({{"onlineUntil", double(kServerTime)}})}), fine, granted, offline},
      {"session ended",
       {401, "{}"},
       fine,
       granted,
       {{"stop", true}, {"message", "Your session has ended. Please sign in again."}}},
      {"access refused",
       inventory({device()}),
       {403, R"({"error":"This computer is not shared with you."})"},
       granted,
       {{"stop", true}, {"message", "This computer is not shared with you."}}},
      {"computer removed",
       inventory({device()}),
       fine,
       {404, R"({"error":"Unknown computer."})"},
       {{"stop", true}, {"message", "Unknown computer."}}},
      {"rate limited",
       inventory({device()}),
       fine,
       {429, "{}", "application/json", {{"Retry-After", "5"}}},
       {{"stop", false},
        {"message", "Too many attempts. Please wait a minute and try again."},
        {"retryAfterSeconds", 60}}},
      {"server error",
       {500, R"({"error":"boom"})"},
       fine,
       granted,
       {{"stop", false}, {"message", "The request could not be completed. Refresh and try again."}}},
      {"malformed JSON",
       {200, R"({"devices":[)"},
       fine,
       granted,
       {{"stop", false}, {"message", kCannotReach}}},
      {"launch URL of another peer",
       inventory({device()}),
       fine,
       {200, dump({{"launchUrl", QString(launchUrl()).replace("123456789", "123456780")}})},
       {{"stop", false}, {"message", "The connection authorization is invalid. Please try again."}}},
  };
  // All three routes are set again for each row, so no answer is carried over from the row before.
  for (const Case& c : cases) {
    account.server.answer("GET", "/api/devices", c.devices);
    account.server.answer("GET", "/api/devices/dev-1/update", c.update);
    account.server.answer("POST", "/api/devices/dev-1/connect", c.connect);
    EXPECT_EQ(stringOf(status()), stringOf(c.expected)) << c.name;
  }
}

// The client gets a 300 ms limit, scaled for the machine, and the last field of the answer makes
// the server hold its reply back. Running out of time must give the same retryable answer as being
// unable to connect, not a failed question.
TEST_F(RecoveryBridge, AServerThatDoesNotAnswerInTimeIsAnAnswerToo) {
  Account slow(glim::testing::scaled(300ms));
  // `ask` only looks after the fixture's own client, so this one needs its own sign-in.
  ASSERT_TRUE(slow.signIn());
  current = [&] { return slow.api; };
  slow.server.answer("GET", "/api/devices", {200, "{}", "application/json", {}, true});
  EXPECT_EQ(stringOf(status()), stringOf({{"stop", false}, {"message", kCannotReach}}));
}

// dev-1 and dev-2 share the peer ID 123456789. The bridge fails the question instead of picking
// one of them, and the error is deliberately not an account error, so it cannot pass for a reply
// from the server.
TEST_F(RecoveryBridge, TwoComputersWithOnePeerIdFailTheQuestion) {
  account.server.answer("GET", "/api/devices", inventory({device(), device({{"id", "dev-2"}})}));
  auto r = ask(QStringLiteral("glimmerstead-recovery-status"), peerText());
  EXPECT_FALSE(r.value);
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(r.accountError());
}

TEST_F(RecoveryBridge, InspectTellsAFleetHostWithoutAsking) {
  // Counts requests of every kind, including those of the sign-in, so a request to any route would
  // show up in the comparison below.
  const size_t before = account.server.requests().size();
  EXPECT_EQ(stringOf(inspect()), stringOf({{"regularHost", true}}));
  EXPECT_EQ(account.server.requests().size(), before);
}

// Two ways of having no usable client, a null pointer and a client that never signed in, must give
// the same final answer to the caller.
TEST_F(RecoveryBridge, WithoutASignedInClientTheSessionEnds) {
  const QVariantMap signIn{{"stop", true}, {"message", "Sign in to Viewer again to reconnect."}};
  current = [] { return std::shared_ptr<GlimmersteadApi>(); };
  EXPECT_EQ(stringOf(status()), stringOf(signIn));
  EXPECT_EQ(stringOf(inspect()), stringOf(signIn));
  // Has the server's address and certificate but no credential store and no session, so only the
  // missing sign-in can be the reason for the refusal.
  auto signedOut = GlimmersteadApi::create({QString::fromStdString(account.server.origin()),
                                            QString::fromStdString(account.server.caFile()),
                                            15s,
                                            {}});
  current = [&] { return signedOut; };
  EXPECT_EQ(stringOf(status()), stringOf(signIn));
  // The missing session has to be noticed before the inventory is requested.
  EXPECT_EQ(account.server.count("/api/devices"), 0u);
}

// The argument comes from another window, so the whole text has to match: peer ID, relay host and
// port, with nothing around them. The new-line row matters because in many regular expression
// dialects a plain end-of-line anchor also matches just before a final line break.
TEST_F(RecoveryBridge, OnlyThePeerTextOfTheRelaysOwnFormIsTaken) {
  const QString host = app::kServiceHost;
  const std::vector<std::pair<const char*, QVariant>> malformed = {
      {"no argument", QVariant()},
      {"a number", QVariant(123456789)},
      {"a map", QVariantMap{{"peer", peerText()}}},
      {"bare peer ID", "123456789"},
      {"five digits", "12345/r@" + host + ":21216"},
      {"another relay", "123456789/r@relay.example:21216"},
      {"another port", "123456789/r@" + host + ":21217"},
      {"a path after it", "123456789/r@" + host + ":21216/../x"},
      {"a host name around it", "123456789/r@x" + host + ":21216"},
      {"a new line", "123456789/r@" + host + ":21216\n"},
      {"empty", ""},
  };
  // With a good inventory in place, a malformed peer that slipped through would get a different
  // answer instead of failing for lack of data.
  account.server.answer("GET", "/api/devices", inventory({device()}));
  for (const auto& [name, argument] : malformed) {
    EXPECT_EQ(stringOf(status(argument)),
              stringOf({{"stop", true}, {"message", "Open this computer from the computer list."}}))
        << name;
  }
  // A refused argument must not cause a request, so the count stays at zero after all the rows.
  EXPECT_EQ(account.server.count("/api/devices"), 0u);
  // A query after the peer text is the session's own business.
  EXPECT_EQ(stringOf(inspect(peerText() + "?key=abc")), stringOf({{"regularHost", true}}));
}

// Adds a remembered QuickSupport grant for the same peer ID the fleet tests use. With a grant
// remembered, the bridge asks about the connection instead of looking the computer up in the
// inventory.
class QuickSupportRecovery : public RecoveryBridge {
 protected:
  static constexpr const char* kConnection = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  // The peer text with its key query, as the session was opened. The bridge compares the whole
  // text with the remembered one, so the bare peer or another key does not match.
  QString qsPeer() const { return peerText() + "?key=Ab+/=~" + app::kRouteTokenPrefix + QString(43, 'r'); }
  // Signs in first when an earlier answer ended the session, then stores the grant on that client.
  // Call it before each question that depends on the grant.
  void remember() {
    if (!account.api->hasSession()) {
      EXPECT_TRUE(account.signIn());
    }
    account.api->rememberQuickSupport("123456789", kConnection, qsPeer());
  }
  std::string connectionPath() const { return std::string("/api/quick-support/connections/") + kConnection; }
};

// A state other than "ended", or none at all, means keep waiting, and so do server errors and
// unreadable replies. Only an ended connection or a 401, 403 or 404 stops recovery.
TEST_F(QuickSupportRecovery, TheConnectionsStateDecidesBetweenWaitingAndEnding) {
  const QVariantMap waiting{{"quickSupport", true},
                            {"message", "Connection interrupted. Checking the QuickSupport session…"},
                            {"retryAfterSeconds", 10}};
  QVariantMap waitingLonger = waiting;
  // Only the 429 row expects this: the message is the same as for waiting, but the next question
  // comes after 60 seconds instead of 10.
  waitingLonger["retryAfterSeconds"] = 60;
  // "customerClosed" appears only when the server reports the connection as ended. The rows for
  // refused requests stop as well but do not carry the key.
  auto ended = [](bool customerClosed, const char* message) {
    return QVariantMap{
        {"stop", true}, {"quickSupport", true}, {"customerClosed", customerClosed}, {"message", message}};
  };
  struct Case {
    const char* name;
    standin::AccountAnswer answer;
    QVariantMap expected;
  };
  const std::vector<Case> cases = {
      {"still open", {200, R"({"state":"open"})"}, waiting},
      {"no state", {200, "{}"}, waiting},
      {"customer closed",
       {200, R"({"state":"ended","reason":"quicksupport_customer_closed"})"},
       ended(true, "The customer ended the session by closing the QuickSupport window.")},
      {"expired",
       {200, R"({"state":"ended","reason":"quicksupport_expired"})"},
       ended(false, "This QuickSupport session has expired. Ask the customer to reopen QuickSupport.")},
      {"ended otherwise",
       {200, R"({"state":"ended"})"},
       ended(false,
             "The QuickSupport connection has ended. Ask the customer to reopen QuickSupport to start a new "
             "session.")},
      {"unknown connection",
       {404, R"({"error":"This QuickSupport connection is unknown."})"},
       {{"stop", true}, {"quickSupport", true}, {"message", "This QuickSupport connection is unknown."}}},
      {"refused",
       {403, R"({"error":"Not yours."})"},
       {{"stop", true}, {"quickSupport", true}, {"message", "Not yours."}}},
      {"session ended",
       {401, "{}"},
       {{"stop", true},
        {"quickSupport", true},
        {"message", "Your session has ended. Please sign in again."}}},
      {"rate limited", {429, "{}"}, waitingLonger},
      {"server error", {502, "{}"}, waiting},
      {"malformed JSON", {200, "{"}, waiting},
  };
  // Status and inspect must agree for a QuickSupport peer, unlike for a fleet Host, where inspect
  // answers without a request. The grant is remembered again between the two because the first
  // answer may have ended the session.
  for (const Case& c : cases) {
    remember();
    account.server.answer("GET", connectionPath(), c.answer);
    EXPECT_EQ(stringOf(status(qsPeer())), stringOf(c.expected)) << c.name;
    remember();
    EXPECT_EQ(stringOf(inspect(qsPeer())), stringOf(c.expected)) << c.name << " (inspect)";
  }
  // No row may fall back to the fleet inventory, not even when the connection is unknown.
  EXPECT_EQ(account.server.count("/api/devices"), 0u);
}

TEST_F(QuickSupportRecovery, AChangedAuthorizationEndsTheSession) {
  const QVariantMap changed{{"stop", true}, {"message", "The QuickSupport authorization changed."}};
  account.server.answer("GET", connectionPath(), {200, R"({"state":"open"})"});
  remember();
  // The peer text of another grant for the same computer.
  EXPECT_EQ(stringOf(status(peerText() + "?key=other~x")), stringOf(changed));
  // The bare peer text has the right form and the right computer but lacks the key, so it is not
  // the session that was authorized.
  EXPECT_EQ(stringOf(status(peerText())), stringOf(changed));
  // Both mismatches are found locally, before the connection's state is requested.
  EXPECT_EQ(account.server.count(connectionPath()), 0u);

  // Another client took over while the question was out.
  auto other = GlimmersteadApi::create({});
  // The first lookup returns the remembered client and later ones return the other. This models an
  // exchange of clients while the request is under way.
  int asked = 0;
  current = [&] { return ++asked == 1 ? account.api : other; };
  EXPECT_EQ(stringOf(status(qsPeer())), stringOf(changed));
  // One request did go out, so the change was noticed by looking the client up again after the
  // reply. Without that second look an answer meant for the old client would be passed on as
  // waiting.
  EXPECT_EQ(account.server.count(connectionPath()), 1u);
}

// Calls the QuickSupport branch directly, because `handle` turns away arguments that are not text
// earlier and with another message. The branch has to hold its own check.
TEST_F(QuickSupportRecovery, TheBranchRefusesAnArgumentThatIsNoTextWithoutAsking) {
  remember();
  account.server.answer("GET", connectionPath(), {200, R"({"state":"open"})"});
  auto branch = [&](const QVariant& argument) {
    auto r = run(GlimmersteadRecoveryBridge::quickSupportAnswer([this] { return current(); }, account.api,
                                                                "123456789", kConnection, argument));
    EXPECT_TRUE(r.value);
    return stringOf(r.value.value_or(QVariantMap()));
  };
  const QString changed = stringOf({{"stop", true}, {"message", "The QuickSupport authorization changed."}});
  EXPECT_EQ(branch(QVariant()), changed);
  EXPECT_EQ(branch(QVariantMap{{"peer", qsPeer()}}), changed);
  // Qt converts a list holding a single string to that string, so a check that merely called
  // toString would accept this argument.
  EXPECT_EQ(branch(QStringList{qsPeer()}), changed);
  EXPECT_EQ(account.server.count(connectionPath()), 0u);
  // The remembered peer text itself goes on to the server.
  EXPECT_EQ(branch(qsPeer()),
            stringOf({{"quickSupport", true},
                      {"message", "Connection interrupted. Checking the QuickSupport session…"},
                      {"retryAfterSeconds", 10}}));
  // Still a single request in total, made by the matching text alone.
  EXPECT_EQ(account.server.count(connectionPath()), 1u);
}

}  // namespace
}  // namespace account_test
