// The account client's QuickSupport grant: which connect answers it takes,
// what it remembers for recovery, and that the remembered peer text is the
// tab key the link handler opens the session under.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/consts.h"
#include "session/connect.h"
#include "session/tests/account/account_support.h"

namespace account_test {
namespace {

TEST(QuickSupportConnect, OnlyAWholeGrantForTheTargetIsTakenAndRemembered) {
  const QString password = app::kControlTokenPrefix + QString(43, 'p');
  const QString route = app::kRouteTokenPrefix + QString(43, 'r');
  // The base64 part ends at the tilde. Its +, / and = characters must come through the link
  // handler unchanged, or the peer text compared at the end of the test would differ.
  const QString key = QStringLiteral("Ab+/=~") + route;
  const QString peer = "55667788/r@" + app::kServiceHost + ":21216";
  const QString url = "glimmersteadtechnician://" + peer + "?password=" + password + "&key=" + key;
  const QString connection = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  struct Case {
    const char* name;
    QJsonValue connectionId, target, launchUrl;
    bool accepted;
  };
  // The five-digit row rewrites the URL as well as the target, so the two still agree and only the
  // length can cause the refusal. "Another authority" does the reverse: the target says 55667789
  // while the URL still says 55667788.
  const std::vector<Case> cases = {
      {"the grant", connection, "55667788", url, true},
      {"parameters in the other order", connection, "55667788",
       "glimmersteadtechnician://" + peer + "?key=" + key + "&password=" + password, true},
      {"connection in capitals", connection.toUpper(), "55667788", url, false},
      {"connection no UUID", "abc", "55667788", url, false},
      {"connection a number", 7, "55667788", url, false},
      {"target of five digits", connection, "12345", QString(url).replace("55667788", "12345"), false},
      {"target a number", connection, 55667788, url, false},
      {"another authority", connection, "55667789", url, false},
      {"file-transfer form", connection, "55667788",
       "glimmersteadtechnician://file-transfer/" + peer + "?password=" + password + "&key=" + key, false},
      {"key without a base64 part", connection, "55667788", QString(url).replace("Ab+/=~", "~"), false},
      {"key part not base64", connection, "55667788", QString(url).replace("Ab+/=~", "a_b~"), false},
      {"password of another kind", connection, "55667788", QString(url).replace(password, "x" + password),
       false},
      {"with a fragment", connection, "55667788", url + "#", false},
      {"another scheme", connection, "55667788", QString(url).replace("glimmersteadtechnician", "https"),
       false},
      // The link handler's reading: each parameter once, and nothing else.
      {"repeated key", connection, "55667788", url + "&key=" + key, false},
      {"relay asked for", connection, "55667788", url + "&relay=1", false},
      {"no launch URL", connection, "55667788", QJsonValue(), false},
  };
  Account account;
  ASSERT_TRUE(account.signIn());
  // Refusals first: none of them may leave anything remembered.
  std::vector<Case> ordered;
  // An accepted row leaves 55667788 remembered, so a refused row running after it would fail its
  // lookups even if it had stored nothing itself.
  for (const Case& c : cases)
    if (!c.accepted) ordered.push_back(c);
  for (const Case& c : cases)
    if (c.accepted) ordered.push_back(c);
  for (const Case& c : ordered) {
    SCOPED_TRACE(c.name);
    QJsonObject body;
    if (!c.connectionId.isNull()) body.insert("connectionId", c.connectionId);
    body.insert("target", c.target);
    // A null launch URL is left out of the body, so the last row tests an absent field and not a
    // JSON null.
    if (!c.launchUrl.isNull()) body.insert("launchUrl", c.launchUrl);
    account.server.answer("POST", "/api/quick-support/requests/r 1/connect",
                          {200, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()});
    auto r = run(account.api->connectQuickSupport("r 1"));
    EXPECT_EQ(account.server.requests().back().body, "{}");
    if (!c.accepted) {
      ASSERT_TRUE(r.accountError());
      EXPECT_EQ(r.accountError()->message, "The QuickSupport authorization is invalid. Please try again.");
      // These are the targets used across the table: the usual one, the mismatched one and the
      // five-digit one. A refused answer must not be stored under either the target it states or
      // the one in its URL.
      EXPECT_FALSE(account.api->quickSupportConnection("55667788"));
      EXPECT_FALSE(account.api->quickSupportConnection("55667789"));
      EXPECT_FALSE(account.api->quickSupportConnection("12345"));
      continue;
    }
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, c.launchUrl.toString());
    EXPECT_EQ(account.api->quickSupportConnection("55667788"), std::optional<QString>(connection));
    // From here the returned URL goes through the same parsing as a clicked link, which ties the
    // remembered peer text to what the link handler really produces.
    const auto link = app::common::parseLink(*r.value, "glimmersteadtechnician");
    ASSERT_TRUE(link);
    const std::optional<QStringList> args = app::common::urlLinkToCmdArgs(*link);
    // The size check must stop the test, because the next line reads the second argument, the peer
    // text the session is opened under.
    ASSERT_TRUE(args && args->size() > 1);
    EXPECT_TRUE(account.api->quickSupportPeerMatches("55667788", args->at(1))) << args->at(1).toStdString();
  }
}

}  // namespace
}  // namespace account_test
