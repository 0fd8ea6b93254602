/*
 * Answers requests about two modules on each computer, a backup module and a dynamic DNS one, from
 * state kept in memory. device() is the main entry: it reads and saves settings, and it starts
 * backup actions or folder listings by handing out a request id that the client then polls.
 * Ordinary polls finish after a set number of reads, while a sync follows the time the caller
 * passes in and adds a backup set when it ends. DNS setup goes through authorize,
 * authorizationPage(), check and confirm in that order. download() serves the verified sets.
 */
#include "standin_account/modules_fixture.h"

#include "standin_account/computer_dialogs_fixture.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace standin {

namespace {

using Json = ModulesFixture::Json;

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kDay = 86400000;
// 64 MiB, or 67108864 bytes; used both as the upload total and as the size of the set that a sync
// adds.
constexpr std::int64_t kSyncBytes = 64LL << 20;
const std::string kWrenfoldName = "Wrenfold Cloud Backup";
const std::string kMinimumHost = "0.3.14";
const std::string kFrontDeskSite = "5a17e0c2-7d4b-4c61-9e0a-2f6b8d3c1a90";
const std::string kFound = "C:\\ProgramData\\Kantech\\Backup";
const std::string kSecond = "D:\\Backups\\EntraPass";

FixtureAnswer json(int status, const Json& body) {
  return {status, body.dump(), {}};
}

FixtureAnswer error(int status, const std::string& message) {
  return json(status, Json{{"error", message}});
}

Json parse(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// A missing key and a value of another type both read as an empty string, so callers need only
// test for empty.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Both bounds are included, and a missing or non-integer value counts as out of range.
bool intIn(const Json& j, const char* key, int low, int high) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() && it->get<std::int64_t>() >= low &&
         it->get<std::int64_t>() <= high;
}

// The Host's folders: a drive list, one drive not ready, and one folder too full to list whole.
std::optional<std::vector<std::string>> childrenOf(const std::string& path) {
  // An entry with an empty list is a folder without subfolders; a path with no entry does not
  // exist. The two must stay distinct, because listing() turns the second into an error.
  static const std::map<std::string, std::vector<std::string>> tree = {
      {"", {"C:\\", "D:\\", "E:\\"}},
      {"C:\\", {"C:\\Program Files (x86)", "C:\\ProgramData", "C:\\Users", "C:\\Windows"}},
      {"C:\\Program Files (x86)", {"C:\\Program Files (x86)\\Kantech"}},
      {"C:\\Program Files (x86)\\Kantech", {"C:\\Program Files (x86)\\Kantech\\Server_SE"}},
      {"C:\\Program Files (x86)\\Kantech\\Server_SE", {}},
      {"C:\\ProgramData", {"C:\\ProgramData\\Kantech", "C:\\ProgramData\\Microsoft"}},
      {"C:\\ProgramData\\Kantech", {kFound, "C:\\ProgramData\\Kantech\\Logs"}},
      {kFound, {}},
      {"C:\\ProgramData\\Kantech\\Logs", {}},
      {"C:\\ProgramData\\Microsoft", {}},
      {"C:\\Users", {"C:\\Users\\Public"}},
      {"C:\\Users\\Public", {}},
      {"C:\\Windows", {}},
      {"D:\\", {"D:\\Archive", "D:\\Backups"}},
      {"D:\\Backups", {kSecond}},
      {kSecond, {}},
  };
  if (auto it = tree.find(path); it != tree.end()) return it->second;
  if (path == "D:\\Archive") {
    std::vector<std::string> sets;
    char name[32];
    // 250 folders exceed the 200 that listing() returns, which exercises its truncated flag.
    for (int i = 1; i <= 250; ++i) {
      std::snprintf(name, sizeof name, "D:\\Archive\\Set %03d", i);
      sets.emplace_back(name);
    }
    return sets;
  }
  // The prefix has 15 characters and the number three, hence 18. These folders exist but are
  // empty.
  if (path.rfind("D:\\Archive\\Set ", 0) == 0 && path.size() == 18) return std::vector<std::string>{};
  return std::nullopt;
}

// Names a set after its UTC time: 86400000 gives EntraPass_1970-01-02_000000. The milliseconds are
// dropped.
std::string dayName(std::int64_t ms) {
  const std::time_t t = ms / 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[40];
  std::strftime(out, sizeof out, "EntraPass_%Y-%m-%d_%H%M%S", &tm);
  return out;
}

Json policy(int daily, int weekly, int monthly) {
  return Json{{"timeZone", "America/Vancouver"}, {"daily", daily}, {"weekly", weekly}, {"monthly", monthly}};
}

}  // namespace

