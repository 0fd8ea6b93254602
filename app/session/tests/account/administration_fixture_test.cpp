// The account stand-in's administration data, asked directly: paging, what
// revokes end, the access document's revision and what a save refuses.
#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/administration_fixture.h>

#include <nlohmann/json.hpp>

namespace account_test {
namespace {

using Json = nlohmann::json;
// Puts requests straight to an AccountFixture and checks the status codes and JSON it answers for
// audit, session, technician and access paths. Each test builds its own Office, signs in through
// cookie() and hands the result to ask() or get(), so one fixture can serve several users side by
// side. The state lives in the fixture and the order of steps matters: a revoke or a saved change
// alters what later requests see. The requests share this one timestamp, so no result here comes
// from time passing.
constexpr std::int64_t kAdminStart = 1767268800000;

struct Office {
  standin::AccountFixture fixture{"https://127.0.0.1:1", kAdminStart};
  // Signs in and returns the name=value part of the Set-Cookie header, cut at the first semicolon,
  // which is the form a request sends back. A sign-in answered without that header gives an empty
  // string; the disabling test reads this as the refusal.
  std::string cookie(const char* email) {
    const Json body{{"email", email}, {"password", standin::kFixturePassword}};
    const standin::FixtureAnswer a = fixture.handle({"POST", "/api/login", "", body.dump(), {}}, kAdminStart);
    for (const auto& [name, value] : a.headers)
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    return {};
  }
  // The target is the raw, still encoded request path beside the decoded one. It stays empty
  // except where a test needs the two to differ.
  standin::FixtureAnswer ask(const std::string& cookie, const char* method, const std::string& path,
                             const Json& body = Json::object(), std::map<std::string, std::string> query = {},
                             std::string target = {}) {
    return fixture.handle({method, path, cookie, body.dump(), std::move(query), std::move(target)},
                          kAdminStart);
  }
  // A status other than 200 is recorded but does not stop the call, so the body is parsed
  // regardless; a body that is no JSON throws here.
  Json get(const std::string& cookie, const std::string& path,
           std::map<std::string, std::string> query = {}) {
    const standin::FixtureAnswer a = ask(cookie, "GET", path, Json::object(), std::move(query));
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    return Json::parse(a.body);
  }
};

TEST(AdministrationFixture, AuditPagesEndWithANullCursor) {
  Office o;
  const std::string admin = o.cookie(standin::kFixtureEmail);
  std::size_t seen = 0;
  Json page = o.get(admin, "/api/audit");
  // Ten rounds bound the walk, so a cursor that stays set ends in the failed check below instead
  // of a hang. The break comes after the count, so the last page is included.
  for (int pages = 0; pages < 10; ++pages) {
    seen += page["events"].size();
    if (page["nextBefore"].is_null()) break;
    ASSERT_TRUE(page["nextBefore"].is_number_integer());
    page = o.get(admin, "/api/audit", {{"before", std::to_string(page["nextBefore"].get<std::int64_t>())}});
  }
  EXPECT_EQ(seen, 60u);
  EXPECT_TRUE(page["nextBefore"].is_null());
}

TEST(AdministrationFixture, OnlyAdministratorsReachAdminPaths) {
  Office o;
  const std::string manager = o.cookie(standin::kFixtureManagerEmail);
  const std::string technician = o.cookie(standin::kFixturePausedEmail);
  for (const char* path : {"/api/audit", "/api/sessions", "/api/technicians"})
    EXPECT_EQ(o.ask(manager, "GET", path).status, 403) << path;
  EXPECT_EQ(o.ask(manager, "POST", "/api/technicians/u-bo/revoke", Json{{"disable", true}}).status, 403);
  EXPECT_EQ(o.ask(technician, "GET", "/api/group-activity").status, 403);
  EXPECT_EQ(o.ask(technician, "GET", "/api/group-user-access").status, 403);
  // The manager sees only the Warehouse group.
  const Json activity = o.get(manager, "/api/group-activity");
  ASSERT_EQ(activity["groups"].size(), 1u);
  EXPECT_EQ(activity["groups"][0]["name"], "Warehouse");
}

TEST(AdministrationFixture, RevokingTheOwnSessionSignsOut) {
  Office o;
  const std::string admin = o.cookie(standin::kFixtureEmail);
  const std::string other = o.cookie(standin::kFixtureManagerEmail);
  const Json sessions = o.get(admin, "/api/sessions")["sessions"];
  // Two sign-ins above make two sessions; the loop revokes the administrator's and skips the
  // manager's.
  ASSERT_EQ(sessions.size(), 2u);
  for (const Json& s : sessions) {
    if (s["email"] != standin::kFixtureEmail) continue;
    // The id reaches the server as one encoded segment.
    const std::string id = s["id"];
    EXPECT_EQ(o.ask(admin, "POST", "/api/sessions/" + id + "/revoke").status, 200);
  }
  // The cookie that asked for the revoke is itself dead now, while the manager's session lives on.
  EXPECT_EQ(o.ask(admin, "GET", "/api/sessions").status, 401);
  EXPECT_EQ(o.ask(other, "GET", "/api/group-activity").status, 200);
  // An encoded "/" does not reach another route.
  const std::string again = o.cookie(standin::kFixtureEmail);
  EXPECT_EQ(o.ask(again, "POST", "/api/sessions/a/../x/revoke", Json::object(), {},
                  "/api/sessions/a%2F..%2Fx/revoke")
                .status,
            404);
}

TEST(AdministrationFixture, DisablingEndsSessionsAndSignIn) {
  Office o;
  const std::string admin = o.cookie(standin::kFixtureEmail);
  const std::string manager = o.cookie(standin::kFixtureManagerEmail);
  // Without the disable flag the revoke ends the running session but leaves sign-in open, as the
  // new cookie below shows.
  EXPECT_EQ(o.ask(admin, "POST", "/api/technicians/u-gale/revoke", Json{{"disable", false}}).status, 200);
  EXPECT_EQ(o.ask(manager, "GET", "/api/group-activity").status, 401);
  EXPECT_FALSE(o.cookie(standin::kFixtureManagerEmail).empty());
  EXPECT_EQ(o.ask(admin, "POST", "/api/technicians/u-gale/revoke", Json{{"disable", true}}).status, 200);
  EXPECT_TRUE(o.cookie(standin::kFixtureManagerEmail).empty());
  for (const Json& t : o.get(admin, "/api/technicians")["technicians"])
    if (t["id"] == "u-gale") {
      EXPECT_EQ(t["disabled"], 1);
    }
  // The newest entry comes first, so index 0 is the disabling just made.
  EXPECT_EQ(o.get(admin, "/api/audit")["events"][0]["event"], "disabled access");
}

TEST(AdministrationFixture, AccessSavesAgainstTheRevision) {
  Office o;
  const std::string admin = o.cookie(standin::kFixtureEmail);
  const Json doc = o.get(admin, "/api/group-user-access");
  const std::string revision = doc["revision"];
  const std::string scope = o.get(admin, "/api/group-activity")["scopeRevision"];
  auto change = [](const char* group, const char* user, const char* computer) {
    return Json{{"groupId", group}, {"userId", user}, {"computerId", computer}, {"allowed", true}};
  };
  struct Case {
    const char* name;
    Json body;
    int status;
  };
  // Refused saves must leave the document's revision alone: the good save further down sends the
  // same revision and still expects 200.
  const Case cases[] = {
      {"stale revision", Json{{"revision", "0"}, {"changes", Json::array()}}, 409},
      {"foreign computer",
       Json{{"revision", revision}, {"changes", {change("g-office", "u-bo", "dev-scanner")}}}, 400},
      {"foreign group", Json{{"revision", revision}, {"changes", {change("g-none", "u-bo", "dev-studio")}}},
       400},
      {"locked user", Json{{"revision", revision}, {"changes", {change("g-office", "u-ada", "dev-studio")}}},
       400},
      {"disabled user",
       Json{{"revision", revision}, {"changes", {change("g-office", "u-cyd", "dev-studio")}}}, 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(o.ask(admin, "POST", "/api/group-user-access", c.body).status, c.status) << c.name;
  EXPECT_FALSE(o.fixture.administration().allowed("u-hal", "dev-studio"));
  const Json good{{"revision", revision}, {"changes", {change("g-office", "u-hal", "dev-studio")}}};
  EXPECT_EQ(o.ask(admin, "POST", "/api/group-user-access", good).status, 200);
  EXPECT_TRUE(o.fixture.administration().allowed("u-hal", "dev-studio"));
  EXPECT_NE(o.get(admin, "/api/group-user-access")["revision"], revision);
  EXPECT_NE(o.get(admin, "/api/group-activity")["scopeRevision"], scope);
  // The identical body is stale now, because the first save replaced the revision it names.
  EXPECT_EQ(o.ask(admin, "POST", "/api/group-user-access", good).status, 409);
}

}  // namespace
}  // namespace account_test
