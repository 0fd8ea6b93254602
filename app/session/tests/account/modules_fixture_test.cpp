// The account stand-in's modules, asked directly: saves against the revision
// and ranges, discovery, a sync's phases on the server clock, the folder tree
// and the DDNS steps.
#include <gtest/gtest.h>

#include <standin_account/account_fixture.h>
#include <standin_account/modules_fixture.h>

#include <nlohmann/json.hpp>

namespace account_test {
namespace {

using Json = nlohmann::json;
// All requests carry this time unless a test passes another, so results do not depend on the real
// clock.
constexpr std::int64_t kAt = 1767268800000;

// A signed-in client that calls the fixture's handler directly, with no network. State lives in
// the fixture, so each test makes its own Site and starts from the same data.
struct Site {
  standin::AccountFixture fixture{"https://127.0.0.1:1", kAt};
  std::string cookie;
  Site() {
    const Json body{{"email", standin::kFixtureEmail}, {"password", standin::kFixturePassword}};
    const auto a = fixture.handle({"POST", "/api/login", "", body.dump(), {}}, kAt);
    // Keeps only the part before the first ";", since a Cookie header takes the name and value
    // without attributes such as Path.
    for (const auto& [name, value] : a.headers)
      if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
  }
  standin::FixtureAnswer ask(const char* method, const std::string& path, const Json& body = Json::object(),
                             std::int64_t at = kAt) {
    return fixture.handle({method, path, cookie, body.dump(), {}}, at);
  }
  Json get(const std::string& path, std::int64_t at = kAt) {
    return Json::parse(ask("GET", path, {}, at).body);
  }
  // Polls a started request until it is no longer pending; the number of reads.
  std::pair<Json, int> finish(const std::string& base, const Json& start, std::int64_t at = kAt) {
    // The id in the reply to the POST is what the reads are addressed by.
    const std::string id = Json::parse(ask("POST", base, start).body)["requestId"];
    // Gives up after nine reads and returns null with a count of 0, so a request that never ends
    // fails the caller's checks and does not hang.
    for (int reads = 1; reads < 10; ++reads) {
      // An answer without "pending" counts as finished.
      Json a = get(base + "/" + id, at);
      if (a.value("pending", false) != true) return {a, reads};
    }
    return {Json(), 0};
  }
  // Relies on the order of the list: this module is at index 0 and the DDNS one at index 1.
  Json wrenfold(const std::string& device) {
    return get("/api/devices/" + device + "/modules")["modules"][0];
  }
};

// A valid set of settings; tests break one value at a time, so a refusal can have only that cause.
// The revision is the one the caller believes is stored.
Json settings(std::int64_t revision) {
  const Json policy{{"timeZone", "America/Vancouver"}, {"daily", 3}, {"weekly", 1}, {"monthly", 1}};
  return Json{{"revision", revision},
              {"enabled", true},
              {"folder", "C:\\ProgramData\\Kantech\\Backup"},
              {"overdueHours", 48},
              {"processCheckMinutes", 120},
              {"autoStartEntraPass", true},
              {"localPolicy", policy},
              {"remotePolicy", policy}};
}

TEST(ModulesFixture, SavesCheckTheRevisionAndRangesThenBumpIt) {
  Site s;
  const std::string path = "/api/devices/dev-warehouse/modules/wrenfold";
  const Json module = s.wrenfold("dev-warehouse");
  EXPECT_FALSE(module["configured"]);
  EXPECT_TRUE(module["site"].is_null());
  // Nothing is saved yet, so the stored revision is 0 and a save based on 3 is a conflict.
  EXPECT_EQ(s.ask("POST", path, settings(3)).status, 409);
  Json bad = settings(0);
  // 14 minutes is out of range while the 120 of the valid settings is accepted. The revision is
  // right, so the status is 400 and not 409.
  bad["processCheckMinutes"] = 14;
  EXPECT_EQ(s.ask("POST", path, bad).status, 400);
  bad = settings(0);
  bad["localPolicy"]["daily"] = 0;
  EXPECT_EQ(s.ask("POST", path, bad).status, 400);
  // Succeeds with revision 0 only because the refused saves above left the revision unchanged.
  EXPECT_EQ(s.ask("POST", path, settings(0)).status, 200);
  const Json saved = s.wrenfold("dev-warehouse");
  EXPECT_TRUE(saved["configured"]);
  EXPECT_EQ(saved["site"]["revision"], 1);
  EXPECT_EQ(saved["settings"]["folder"], "C:\\ProgramData\\Kantech\\Backup");
  // The same save again is now out of date: the stored revision went from 0 to 1, so 0 conflicts
  // and 1 is accepted.
  EXPECT_EQ(s.ask("POST", path, settings(0)).status, 409);
  EXPECT_EQ(s.ask("POST", path, settings(1)).status, 200);
  // The two devices differ in why the module cannot be used: one does not support it, the other is
  // not compatible.
  EXPECT_EQ(s.wrenfold("dev-studio")["supported"], false);
  EXPECT_EQ(s.wrenfold("dev-laptop")["compatible"], false);
}

TEST(ModulesFixture, DiscoveryAndFolderListingsComeFromTheHostsTree) {
  Site s;
  const std::string actions = "/api/devices/dev-warehouse/modules/wrenfold/actions";
  // An empty path searches without a given folder. Two candidates are found, so the outcome leaves
  // the choice open, and the second is marked incomplete.
  const auto [found, reads] = s.finish(actions, {{"kind", "discover"}, {"path", ""}});
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(found["outcome"], "multiple-folders");
  EXPECT_EQ(found["folders"].size(), 2u);
  EXPECT_EQ(found["folderDetails"][1]["complete"], false);
  // Naming one folder settles the choice, and the answer carries that folder.
  const Json checked = s.finish(actions, {{"kind", "discover"}, {"path", "D:\\Backups\\EntraPass"}}).first;
  EXPECT_EQ(checked["folder"], "D:\\Backups\\EntraPass");
  EXPECT_EQ(checked["phase"], "complete");

  const std::string folders = "/api/devices/dev-warehouse/modules/wrenfold/folders";
  struct Case {
    const char* path;
    std::size_t count;
    const char* error;
    bool truncated;
  };
  // The empty path lists the top level. A long folder is cut at 200 entries and says so, while an
  // unreadable or missing one ends normally with no folders and an error text.
  for (const Case& c :
       {Case{"", 3, "", false}, Case{"C:\\", 4, "", false}, Case{"D:\\Archive", 200, "", true},
        Case{"E:\\", 0, "The device is not ready.", false},
        Case{"C:\\Nowhere", 0, "The folder does not exist.", false}}) {
    const Json listed = s.finish(folders, {{"path", c.path}}).first;
    EXPECT_EQ(listed["folders"].size(), c.count) << c.path;
    EXPECT_EQ(listed["error"], c.error) << c.path;
    EXPECT_EQ(listed.value("truncated", false), c.truncated) << c.path;
  }
  EXPECT_EQ(s.ask("GET", folders + "/not-a-request").status, 404);
}

TEST(ModulesFixture, SyncWalksItsPhasesAndEndsWithAVerifiedSet) {
  Site s;
  const std::string actions = "/api/devices/dev-front-desk/modules/wrenfold/actions";
  const std::size_t before = s.wrenfold("dev-front-desk")["sets"].size();
  const std::string id =
      Json::parse(s.ask("POST", actions, {{"kind", "sync"}, {"path", ""}}).body)["requestId"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  std::vector<std::string> phases;
  // Time moves only through the argument of each read, so the whole sync is walked in steps of 3
  // seconds without waiting.
  for (std::int64_t t = 0; t <= standin::kFixtureSyncMs; t += 3000) {
    const Json a = s.get(actions + "/" + id, kAt + t);
    // A phase is added only when it changes, so several reads within one phase give a single entry
    // and the list shows the order.
    if (phases.empty() || phases.back() != a["phase"]) phases.push_back(a["phase"]);
    if (a["phase"] == "uploading") {
      EXPECT_LE(a["received"].get<std::int64_t>(), a["total"].get<std::int64_t>());
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"queued", "checking", "comparing", "preparing", "uploading",
                                              "verifying", "retaining", "complete"}));
  // Read 5 seconds after the end, so completedAt must be the moment the sync finished and not the
  // moment it was asked about.
  const Json done = s.get(actions + "/" + id, kAt + standin::kFixtureSyncMs + 5000);
  EXPECT_EQ(done["pending"], false);
  EXPECT_EQ(done["completedAt"], kAt + standin::kFixtureSyncMs);
  // This read is made at kAt, earlier than the sync's end, and must still show the finished set.
  const Json module = s.wrenfold("dev-front-desk");
  ASSERT_EQ(module["sets"].size(), before + 1);
  const Json added = module["sets"].back();
  EXPECT_EQ(added["state"], "verified");
  EXPECT_EQ(module["status"]["lastCheckReceivedAt"], kAt + standin::kFixtureSyncMs);
  const std::string download = "/api/modules/wrenfold/sites/" + added["site_id"].get<std::string>() +
                               "/backups/" + added["id"].get<std::string>() + "/download";
  const auto zip = s.ask("GET", download);
  EXPECT_EQ(zip.status, 200);
  EXPECT_EQ(zip.contentType, "application/zip");
  // Zip files begin with the letters PK, so this checks that the body is an archive and not an
  // error text.
  EXPECT_EQ(zip.body.substr(0, 2), "PK");
}

TEST(ModulesFixture, DdnsChecksWaitForTheProvidersPageAndConfirmStores) {
  Site s;
  const std::string base = "/api/devices/dev-front-desk/modules/ddns/";
  const Json free{{"hostname", "new-desk"}};
  EXPECT_EQ(Json::parse(s.ask("POST", base + "check", free).body)["needsAuthorization"], true);
  const std::string url = Json::parse(s.ask("POST", base + "authorize").body)["authorizeUrl"];
  EXPECT_EQ(url.rfind(std::string("https://") + standin::kFixtureDdnsHost +
                          "/account/glimmerstead/authorize?session=",
                      0),
            0u);
  // Asking for the address is not enough; the check keeps wanting sign-in until the page itself
  // has been visited.
  EXPECT_EQ(Json::parse(s.ask("POST", base + "check", free).body)["needsAuthorization"], true);
  // The "?" and "session=" take 1 + 8 = 9 characters, which leaves the session value.
  const std::string query = url.substr(url.find('?') + 9);
  // The page is requested without the account's cookie, so the session value alone ties the visit
  // to this sign-in.
  standin::FixtureRequest page{"GET", "/account/glimmerstead/authorize", "", "", {{"session", query}}};
  EXPECT_EQ(s.fixture.handle(page, kAt).status, 200);

  struct Case {
    const char* hostname;
    bool exists, authorized;
    Json ip;
  };
  // The cases are a free name, a name held by someone else, and one the account already owns,
  // given in full and with its current address. Only a free name has neither an owner nor an
  // address.
  for (const Case& c : {Case{"new-desk", false, true, nullptr}, Case{"taken", true, false, nullptr},
                        Case{"front-desk.dynlane.example", true, true, "203.0.113.7"}}) {
    Json a;
    // Early checks may still be pending, so three are sent and the last answer is the one
    // compared.
    for (int i = 0; i < 3; ++i)
      a = Json::parse(s.ask("POST", base + "check", {{"hostname", c.hostname}}).body);
    EXPECT_EQ(a["pending"], false) << c.hostname;
    EXPECT_EQ(a["exists"], c.exists) << c.hostname;
    EXPECT_EQ(a["authorized"], c.authorized) << c.hostname;
    EXPECT_EQ(a["ip"], c.ip) << c.hostname;
    // A name that belongs to someone else cannot be confirmed, so the storing steps are skipped.
    if (!c.authorized) continue;
    // Read before both confirms: the later value of revision + 1 shows that the refused id changed
    // nothing and the good one counted once.
    const int revision = s.get("/api/devices/dev-front-desk/modules")["modules"][1]["revision"];
    EXPECT_EQ(s.ask("POST", base + "confirm", {{"confirmationId", "nope"}}).status, 400);
    EXPECT_EQ(s.ask("POST", base + "confirm", {{"confirmationId", a["confirmationId"]}}).status, 200);
    const Json ddns = s.get("/api/devices/dev-front-desk/modules")["modules"][1];
    EXPECT_EQ(ddns["enabled"], true);
    EXPECT_EQ(ddns["hostname"], a["hostname"]);
    EXPECT_EQ(ddns["revision"], revision + 1);
  }
  EXPECT_EQ(s.ask("POST", base + "disable").status, 200);
  EXPECT_EQ(s.get("/api/devices/dev-front-desk/modules")["modules"][1]["enabled"], false);
}

}  // namespace
}  // namespace account_test