ModulesFixture::ModulesFixture(std::int64_t start) : start_(start), random_(std::random_device{}()) {}

// Random hex digits in UUID layout, with dashes at 8, 13, 18 and 23 and the version digit 4 at
// position 14.
std::string ModulesFixture::uuid() {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 36; ++i)
    out += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : (i == 14 ? '4' : digits[random_() % 16]);
  return out;
}

// Creates a computer's backup state on first use and returns the same record from then on, so
// saved settings and added sets persist. Seeding happens only when try_emplace has inserted;
// otherwise each call would undo earlier changes.
ModulesFixture::Wrenfold& ModulesFixture::wrenfoldOf(const Computer& c) {
  auto [it, made] = wrenfold_.try_emplace(c.id);
  Wrenfold& w = it->second;
  if (!made) return w;
  w.supported = c.platform == "windows";
  // A null site means that the module is not configured; modules(), save() and syncAnswer() all
  // test for it.
  w.site = nullptr;
  if (c.id == "dev-laptop") {
    // 0.3.12 is below the minimum of 0.3.14, so this computer shows the module as incompatible.
    w.compatible = false;
    w.hostVersion = "0.3.12";
  }
  if (c.id == "dev-front-desk") {
    w.site = Json{{"id", kFrontDeskSite},
                  {"epoch", 1},
                  {"revision", 3},
                  {"enabled", true},
                  {"localPolicy", policy(3, 1, 6)},
                  {"remotePolicy", policy(3, 1, 1)}};
    w.settings = Json{{"folder", kFound},
                      {"overdueHours", 48},
                      {"localKeep", 10},
                      {"processCheckMinutes", 120},
                      {"autoStartEntraPass", true}};
    // Times are relative to the start. The last backup is 26 hours old, within the 48 hours set
    // above, and checks are an hour apart, one 10 minutes ago and one 50 minutes ahead.
    w.status = Json{{"lastCheckAt", start_ - 10 * kMinute},
                    {"lastCheckReceivedAt", start_ - 10 * kMinute},
                    {"nextCheckAt", start_ + 50 * kMinute},
                    {"lastBackupAt", start_ - kDay - 2 * 3600000},
                    {"phase", "idle"},
                    {"folder", kFound},
                    {"localSets", 14},
                    {"localBytes", 3435973837LL},
                    {"backupVersion", "8.10"},
                    {"backupEdition", "SE"},
                    {"processState", "running"},
                    {"entrapassSerialNumbers", Json::array({"KT-4412-9930-EP"})}};
    const std::int64_t sizes[] = {536870912LL, 1503238554LL, 268435456LL};
    // The third set is still uploading, so download() does not offer it.
    const char* states[] = {"verified", "verified", "uploading"};
    for (int i = 0; i < 3; ++i)
      w.sets.push_back(Json{{"id", uuid()},
                            {"site_id", kFrontDeskSite},
                            {"set_name", dayName(start_ - (3 - i) * kDay)},
                            {"backupVersion", i == 0 ? "unknown" : "8.10"},
                            {"backupEdition", "SE"},
                            {"bytes", sizes[i]},
                            {"state", states[i]}});
  }
  return w;
}

Json ModulesFixture::modules(const Computer& c) {
  Wrenfold& w = wrenfoldOf(c);
  Json status = w.status;
  status["observedAt"] = Json();  // filled by the caller with the read's time
  Json record{{"id", "wrenfold"},
              {"name", kWrenfoldName},
              {"supported", w.supported},
              {"configured", !w.site.is_null()},
              {"site", w.site},
              {"settings", w.settings},
              {"status", w.status},
              {"compatible", w.compatible},
              {"hostVersion", w.hostVersion},
              {"minimumHostVersion", kMinimumHost},
              {"folderBrowsingSupported", w.compatible},
              {"interactiveSupported", w.compatible},
              {"deletionEnabled", false},
              {"sets", w.sets},
              {"revision", w.site.is_null() ? Json(0) : w.site["revision"]}};
  const Ddns& d = ddnsOf(c.id);
  Json ddns{{"id", kFixtureDdnsModule}, {"name", "Dynlane DDNS"}, {"enabled", d.enabled},
            {"hostname", d.hostname},   {"available", true},      {"compatible", w.compatible},
            {"revision", d.revision}};
  return Json{{"modules", Json::array({record, ddns})}};
}

