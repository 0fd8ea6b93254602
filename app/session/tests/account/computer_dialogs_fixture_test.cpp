// The account stand-in's data behind one computer's dialogs, asked directly:
// what it refuses, and the wake attempt's walk from queued to sent on its clock.
#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/computer_dialogs_fixture.h>

#include <nlohmann/json.hpp>

namespace account_test {
namespace {

// Checks an AccountFixture's answers for wake, update, group and WAN address paths by calling
// handle() directly. Each test makes its own Desk, gets a cookie from cookie() and passes it to
// ask() together with the time at which the request is to happen. Nothing waits: a wake attempt or
// an update moves on because a later request names a later time. Within a test the times therefore
// go forward.
constexpr std::int64_t kDeskStart = 1767268800000;

struct Desk {
  standin::AccountFixture fixture{"https://127.0.0.1:1", kDeskStart};
  // The first sign-in goes out without a code, whoever signs in. For the two-step account a second
  // one follows with its code, and the cookie is taken from that later answer. The email is
  // compared as a std::string because two const char pointers would be compared by address.
  std::string cookie(const char* email) {
    const nlohmann::json body{{"email", email}, {"password", standin::kFixturePassword}};
    standin::FixtureAnswer a = fixture.handle({"POST", "/api/login", "", body.dump(), {}}, kDeskStart);
    std::string code =
        email == std::string(standin::kFixtureTwoStepEmail) ? standin::kFixtureTwoStepCode : "";
    if (!code.empty()) {
      const nlohmann::json withCode{
          {"email", email}, {"password", standin::kFixturePassword}, {"code", code}};
      a = fixture.handle({"POST", "/api/login", "", withCode.dump(), {}}, kDeskStart);
    }
    for (const auto& [name, value] : a.headers)
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    return {};
  }
  standin::FixtureAnswer ask(const std::string& cookie, const char* method, const std::string& path,
                             const std::string& body = "{}", std::int64_t at = kDeskStart) {
    return fixture.handle({method, path, cookie, body, {}}, at);
  }
};

TEST(ComputerDialogsFixture, RefusalsCarryAnErrorText) {
  Desk d;
  const std::string admin = d.cookie(standin::kFixtureEmail);
  const std::string technician = d.cookie(standin::kFixtureTwoStepEmail);
  ASSERT_FALSE(admin.empty());
  ASSERT_FALSE(technician.empty());
  struct Case {
    const char* name;
    // Points at a cookie declared before the table, so the string outlives the cases.
    const std::string* who;
    const char* method;
    std::string path, body;
    int status;
  };
  const std::string wake = "/api/devices/dev-laptop/wake/attempts";
  // The port has to be a number, so the text "9" is refused like the number 8. Group names clash
  // regardless of case: "OFFICE" is a conflict with 409, while a name of blanks is bad input with
  // 400.
  for (const Case& c : {
           Case{"wake: bad method", &admin, "POST", wake, R"({"method":"shout"})", 400},
           Case{"wake: port 8", &admin, "POST", wake, R"({"method":"router","port":8})", 400},
           Case{"wake: port as text", &admin, "POST", wake, R"({"method":"router","port":"9"})", 400},
           Case{"wake: no helpers", &admin, "POST", wake, R"({"method":"helper","helperIds":[]})", 400},
           Case{"wake: ineligible helper", &admin, "POST", wake,
                R"({"method":"helper","helperIds":["dev-till"]})", 400},
           Case{"wake: not a target", &admin, "GET", "/api/devices/dev-studio/wake/options", "", 404},
           Case{"update: wrong build", &admin, "POST", "/api/devices/dev-front-desk/update",
                R"({"action":"install","build":1})", 400},
           Case{"groups: empty", &admin, "POST", "/api/devices/dev-studio/groups", R"({"groupIds":[]})", 400},
           Case{"groups: unknown", &admin, "POST", "/api/devices/dev-studio/groups",
                R"({"groupIds":["g-x"]})", 400},
           Case{"create: blank name", &admin, "POST", "/api/admin/groups",
                R"({"name":"  ","deviceIds":["dev-studio"],"userIds":[]})", 400},
           Case{"create: duplicate", &admin, "POST", "/api/admin/groups",
                R"({"name":"OFFICE","deviceIds":["dev-studio"],"userIds":[]})", 409},
           Case{"create: not an admin", &technician, "POST", "/api/admin/groups",
                R"({"name":"Night","deviceIds":["dev-studio"],"userIds":[]})", 403},
           Case{"users: not an admin", &technician, "GET", "/api/admin/sharing/users", "", 403},
       }) {
    const standin::FixtureAnswer a = d.ask(*c.who, c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    // Parsing with exceptions off turns a body that is no JSON into a discarded value. That fails
    // is_object() and reports the case by name, instead of throwing out of the loop.
    const auto body = nlohmann::json::parse(a.body, nullptr, false);
    EXPECT_TRUE(body.is_object() && body.contains("error") && body["error"].is_string()) << c.name;
  }
  // An empty WAN record reads as such.
  EXPECT_EQ(nlohmann::json::parse(d.ask(admin, "GET", "/api/devices/dev-scanner/wan-ip").body)["ip"], "");
}

TEST(ComputerDialogsFixture, AnAttemptWalksQueuedSendingSentAndCoolsDown) {
  Desk d;
  const std::string admin = d.cookie(standin::kFixtureEmail);
  const std::string attempts = "/api/devices/dev-laptop/wake/attempts";
  const std::string options = "/api/devices/dev-laptop/wake/options";
  // Reads the attempt back through the options path at a chosen moment, so one attempt can be seen
  // in several states.
  auto status = [&](std::int64_t at) {
    const auto o = nlohmann::json::parse(d.ask(admin, "GET", options, "", at).body);
    return o["requests"]["router"]["status"].get<std::string>();
  };
  ASSERT_EQ(d.ask(admin, "POST", attempts, R"({"method":"router","port":1024})").status, 200);
  EXPECT_EQ(status(kDeskStart + 500), "queued");
  EXPECT_EQ(status(kDeskStart + 1500), "sending");
  EXPECT_EQ(status(kDeskStart + 2500), "sent");
  const auto o = nlohmann::json::parse(d.ask(admin, "GET", options, "", kDeskStart + 3000).body);
  // The cooldown is a minute counted from the attempt at kDeskStart: 60000 - 3000 = 57000.
  EXPECT_EQ(o["cooldownMs"]["router"], 57000);
  EXPECT_EQ(o["requests"]["router"]["deliveries"][0]["results"][0]["sent"], true);
  // Again within the minute: recorded as too many attempts, nothing sent.
  ASSERT_EQ(d.ask(admin, "POST", attempts, R"({"method":"router","port":1024})", kDeskStart + 3000).status,
            200);
  // The second post itself answered 200, so the refusal shows in the attempt's status and not in
  // the HTTP status.
  EXPECT_EQ(status(kDeskStart + 3500), "rate_limited");
  // The packet reached the PC: it checks in.
  EXPECT_EQ(nlohmann::json::parse(d.ask(admin, "GET", options, "", kDeskStart + 5000).body)["online"], true);
}

TEST(ComputerDialogsFixture, AnApprovedUpdateWalksItsPhasesOnTheServersClock) {
  Desk d;
  const std::string admin = d.cookie(standin::kFixtureEmail);
  const std::string path = "/api/devices/dev-front-desk/update";
  ASSERT_EQ(d.ask(admin, "POST", path, R"({"action":"install","build":320})").status, 200);
  auto state = [&](std::int64_t at) { return nlohmann::json::parse(d.ask(admin, "GET", path, "", at).body); };
  // The four looks fall into different stages: queued at 1 s, downloading at 6 s, verifying at 21
  // s and finished by 26 s.
  EXPECT_EQ(state(kDeskStart + 1000)["activity"]["phase"], "queued");
  EXPECT_EQ(state(kDeskStart + 6000)["activity"]["phase"], "downloading");
  EXPECT_EQ(state(kDeskStart + 21000)["activity"]["phase"], "verifying");
  const auto done = state(kDeskStart + 26000);
  // A finished update drops the activity key instead of naming a last phase, so a reader has to
  // test for its absence.
  EXPECT_FALSE(done.contains("activity"));
  EXPECT_EQ(done["isCurrent"], true);
  EXPECT_EQ(done["installedVersion"], "0.3.20");
}

}  // namespace
}  // namespace account_test
