// The saved sign-in: what `restore` does with each answer of the keychain and
// of the server, and a keychain that cannot be cleared while signing in.
#include <gtest/gtest.h>

#include "session/tests/account/account_support.h"

namespace account_test {
namespace {

using app::models::GlimmersteadApi;
using app::models::GlimmersteadBody;
using app::models::GlimmersteadPlatformError;
using namespace std::chrono_literals;

// Expected for failures that may clear up by themselves; in the table below it goes together with
// a pending retry.
const QString kLocked = QStringLiteral(
    "Unlock your computer\u2019s secure credential storage. Your saved sign-in will retry automatically.");
// Expected when reading the store again would not help, so no retry stays pending.
const QString kUnreadable = QStringLiteral(
    "Your saved sign-in could not be opened. Unlock your Mac keychain and reopen the Viewer, or sign in "
    "again.");

// Builds a new client without a session on the account's server. The caller keeps its own pointer
// to the store and can still change it or read its calls after the client has taken a share.
std::shared_ptr<GlimmersteadApi> clientOf(Account& account, std::shared_ptr<FakeCredentials> store) {
  return GlimmersteadApi::create({QString::fromStdString(account.server.origin()),
                                  QString::fromStdString(account.server.caFile()), 15s, std::move(store)});
}

// A stored token is resumed only if the prefix is followed by exactly 43 characters. With 42 or 44
// the item is cleared without asking the server, and restore reports that there was nothing to
// resume, not an error.
TEST(SavedSignIn, RestoreReadsTheKeychainAndResumesOnlyAWellFormedToken) {
  const QString good = QString::fromStdString(sessionToken());
  const QString prefix = app::kSessionTokenPrefix;
  struct Case {
    const char* name;
    std::optional<QString> stored;
    std::exception_ptr readError;
    // Doubles as the expected session state: a restore that yields true must leave a session, and
    // the other rows must not.
    bool result;
    QString message;  // empty: no failure
    bool retryPending;
    QStringList storeCalls;
    bool resumeSent;
  };
  // The platform error code is the same in three rows, so the status number decides: -25308 and
  // -25291 keep a retry pending, -25300 does not. An exception that is no platform error at all is
  // treated like a locked keychain.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, nullptr, false, {}, false, {"read"}, false},
      {"locked",
       std::nullopt,
       std::make_exception_ptr(GlimmersteadPlatformError("keychain_unavailable", "locked", -25308)),
       false,
       kLocked,
       true,
       {"read"},
       false},
      {"not available yet",
       std::nullopt,
       std::make_exception_ptr(GlimmersteadPlatformError("keychain_unavailable", "no", -25291)),
       false,
       kLocked,
       true,
       {"read"},
       false},
      {"another keychain status",
       std::nullopt,
       std::make_exception_ptr(GlimmersteadPlatformError("keychain_unavailable", "no", -25300)),
       false,
       kUnreadable,
       false,
       {"read"},
       false},
      {"no platform error",
       std::nullopt,
       std::make_exception_ptr(std::runtime_error("channel broke")),
       false,
       kLocked,
       true,
       {"read"},
       false},
      {"42 characters", prefix + QString(42, 'a'), nullptr, false, {}, false, {"read", "clear"}, false},
      {"44 characters", prefix + QString(44, 'a'), nullptr, false, {}, false, {"read", "clear"}, false},
      {"well formed", good, nullptr, true, {}, false, {"read"}, true},
  };
  for (const Case& c : cases) {
    // Each row gets its own server and client, so the request counts and the retry flag start
    // fresh.
    Account account;
    account.server.answer("POST", "/api/session/resume", {200, "{}"});
    auto store = std::make_shared<FakeCredentials>();
    store->stored = c.stored;
    store->readError = c.readError;
    account.api = clientOf(account, store);
    auto r = run(account.api->restore());
    if (c.message.isEmpty()) {
      ASSERT_TRUE(r.value) << c.name;
      EXPECT_EQ(*r.value, c.result) << c.name;
    } else {
      ASSERT_TRUE(r.accountError()) << c.name;
      EXPECT_EQ(r.accountError()->message, c.message) << c.name;
      // Status 0 tells a keychain failure from one the server reported, since no HTTP reply was
      // involved.
      EXPECT_EQ(r.accountError()->status, 0) << c.name;
    }
    EXPECT_EQ(account.api->keychainRetryPending(), c.retryPending) << c.name;
    // Compares the calls in order, so a needless clear after a failed read would show. Clearing
    // then would lose a sign-in that is merely locked away.
    EXPECT_EQ(store->calls, c.storeCalls) << c.name;
    EXPECT_EQ(account.server.count("/api/session/resume"), c.resumeSent ? 1u : 0u) << c.name;
    EXPECT_EQ(account.api->hasSession(), c.result) << c.name;
    if (c.resumeSent) {
      const auto requests = account.server.requests();
      // The token travels as the session cookie, while the body stays an empty object.
      EXPECT_EQ(requests.back().cookie, "__Host-qx_session=" + sessionToken()) << c.name;
      EXPECT_EQ(requests.back().body, "{}") << c.name;
    }
  }