// Replaces the settings if the client has seen the latest revision. With revision 3 stored, a save
// carrying 3 succeeds and stores 4; a second save still carrying 3 gets 409.
FixtureAnswer ModulesFixture::save(Wrenfold& w, const std::string& body, std::int64_t now) {
  const Json j = parse(body);
  const std::int64_t revision = w.site.is_null() ? 0 : w.site["revision"].get<std::int64_t>();
  auto sent = j.find("revision");
  if (sent == j.end() || !sent->is_number_integer() || sent->get<std::int64_t>() != revision)
    return error(409, "These settings changed elsewhere. Refresh and try again.");
  // The order within the test matters: contains() must come before operator[], which may not be
  // used for a missing key on a const object.
  bool valid = j.contains("enabled") && j["enabled"].is_boolean() && j.contains("folder") &&
               j["folder"].is_string() && intIn(j, "overdueHours", 1, 8760) &&
               intIn(j, "processCheckMinutes", 15, 1440);
  for (const char* name : {"localPolicy", "remotePolicy"}) {
    auto p = j.find(name);
    // At least one daily backup must be kept, while weekly and monthly may be 0.
    valid = valid && p != j.end() && p->is_object() && intIn(*p, "daily", 1, 365) &&
            intIn(*p, "weekly", 0, 365) && intIn(*p, "monthly", 0, 365);
  }
  if (!valid) return error(400, "Check the backup settings and try again.");
  // Reached only when everything is valid, so a refused save creates no site. The new site starts
  // at 0 and leaves this method at revision 1.
  if (w.site.is_null()) w.site = Json{{"id", uuid()}, {"epoch", 1}, {"revision", 0}};
  w.site["enabled"] = j["enabled"];
  w.site["localPolicy"] = j["localPolicy"];
  w.site["remotePolicy"] = j["remotePolicy"];
  w.site["revision"] = revision + 1;
  const std::string folder = j["folder"].get<std::string>();
  w.settings = Json{{"folder", folder},
                    {"overdueHours", j["overdueHours"]},
                    {"localKeep", w.settings.value("localKeep", 10)},
                    {"processCheckMinutes", j["processCheckMinutes"]},
                    {"autoStartEntraPass", j.value("autoStartEntraPass", true)}};
  if (!folder.empty()) w.status["folder"] = folder;
  // Only a computer that has never checked in is set to wait for its first check, five minutes
  // from now.
  if (j["enabled"] == true && !w.status.contains("lastCheckReceivedAt")) {
    w.status["awaitingFirstCheck"] = true;
    w.status["nextCheckAt"] = now + 5 * kMinute;
  }
  return json(200, Json::object());
}

// The path decides the result: none searches and finds two candidates, either candidate gives its
// details, and any other path reports that a folder is required.
FixtureAnswer ModulesFixture::discovery(const Poll& p) {
  const Json details = Json::array({Json{{"path", kFound},
                                         {"available", true},
                                         {"itemCount", 14},
                                         {"complete", true},
                                         {"newestItemAt", start_ - kDay}},
                                    Json{{"path", kSecond},
                                         {"available", true},
                                         {"itemCount", 1234},
                                         {"complete", false},
                                         {"newestItemAt", start_ - 3 * kDay}}});
  if (p.path.empty())
    return json(200, Json{{"pending", false},
                          {"phase", "complete"},
                          {"outcome", "multiple-folders"},
                          {"folders", Json::array({kFound, kSecond})},
                          {"folderDetails", details},
                          {"searchIncomplete", false}});
  if (p.path == kFound || p.path == kSecond)
    return json(200, Json{{"pending", false},
                          {"phase", "complete"},
                          {"folder", p.path},
                          {"count", 14},
                          {"localBytes", 3435973837LL},
                          {"backupVersion", "8.10"},
                          {"backupEdition", "SE"},
                          {"lastBackupAt", start_ - kDay}});
  return json(
      200,
      Json{{"pending", false}, {"phase", "complete"}, {"folder", p.path}, {"detail", "folder-required"}});
}

