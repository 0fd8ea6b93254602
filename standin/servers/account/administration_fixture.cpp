/*
 * Answers the administration requests of the account service from data held in memory: group
 * activity, group access, the audit log, sessions and technicians. Requests enter through
 * handle(), which checks the caller's role and passes them to the method that builds the JSON; an
 * empty result means that the path is not handled here. The constructor fills in users, groups,
 * access, events and connections, and later requests change them, so a revoked session or a saved
 * access change shows up in the next answer. The map of live sessions belongs to the caller and is
 * changed in place. Nothing here takes a lock.
 */
#include "standin_account/administration_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kAuditPage = 25;
constexpr std::size_t kConnectionPage = 15;
constexpr char kWarehouse[] = "g-site";

FixtureAnswer json(int status, const Json& body) {
  return {status, body.dump(), {}};
}

FixtureAnswer error(int status, const std::string& message) {
  return json(status, Json{{"error", message}});
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes percent escapes: in "a%2Fb", 2 * 16 + 15 = 47 gives "a/b". An incomplete or invalid
// escape is copied as it stands, and "+" is not turned into a space.
std::string decoded(const std::string& segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      const int hi = hexDigit(segment[i + 1]), lo = hexDigit(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += segment[i];
  }
  return out;
}

// The path's segments as sent (an encoded "/" stays inside its segment), decoded.
std::vector<std::string> segments(const FixtureRequest& r) {
  std::string raw = r.target.empty() ? r.path : r.target;
  raw = raw.substr(0, raw.find('?'));
  std::vector<std::string> out;
  // Starts after the leading slash. "/api/sessions/s-1/revoke?x=1" gives api, sessions, s-1 and
  // revoke. A trailing slash adds an empty last segment, so "/api/audit/" has three segments and
  // does not match the two-segment route.
  std::size_t at = 1;
  while (at <= raw.size()) {
    const std::size_t slash = raw.find('/', at);
    const std::size_t end = slash == std::string::npos ? raw.size() : slash;
    out.push_back(decoded(raw.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// A missing cursor, text that is not a number and a number out of range all give no cursor, which
// means the first page.
std::optional<std::int64_t> before(const FixtureRequest& r) {
  auto it = r.query.find("before");
  if (it == r.query.end()) return std::nullopt;
  try {
    return std::stoll(it->second);
  } catch (...) {
    return std::nullopt;
  }
}

// A computer's label: its site name unless that is blank.
std::string labelOf(const AdministrationFixture::Computer& c) {
  // An empty name counts as blank too, since the search then finds nothing.
  return c.name.find_first_not_of(' ') == std::string::npos ? c.computerName : c.name;
}

Json nullable(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

}  // namespace

// The list of computers must not be empty: both loops below take an index modulo its size.
AdministrationFixture::AdministrationFixture(std::int64_t start, std::vector<Computer> computers)
    : computers_(std::move(computers)) {
  users_ = {
      {"u-ada", "Ada Fielding", kFixtureEmail, 0, 0, "kst-7f3a21", true, "Admins always have full access."},
      {"u-gale", "Gale Harper", kFixtureManagerEmail, 0, 0, std::nullopt, true,
       "Ask an Admin to change your own access."},
      {"u-bo", "Bo Marsh", "bo@glimmerstead.test", 0, 0, "kst-11c9e0", false, ""},
      {"u-cyd", "Cyd Lane", "cyd@glimmerstead.test", 1, 0, std::nullopt, false, ""},
      {"u-dee", "Dee Okafor", "dee@glimmerstead.test", 0, 1, std::nullopt, false, ""},
      {"u-eli", "Eli Brandt", "eli@glimmerstead.test", 0, 0, "kst-50ab44", false, ""},
      {"u-fay", "Fay Moreno-Castellanos", "fay@glimmerstead.test", 0, 0, std::nullopt, false, ""},
      {"u-hal", "Hal Ito", "hal@glimmerstead.test", 0, 0, std::nullopt, false, ""},
      {"u-ivy", "Ivy Sandoval", "ivy@glimmerstead.test", 0, 0, "kst-0d2e19", false, ""},
      {"u-jun", "Jun Park", "jun@glimmerstead.test", 0, 0, std::nullopt, false, ""},
  };
  // Each user id here must exist in users_, because the methods that list or check group members
  // use the result of userOf() without a null check.
  groups_ = {{"g-office", "Office", {"u-ada", "u-bo", "u-cyd", "u-dee", "u-eli", "u-fay", "u-hal", "u-ivy"}},
             {kWarehouse, "Warehouse", {"u-gale", "u-bo", "u-eli", "u-jun"}}};
  // The first user gets every computer passed in. The ids for the others are fixed and are not
  // checked against that list.
  for (const Computer& c : computers_) access_["u-ada"].insert(c.id);
  access_["u-bo"] = {"dev-front-desk", "dev-studio", "dev-warehouse"};
  access_["u-dee"] = {"dev-front-desk", "dev-kiosk"};
  access_["u-eli"] = {"dev-warehouse", "dev-build", "dev-studio"};
  access_["u-fay"] = {"dev-this-mac"};
  access_["u-jun"] = {"dev-scanner"};
  access_["u-gale"] = {"dev-warehouse", "dev-build", "dev-laptop", "dev-scanner"};

  // Sixty audit events, a quarter of an hour apart, newest first.
  const char* kinds[] = {"signed in", "connected", "renamed a computer", "changed access", "ended a session"};
  // The remainders spread null names, sites and reasons over the events, so that a client meets
  // both forms of each field.
  for (int i = 0; i < 60; ++i) {
    const User& u = users_[std::size_t(i) % users_.size()];
    const Computer& c = computers_[std::size_t(i) % computers_.size()];
    // Times are in milliseconds. Event 0 lies one minute before start, and event 59 lies 59 * 15 =
    // 885 minutes before that.
    const std::int64_t time = start - 60000 - std::int64_t(i) * 900000;
    Json details{{"name", i % 7 == 3 ? Json(nullptr) : Json(u.name)},
                 {"email", u.email},
                 {"site_name", i % 2 ? Json(c.name) : Json(nullptr)},
                 {"pc_name", i % 2 ? Json(c.computerName) : Json(nullptr)},
                 {"reason", i % 5 == 4 ? Json("policy") : Json(nullptr)}};
    // Event 11 shows a null time, but eventTimes_ still gets the real one, so paging does not
    // depend on what is displayed. The two vectors must stay the same length and in the same
    // order.
    events_.push_back(Json{
        {"event", kinds[i % 5]},
        {"actor", u.email},
        {"time", i == 11 ? Json(nullptr) : Json(time)},
        {"details",
         details}}.dump());
    eventTimes_.push_back(time);
  }
  // Forty connections to the groups' computers, twenty minutes apart.
  for (int i = 0; i < 40; ++i) {
    const Computer& c = computers_[std::size_t(i * 3) % computers_.size()];
    const std::int64_t requested = start - 120000 - std::int64_t(i) * 1200000;
    // The two newest connections are still active; the others end ten minutes after they were
    // requested.
    const bool ended = i > 1;
    Json row{{"computerName", labelOf(c)},
             {"userName", i % 6 == 5 ? Json(nullptr) : Json(users_[std::size_t(i) % users_.size()].name)},
             {"mode", i % 3 == 1 ? "files" : "desktop"},
             {"startedAt", i % 8 == 7 ? Json(nullptr) : Json(requested + 4000)},
             {"requestedAt", requested},
             {"endedAt", ended ? Json(requested + 600000) : Json(nullptr)},
             {"status", ended ? "ended" : "active"}};
    // These three vectors share one index, so an entry must be added to all of them together.
    connections_.push_back(row.dump());
    connectionTimes_.push_back(requested);
    connectionGroups_.push_back(c.groupId);
  }
}

bool AdministrationFixture::disabled(const std::string& email) const {
  return std::any_of(users_.begin(), users_.end(),
                     [&](const User& u) { return u.email == email && u.disabled == 1; });
}

// Looks only at the access table; whether the user is disabled or locked plays no part. A user
// without an entry has no access.
bool AdministrationFixture::allowed(const std::string& userId, const std::string& computerId) const {
  auto it = access_.find(userId);
  return it != access_.end() && it->second.count(computerId);
}

// The pointer leads into users_, so adding or removing users would make it invalid.
const AdministrationFixture::User* AdministrationFixture::userOf(const std::string& id) const {
  for (const User& u : users_)
    if (u.id == id) return &u;
  return nullptr;
}

AdministrationFixture::User* AdministrationFixture::userByEmail(const std::string& email) {
  for (User& u : users_)
    if (u.email == email) return &u;
  return nullptr;
}

// A null subject is allowed and gives a null name and email.
void AdministrationFixture::record(const std::string& event, const std::string& actor, const User* subject,
                                   std::int64_t now) {
  Json details{{"name", subject ? Json(subject->name) : Json(nullptr)},
               {"email", subject ? Json(subject->email) : Json(nullptr)},
               {"site_name", nullptr},
               {"pc_name", nullptr},
               {"reason", "administrator"}};
  // Both vectors grow at the front, because audit() relies on newest-first order. That order holds
  // only if now is not earlier than the newest event.
  events_.insert(events_.begin(),
                 Json{{"event", event}, {"actor", actor}, {"time", now}, {"details", details}}.dump());
  eventTimes_.insert(eventTimes_.begin(), now);
}

// Admins get every group, other callers only the warehouse group. Both the pages and the checks in
// saveAccess() use this list, so it decides what a manager can see and change.
std::vector<const AdministrationFixture::Group*> AdministrationFixture::groupsOf(const Caller& caller) const {
  std::vector<const Group*> out;
  for (const Group& g : groups_)
    if (caller.admin || g.id == kWarehouse) out.push_back(&g);
  return out;
}

std::optional<FixtureAnswer> AdministrationFixture::handle(const Caller& caller, const FixtureRequest& r,
                                                           std::map<std::string, std::string>& sessions,
                                                           std::int64_t now) {
  const bool post = r.method == "POST";
  if (r.path == "/api/group-activity") {
    // Saving is not offered on this path, so a POST is reported as not handled rather than
    // refused.
    if (post) return std::nullopt;
    if (!caller.groupManager && !caller.admin)
      return error(403, "Only a group manager can see group activity.");
    return groupActivity(caller, r);
  }
  if (r.path == "/api/group-user-access") {
    if (!caller.groupManager && !caller.admin) return error(403, "Only an administrator can change access.");
    return post ? saveAccess(caller, r.body) : accessDocument(caller);
  }
  return admin(caller, r, sessions, now);
}

std::optional<FixtureAnswer> AdministrationFixture::admin(const Caller& caller, const FixtureRequest& r,
                                                          std::map<std::string, std::string>& sessions,
                                                          std::int64_t now) {
  const std::vector<std::string> s = segments(r);
  // The size test comes first so that s[0] and s[1] exist. Other paths must leave before the role
  // check below, or a caller who is not an admin would get 403 for pages that belong elsewhere.
  if (s.size() < 2 || s[0] != "api" || (s[1] != "audit" && s[1] != "sessions" && s[1] != "technicians"))
    return std::nullopt;
  if (!caller.admin) return error(403, "Only an administrator can do this.");
  const bool post = r.method == "POST";
  if (!post && s.size() == 2 && s[1] == "audit") return audit(r);
  if (!post && s.size() == 2 && s[1] == "sessions") return sessionList(sessions, now);
  if (!post && s.size() == 2 && s[1] == "technicians") {
    Json list = Json::array();
    for (const User& u : users_)
      list.push_back(Json{{"id", u.id},
                          {"name", u.name},
                          {"email", u.email},
                          {"disabled", u.disabled},
                          {"emergencyAdministrator", u.emergencyAdministrator},
                          {"kestraneId", u.kestraneId ? Json(*u.kestraneId) : Json(nullptr)}});
    return json(200, Json{{"technicians", list}});
  }
  if (post && s.size() == 4 && s[3] == "revoke" && s[1] == "sessions") {
    // Called for its side effect: it drops the records of sessions that have already ended.
    // Without it, the id of such a session would still be found and answered with 200 instead of
    // 404.
    sessionList(sessions, now);
    for (auto it = sessionInfo_.begin(); it != sessionInfo_.end(); ++it) {
      if (it->second.id != s[2]) continue;
      auto owner = sessions.find(it->first);
      // The owner is looked up before the session is erased, as the email is stored in that entry.
      // An email that matches no user gives a null subject.
      User* subject = owner == sessions.end() ? nullptr : userByEmail(owner->second);
      // The token is read through the iterator, so this must come before the iterator's own entry
      // is erased.
      sessions.erase(it->first);
      sessionInfo_.erase(it);
      record("ended a session", caller.email, subject, now);
      return json(200, Json::object());
    }
    return error(404, "This session has already ended.");
  }
  if (post && s.size() == 4 && s[3] == "revoke" && s[1] == "technicians") {
    User* u = nullptr;
    for (User& x : users_)
      if (x.id == s[2]) u = &x;
    if (!u) return error(404, "No such technician.");
    // Parsing does not throw here. A body that is not a JSON object counts as no request to
    // disable, so the sessions end but the account stays enabled.
    const Json body = Json::parse(r.body, nullptr, false);
    const bool disable = body.is_object() && body.value("disable", false) == true;
    // Ends all of the user's sessions whether or not the account is disabled. Their entries in
    // sessionInfo_ stay until sessionList() next runs.
    std::erase_if(sessions, [&](const auto& entry) { return entry.second == u->email; });
    if (disable) u->disabled = 1;
    record(disable ? "disabled access" : "ended all sessions", caller.email, u, now);
    return json(200, Json::object());
  }
  return error(404, "Not found.");
}

// Pages by time: events at or after the cursor are skipped and up to 25 are returned. With the
// initial 60 events, the first page holds 0 to 24 and gives event 24's time as nextBefore, the
// second holds 25 to 49, and the third holds 50 to 59 with a null nextBefore.
FixtureAnswer AdministrationFixture::audit(const FixtureRequest& r) const {
  const std::optional<std::int64_t> cursor = before(r);
  Json page = Json::array();
  std::size_t i = 0;
  while (i < events_.size() && cursor && eventTimes_[i] >= *cursor) ++i;
  std::int64_t last = 0;
  for (; i < events_.size() && page.size() < kAuditPage; ++i) {
    page.push_back(Json::parse(events_[i]));
    last = eventTimes_[i];
  }
  return json(200, Json{{"events", page}, {"nextBefore", i < events_.size() ? Json(last) : Json(nullptr)}});
}

FixtureAnswer AdministrationFixture::sessionList(std::map<std::string, std::string>& sessions,
                                                 std::int64_t now) {
  Json list = Json::array();
  for (const auto& [token, email] : sessions) {
    // A token seen before keeps its id. A new one gets the next "s-" number, and its creation time
    // is the moment it was first listed.
    auto [it, added] = sessionInfo_.try_emplace(token);
    if (added) it->second = {"s-" + std::to_string(nextSession_++), "password", now};
    const User* u = nullptr;
    for (const User& x : users_)
      if (x.email == email) u = &x;
    list.push_back(Json{{"id", it->second.id},
                        {"name", u ? u->name : email},
                        {"email", email},
                        {"method", u && u->emergencyAdministrator == 1 ? "emergency_mfa" : it->second.method},
                        {"created", it->second.created}});
  }
  // Forgets tokens that are no longer live, so that sessionInfo_ matches the sessions just listed.
  std::erase_if(sessionInfo_, [&](const auto& entry) { return !sessions.count(entry.first); });
  return json(200, Json{{"sessions", list}});
}

FixtureAnswer AdministrationFixture::groupActivity(const Caller& caller, const FixtureRequest& r) const {
  const std::vector<const Group*> groups = groupsOf(caller);
  auto visible = [&](const std::string& groupId) {
    return std::any_of(groups.begin(), groups.end(), [&](const Group* g) { return g->id == groupId; });
  };
  Json groupList = Json::array();
  for (const Group* g : groups) {
    Json computers = Json::array(), users = Json::array();
    for (const Computer& c : computers_)
      if (c.groupId == g->id) computers.push_back(Json{{"id", c.id}, {"name", labelOf(c)}});
    for (const std::string& id : g->users) {
      const User* u = userOf(id);
      Json ids = Json::array();
      // Access is stored per user, not per group, so the ids can include computers outside this
      // group.
      if (auto it = access_.find(id); it != access_.end())
        for (const std::string& c : it->second) ids.push_back(c);
      users.push_back(
          Json{{"name", u->name}, {"email", u->email}, {"disabled", u->disabled == 1}, {"computerIds", ids}});
    }
    groupList.push_back(Json{{"name", g->name}, {"computers", computers}, {"users", users}});
  }
  const std::optional<std::int64_t> cursor = before(r);
  Json page = Json::array();
  std::int64_t last = 0;
  std::size_t i = 0;
  // Hidden groups are skipped before the page is counted, so a page can hold 15 visible
  // connections. If all 40 are visible, the first page ends at connection 14, and nextBefore is
  // start - 120000 - 14 * 1200000 = start - 16920000.
  for (; i < connections_.size() && page.size() < kConnectionPage; ++i) {
    if (!visible(connectionGroups_[i]) || (cursor && connectionTimes_[i] >= *cursor)) continue;
    page.push_back(Json::parse(connections_[i]));
    last = connectionTimes_[i];
  }
  bool more = false;
  // Only visible connections count as more. If the rest all belong to hidden groups, nextBefore is
  // null and the client stops asking.
  for (; i < connections_.size(); ++i) more = more || visible(connectionGroups_[i]);
  return json(200, Json{{"groups", groupList},
                        {"connections", page},
                        {"scopeRevision", "scope-" + std::to_string(revision_)},
                        {"nextBefore", more ? Json(last) : Json(nullptr)}});
}

// The revision sent here must come back in saveAccess(), which uses it to detect that access
// changed in the meantime.
FixtureAnswer AdministrationFixture::accessDocument(const Caller& caller) const {
  Json groups = Json::array();
  for (const Group* g : groupsOf(caller)) {
    Json users = Json::array(), computers = Json::array();
    for (const std::string& id : g->users) {
      const User* u = userOf(id);
      Json ids = Json::array();
      if (auto it = access_.find(id); it != access_.end())
        for (const std::string& c : it->second) ids.push_back(c);
      users.push_back(Json{{"id", u->id},
                           {"name", u->name},
                           {"email", u->email},
                           {"computerIds", ids},
                           {"locked", u->locked},
                           {"lockedReason", nullable(u->lockedReason)},
                           {"disabled", u->disabled == 1}});
    }
    for (const Computer& c : computers_)
      if (c.groupId == g->id)
        computers.push_back(
            Json{{"id", c.id}, {"name", labelOf(c)}, {"computerName", nullable(c.computerName)}});
    groups.push_back(Json{{"id", g->id}, {"name", g->name}, {"users", users}, {"computers", computers}});
  }
  return json(200, Json{{"revision", revision()}, {"groups", groups}});
}

// Checks every change before it applies the first, so a request with one bad change leaves the
// access table as it was.
FixtureAnswer AdministrationFixture::saveAccess(const Caller& caller, const std::string& text) {
  const Json body = Json::parse(text, nullptr, false);
  if (!body.is_object() || !body.contains("changes") || !body["changes"].is_array())
    return error(400, "The access changes could not be read.");
  // If two clients load the same revision, the first save raises it and the second gets 409. A
  // missing revision reads as null and is refused in the same way.
  if (body.value("revision", Json()) != Json(revision()))
    return error(409, "Access changed since it was loaded. Close and reopen Manage Users.");
  const std::vector<const Group*> groups = groupsOf(caller);
  for (const Json& change : body["changes"]) {
    if (!change.is_object() || !change.value("allowed", Json()).is_boolean())
      return error(400, "The access changes could not be read.");
    const Group* g = nullptr;
    // Ids are compared as JSON values, so a missing id or one of the wrong type simply fails to
    // match and gives 400 instead of an exception.
    for (const Group* x : groups)
      if (Json(x->id) == change.value("groupId", Json())) g = x;
    if (!g) return error(400, "A change names a group you cannot manage.");
    const Json userId = change.value("userId", Json()), computerId = change.value("computerId", Json());
    const auto member = std::find_if(g->users.begin(), g->users.end(),
                                     [&](const std::string& u) { return Json(u) == userId; });
    const auto computer = std::find_if(computers_.begin(), computers_.end(), [&](const Computer& c) {
      // The computer must belong to the group named in the change, not just to some group the
      // caller manages.
      return c.groupId == g->id && Json(c.id) == computerId;
    });
    if (member == g->users.end() || computer == computers_.end())
      return error(400, "A change names a user or computer outside its group.");
    const User* u = userOf(*member);
    if (u->locked || u->disabled == 1) return error(400, u->name + "'s access cannot be changed.");
  }
  // The ids are known to be strings by now, as they matched stored ones. Changes apply in order,
  // so the last one for the same user and computer wins.
  for (const Json& change : body["changes"]) {
    const std::string user = change["userId"].get<std::string>(),
                      computer = change["computerId"].get<std::string>();
    if (change["allowed"].get<bool>())
      access_[user].insert(computer);
    else
      access_[user].erase(computer);
  }
  // Rises even when the list of changes is empty, so documents loaded earlier can no longer be
  // saved.
  ++revision_;
  return json(200, Json{{"revision", revision()}});
}

}  // namespace standin