  // A later read that succeeds ends the retry.
  Account account;
  auto store = std::make_shared<FakeCredentials>();
  store->readError = std::make_exception_ptr(GlimmersteadPlatformError("keychain_unavailable", "", -25308));
  account.api = clientOf(account, store);
  run(account.api->restore());
  ASSERT_TRUE(account.api->keychainRetryPending());
  store->readError = nullptr;
  // The returned value is optional, and an empty one does not equal false, so this also proves
  // that the second read did not fail.
  EXPECT_EQ(run(account.api->restore()).value, false);
  EXPECT_FALSE(account.api->keychainRetryPending());

  // Without a store (the Manage Users window) there is nothing to resume.
  auto bare = GlimmersteadApi::create(
      {QString::fromStdString(account.server.origin()), QString::fromStdString(account.server.caFile())});
  EXPECT_EQ(run(bare->restore()).value, false);
}

// A 401 on resume means the token is dead, so the client drops both its session and the stored
// item. Other server failures say nothing about the token and must leave the session in place.
TEST(SavedSignIn, ATokenTheServerEndedIsForgottenWithItsKeychainItem) {
  Account account;
  auto store = std::make_shared<FakeCredentials>();
  // Well formed, but not the server's session.
  store->stored = app::kSessionTokenPrefix + QString(43, 'Z');
  account.api = clientOf(account, store);
  auto e = run(account.api->restore()).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "Your session has ended. Please sign in again.");
  EXPECT_TRUE(e->signedOut);
  EXPECT_FALSE(account.api->hasSession());
  EXPECT_EQ(store->calls, (QStringList{"read", "clear"}));
  EXPECT_FALSE(store->stored);

  // Another failure keeps the cookie for the page's later refreshes.
  store->stored = QString::fromStdString(sessionToken());
  account.server.answer("POST", "/api/session/resume", {502, R"({"error":"x"})"});
  e = run(account.api->restore()).accountError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 502);
  // The resume failed, yet the session is kept: a passing server fault must not sign the user out.
  EXPECT_TRUE(account.api->hasSession());
}

// Signing in clears the store, and here that clear fails. The caller must still get the login's
// own answer, the request for a second factor, because a keychain error in its place would hide
// the code prompt.
TEST(SavedSignIn, AKeychainThatCannotBeClearedDoesNotHideWhatTheLoginAnswered) {
  Account account;
  auto store = std::make_shared<FakeCredentials>();
  store->failClear = true;
  account.api = clientOf(account, store);
  account.server.answer("POST", "/api/login", {401, R"({"mfaRequired":true})"});
  auto e = run(account.api->request(QStringLiteral("/api/login"),
                                    GlimmersteadBody{{"email", "a"}, {"password", "b"}, {"code", ""}}))
               .accountError();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->mfa);
  // This is a 401 as well, but it asks for a further step and does not end a session, unlike the
  // refused resume above.
  EXPECT_FALSE(e->signedOut);
  EXPECT_EQ(e->message, "Enter the six-digit code from your authenticator.");
  // Confirms that the failing clear was really attempted, without which the test would prove
  // nothing.
  EXPECT_EQ(store->calls, QStringList{"clear"});
}

}  // namespace
}  // namespace account_test