// Works out the sync's phase from the time since it started and, once it is over, records the new
// backup set. Polling faster or slower does not change its pace.
FixtureAnswer ModulesFixture::syncAnswer(const std::string& device, Poll& p, std::int64_t now) {
  const std::int64_t at = now - p.started;
  struct Phase {
    std::int64_t until;
    const char* name;
  };
  // Each number is the end of its phase, itself excluded, and the rows must stay in ascending
  // order because the first match wins. At 2999 the sync is queued, at 3000 it is checking.
  static const Phase phases[] = {
      {3000, "queued"},     {6000, "checking"},   {9000, "comparing"},          {12000, "preparing"},
      {24000, "uploading"}, {27000, "verifying"}, {kFixtureSyncMs, "retaining"}};
  for (const Phase& ph : phases) {
    if (at >= ph.until) continue;
    Json answer{{"pending", true}, {"phase", ph.name}};
    // The std::string is needed because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(ph.name) == "uploading")
      answer.update(Json{{"received", kSyncBytes * std::max<std::int64_t>(0, at - 12000) / 12000},
                         {"total", kSyncBytes}});
    return json(200, answer);
  }
  // Taken from the start and not from the poll, so a late or repeated poll reports the same
  // completion time.
  const std::int64_t completed = p.started + kFixtureSyncMs;
  Wrenfold& w = wrenfold_[device];
  if (p.left > 0 && !w.site.is_null()) {
    // device() sets left to 1 for a sync. Clearing it here makes sure that further polls do not
    // add the set again.
    p.left = 0;
    w.sets.push_back(Json{{"id", uuid()},
                          {"site_id", w.site["id"]},
                          {"set_name", dayName(completed)},
                          {"backupVersion", "8.10"},
                          {"backupEdition", "SE"},
                          {"bytes", kSyncBytes},
                          {"state", "verified"}});
    w.status["lastCheckAt"] = completed;
    w.status["lastCheckReceivedAt"] = completed;
    w.status["lastBackupAt"] = completed - kMinute;
    w.status["nextCheckAt"] = completed + 60 * kMinute;
    w.status["phase"] = "idle";
    w.status["awaitingFirstCheck"] = false;
    w.status["localSets"] = w.status.value("localSets", 0) + 1;
  }
  return json(
      200,
      Json{{"pending", false}, {"phase", "complete"}, {"outcome", "uploaded"}, {"completedAt", completed}});
}

FixtureAnswer ModulesFixture::listing(const std::string& path) const {
  // This drive appears in the drive list but cannot be opened. Like a missing folder, it is
  // reported with status 200 and an error text in the body.
  if (path == "E:\\")
    return json(200,
                Json{{"pending", false}, {"folders", Json::array()}, {"error", "The device is not ready."}});
  const auto children = childrenOf(path);
  if (!children)
    return json(
        200, Json{{"pending", false}, {"folders", Json::array()}, {"error", "The folder does not exist."}});
  Json folders = Json::array();
  // Returns at most 200 names. For the 250 archive folders the list ends at Set 200 and truncated
  // is true.
  for (std::size_t i = 0; i < children->size() && i < 200; ++i) folders.push_back((*children)[i]);
  return json(
      200,
      Json{{"pending", false}, {"folders", folders}, {"error", ""}, {"truncated", children->size() > 200}});
}

FixtureAnswer ModulesFixture::ddnsStep(const Computer& c, const std::string& step, const std::string& body) {
  Ddns& d = ddnsOf(c.id);
  const Json j = parse(body);
  if (step == "authorize") {
    // A new session replaces the previous one, so an earlier sign-in link for this computer stops
    // matching.
    d.session = uuid();
    return json(200, Json{{"authorizeUrl",
                           "https://" + ddnsHost_ + "/account/glimmerstead/authorize?session=" + d.session}});
  }
  if (step == "check") {
    if (!d.authorized) return json(200, Json{{"needsAuthorization", true}});
    // With waits at 2, two checks answer pending and the third gives the result. The last
    // decrement leaves -1, so the counter is reset on the next line for the next check.
    if (d.waits-- > 0) return json(200, Json{{"pending", true}});
    d.waits = 2;
    std::string label = text(j, "hostname");
    const std::string suffix = std::string(".") + kFixtureDdnsDomain;
    // Accepts the bare label or the full name; both lead to the same full name. The strict
    // comparison keeps the suffix alone from being cut down to nothing.
    if (label.size() > suffix.size() &&
        label.compare(label.size() - suffix.size(), suffix.size(), suffix) == 0)
      label.resize(label.size() - suffix.size());
    const std::string full = label + suffix;
    const bool foreign = label == kFixtureForeignHostname;
    const bool owned = label == kFixtureOwnedHostname;
    const bool mine = d.hostname.is_string() && d.hostname.get<std::string>() == full;
    Json answer{{"pending", false},
                {"needsAuthorization", false},
                {"hostname", full},
                {"exists", foreign || owned || mine},
                {"authorized", !foreign}};
    answer["ip"] = owned ? Json("203.0.113.7") : Json();
    // A hostname held by someone else gets no confirmation id, so it cannot be confirmed.
    if (!foreign) {
      const std::string id = uuid();
      d.confirmations[id] = full;
      answer["confirmationId"] = id;
    }
    return json(200, answer);
  }
  if (step == "confirm") {
    auto it = d.confirmations.find(text(j, "confirmationId"));
    if (it == d.confirmations.end()) return error(400, "Check the hostname again.");
    d.enabled = true;
    // The hostname comes from the stored check, not from this request, so what is enabled is what
    // was checked.
    d.hostname = it->second;
    ++d.revision;
    // Drops every outstanding confirmation, so each further change needs a new check.
    d.confirmations.clear();
    return json(200, Json::object());
  }
  if (step == "disable") {
    // The hostname is kept; only the flag and the revision change.
    d.enabled = false;
    ++d.revision;
    return json(200, Json::object());
  }
  return error(404, "Not found.");
}

std::optional<FixtureAnswer> ModulesFixture::authorizationPage(const std::string& path,
                                                               const std::string& session) {
  if (path != "/account/glimmerstead/authorize") return std::nullopt;
  for (auto& [id, d] : ddns_)
    if (!d.session.empty() && d.session == session) {
      d.authorized = true;
      d.waits = 2;
      FixtureAnswer page{
          200, "<html><body><p>Dynlane account linked. You can close this page.</p></body></html>", {}};
      page.contentType = "text/html";
      return page;
    }
  return error(404, "This sign-in link has expired.");
}

std::optional<FixtureAnswer> ModulesFixture::device(const Computer& c, bool post, const std::string& what,
                                                    const std::string& body, std::int64_t now) {
  if (!post && what == "modules") {
    Json answer = modules(c);
    // modules() puts the backup module first, which is why index 0 is right. The time goes into
    // the reply only, not into the stored status.
    answer["modules"][0]["status"]["observedAt"] = now;
    return json(200, answer);
  }
  if (what.rfind("modules/", 0) != 0) return std::nullopt;
  if (post && what == "modules/wrenfold") return save(wrenfoldOf(c), body, now);
  // 13 is the length of "modules/ddns/", so what remains is the name of the step.
  if (what.rfind("modules/ddns/", 0) == 0 && post) return ddnsStep(c, what.substr(13), body);
  for (const std::string kind : {"actions", "folders"}) {
    const std::string base = "modules/wrenfold/" + kind;
    if (post && what == base) {
      const Json j = parse(body);
      // Ordinary requests answer pending twice and give their result on the third poll.
      Poll p{c.id, kind == "folders" ? "folders" : text(j, "kind"), text(j, "path"), 2, now};
      // A negative count never runs out, so this path stays pending forever. The sync line comes
      // after it and wins if both apply.
      if (p.path == kFixtureStuckPath) p.left = -1;
      if (p.kind == "sync") p.left = 1;
      const std::string id = uuid();
      polls_[id] = p;
      return json(200, Json{{"requestId", id}});
    }
    if (!post && what.rfind(base + "/", 0) == 0) {
      auto it = polls_.find(what.substr(base.size() + 1));
      // An id that belongs to another computer gets the same 404 as an unknown one.
      if (it == polls_.end() || it->second.device != c.id) return error(404, "Unknown request.");
      Poll& p = it->second;
      if (p.kind == "sync") return syncAnswer(c.id, p, now);
      if (p.left < 0 || p.left-- > 0) return json(200, Json{{"pending", true}});
      return p.kind == "folders" ? listing(p.path) : discovery(p);
    }
  }
  return std::nullopt;
}

// Looks for a verified set whose full download path equals the requested one, across all
// computers. Seeded and synced sets have random ids, so clients must take the path's parts from
// the module listing. nullopt means no match, and the caller may look elsewhere.
std::optional<FixtureAnswer> ModulesFixture::download(const std::string& path) const {
  static const std::string prefix = "/api/modules/wrenfold/sites/";
  if (path.rfind(prefix, 0) != 0) return std::nullopt;
  for (const auto& [id, w] : wrenfold_)
    for (const Json& set : w.sets) {
      if (set.value("state", "") != "verified") continue;
      const std::string route = prefix + set["site_id"].get<std::string>() + "/backups/" +
                                set["id"].get<std::string>() + "/download";
      if (route != path) continue;
      FixtureAnswer zip{200,
                        zipOf(set["set_name"].get<std::string>() + ".txt",
                              "EntraPass backup " + set["set_name"].get<std::string>() + "\n"),
                        {}};
      zip.contentType = "application/zip";
      return zip;
    }
  return std::nullopt;
}

}  // namespace standin
