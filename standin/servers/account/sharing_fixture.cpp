/*
 * Answers the sharing, host-invite and host-update calls with JSON, keeping setup links, invites
 * and rollouts in memory. handle picks one of three handlers by path, and the caller passes in the
 * Hosts and the current time in milliseconds. Status is not stored: invites and rollouts hold
 * times and flags, from which inviteJson and walk work out the status at the given moment. A
 * Host's installed version is derived from the rollouts in the same way. The time must therefore
 * not run backwards between calls, or a finished update would show as unfinished again.
 */
#include "standin_account/sharing_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

// A Host counts as having the old version until a rollout item for it completes; installedVersion
// chooses between the two.
constexpr char kOldVersion[] = "1.4.0";
constexpr char kNewVersion[] = "1.4.2";
// This Host reports no new version: its update fails.
constexpr char kFailingHost[] = "dev-kiosk";
// The refusal text in rollouts spells out this number too, so change both together.
constexpr std::size_t kRolloutLimit = 500;
// This group holds a paused computer: it is shared with new users only.
constexpr char kNewUsersOnlyGroup[] = "g-site";

FixtureAnswer reply(int status, const Json& body) {
  return {status, body.dump(), {}};
}

FixtureAnswer refuse(int status, const std::string& message) {
  return reply(status, Json{{"error", message}});
}

// Bad JSON and bodies that are not objects become an empty object. Callers rely on this, because
// value throws when called on an array or a string.
Json bodyOf(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// The result points into the caller's vector and is valid only while that vector stays unchanged.
// Null means there is no such id.
const SharingFixture::Host* hostOf(const std::vector<SharingFixture::Host>& hosts, const std::string& id) {
  for (const auto& h : hosts)
    if (h.id == id) return &h;
  return nullptr;
}

struct GroupFacts {
  std::string name, revision;
  int count = 0;
};

// A group's members and its revision, which changes whenever they do.
std::optional<GroupFacts> groupFacts(const std::vector<SharingFixture::Host>& hosts, const std::string& id) {
  GroupFacts g;
  std::string members;
  // A group is known only through the Hosts that list it, so one without members gives nullopt.
  for (const auto& h : hosts)
    for (const auto& [gid, gname] : h.groups)
      if (gid == id) {
        g.name = gname;
        ++g.count;
        members += h.id + ",";
      }
  if (g.count == 0) return std::nullopt;
  char hex[17];
  // Members a and b of g-1 are hashed as "g-1:a,b,", so the order of the Hosts counts as well. The
  // group's name is not part of the hash, which is why sharing compares it separately. Sixteen hex
  // digits and the terminator fill the buffer.
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(id + ":" + members));
  g.revision = std::string("rev-") + hex;
  return g;
}

// Each row is id, name, email. Callers index by position, so the order must stay.
const std::vector<std::vector<std::string>>& shareUsers() {
  static const std::vector<std::vector<std::string>> users = {
      {"u-bo", "Bo Marsh", "bo@glimmerstead.test"},
      {"u-cyd", "Cyd Lane", "cyd@glimmerstead.test"},
      {"u-dee", "Dee Okafor", "dee@glimmerstead.test"}};
  return users;
}

}  // namespace

// The seed depends on start alone, so the same start and the same sequence of calls give the same
// tokens. The product wraps in unsigned 64-bit arithmetic.
SharingFixture::SharingFixture(std::string origin, std::int64_t start)
    : origin_(std::move(origin)), seed_(std::uint64_t(start) * 2654435761u + 17) {}

std::string SharingFixture::token(int length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string out;
  for (int i = 0; i < length; ++i) {
    // A linear congruential step, taken modulo 2^64 by wraparound. The shift skips the low bits,
    // which repeat after short periods in such a generator. The alphabet has exactly 64
    // characters, so the remainder can't reach its terminator.
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    out += alphabet[(seed_ >> 33) % 64];
  }
  return out;
}

// A refusal is still an answer, with an error body; nullopt means that no handler took the path
// and method. The invite and update prefixes have no closing slash, so that both the bare path and
// the paths below it reach their handler.
std::optional<FixtureAnswer> SharingFixture::handle(const std::string& account, bool admin,
                                                    const FixtureRequest& r, const std::vector<Host>& hosts,
                                                    std::int64_t now) {
  if (r.path.rfind("/api/sharing/", 0) == 0 || r.path == "/api/shares")
    return sharing(account, admin, r, hosts);
  if (r.path.rfind("/api/host-invites", 0) == 0) return invites(account, r, hosts, now);
  if (r.path.rfind("/api/admin/host-updates", 0) == 0) return rollouts(admin, r, hosts, now);
  return std::nullopt;
}

// ---- sharing -------------------------------------------------------------------

std::optional<FixtureAnswer> SharingFixture::sharing(const std::string&, bool admin, const FixtureRequest& r,
                                                     const std::vector<Host>& hosts) {
  const bool post = r.method == "POST";
  static const std::string computers = "/api/sharing/computers/";
  if (!post && r.path.rfind(computers, 0) == 0) {
    const Host* h = hostOf(hosts, r.path.substr(computers.size()));
    if (!h) return refuse(404, "This computer is not available to share.");
    Json groups = Json::array();
    // The name, count and revision sent here are what a client has to send back as confirmation
    // when it shares the group.
    for (const auto& [gid, gname] : h->groups)
      if (auto g = groupFacts(hosts, gid))
        groups.push_back(
            Json{{"id", gid}, {"name", g->name}, {"count", g->count}, {"revision", g->revision}});
    return reply(200, Json{{"computer", Json{{"name", h->name}, {"pcName", h->pcName}}}, {"groups", groups}});
  }
  if (!post && r.path == "/api/sharing/users") {
    auto kind = r.query.find("kind"), target = r.query.find("targetId");
    if (kind == r.query.end() || target == r.query.end()) return refuse(400, "Choose what to share.");
    // A kind other than group or computer is unknown whatever the target, and ends in the 404
    // below.
    const bool known = kind->second == "group" ? groupFacts(hosts, target->second).has_value()
                                               : kind->second == "computer" && hostOf(hosts, target->second);
    if (!known) return refuse(404, "Nothing to share by that name.");
    // The userId branch of the POST applies the same rule, so keep the two in step.
    const bool existing = admin && !(kind->second == "group" && target->second == kNewUsersOnlyGroup);
    Json users = Json::array();
    if (existing)
      for (const auto& u : shareUsers()) users.push_back(Json{{"id", u[0]}, {"name", u[1]}, {"email", u[2]}});
    return reply(200, Json{{"canSelectExisting", existing}, {"users", users}});
  }
  if (!post || r.path != "/api/shares") return std::nullopt;
  const Json j = bodyOf(r.body);
  const std::string kind = j.value("kind", ""), target = j.value("targetId", "");
  if (kind == "group") {
    const auto g = groupFacts(hosts, target);
    if (!g) return refuse(404, "This group is not available to share.");
    const Json c = j.value("confirmation", Json::object());
    // A missing field reads as null, which equals none of the expected values, so an absent
    // confirmation is refused like a stale one. For example, a group confirmed with count 2 gives
    // 409 once a third Host has joined.
    if (c.value("revision", Json()) != Json(g->revision) || c.value("count", Json()) != Json(g->count) ||
        c.value("name", Json()) != Json(g->name))
      return refuse(409, "This group changed. Review it and try again.");
  } else if (kind != "computer" || !hostOf(hosts, target)) {
    return refuse(400, "Choose what to share.");
  }
  // The presence of userId picks this branch, even when its value is null. Such a request is
  // refused and does not fall back to newUser.
  if (auto user = j.find("userId"); user != j.end()) {
    const bool found = admin && !(kind == "group" && target == kNewUsersOnlyGroup) && user->is_string() &&
                       std::any_of(shareUsers().begin(), shareUsers().end(),
                                   [&](const auto& u) { return u[0] == user->get<std::string>(); });
    if (!found) return refuse(400, "Choose a user who may receive access.");
    return reply(200, Json{{"invitationEmail", nullptr}});
  }
  const Json user = j.value("newUser", Json::object());
  const std::string email = user.value("email", "");
  if (user.value("name", "").empty() || email.find('@') == std::string::npos)
    return refuse(400, "Enter the new user's name and email address.");
  const std::string link = origin_ + "/setup-password#" + token(43);
  // Links are kept in order of issue, including those whose invitation mail is reported as failed.
  setupLinks_.push_back(link);
  // sizeof counts the terminating zero, hence the minus one. The length test must come first: on a
  // shorter address the subtraction would wrap and compare would throw.
  const bool bounces = email.size() >= sizeof kFixtureBouncingDomain - 1 &&
                       email.compare(email.size() - (sizeof kFixtureBouncingDomain - 1), std::string::npos,
                                     kFixtureBouncingDomain) == 0;
  return reply(200,
               Json{{"setupUrl", link}, {"invitationEmail", Json{{"status", bounces ? "failed" : "sent"}}}});
}

// ---- invitations ---------------------------------------------------------------

std::string SharingFixture::inviteJson(const Invite& i, std::int64_t now) const {
  // The order of the tests matters: an invite that was installed in time stays installed after its
  // expiry has passed. The moment of expiry itself already counts as expired.
  const std::string status = i.revoked            ? "revoked"
                             : i.installedAt      ? "installed"
                             : now >= i.expiresAt ? "expired"
                                                  : "pending";
  Json j{{"id", i.id},
         {"status", status},
         {"groupName", i.groupName},
         {"createdAt", i.createdAt},
         {"expiresAt", i.expiresAt}};
  // Until a computer is installed both keys are present with null.
  j["installedAt"] = i.installedAt ? Json(*i.installedAt) : Json();
  j["computerName"] = i.computerName ? Json(*i.computerName) : Json();
  j["url"] = i.url;
  return j.dump();
}

std::optional<FixtureAnswer> SharingFixture::invites(const std::string& account, const FixtureRequest& r,
                                                     const std::vector<Host>& hosts, std::int64_t now) {
  const bool post = r.method == "POST";
  if (!post && r.path == "/api/host-invites") {
    Json list = Json::array();
    // Invites are appended as they are made, so walking backwards lists the newest first. The text
    // is parsed again so that it nests as an object and not as a quoted string.
    for (auto it = invites_.rbegin(); it != invites_.rend(); ++it)
      if (it->account == account) list.push_back(Json::parse(inviteJson(*it, now)));
    return reply(200, Json{{"invites", list}});
  }
  if (!post) return std::nullopt;
  if (r.path == "/api/host-invites") {
    const Json j = bodyOf(r.body);
    const Json days = j.value("validDays", Json());
    // The type is tested first because get would throw on a missing value, which reads as null. A
    // fraction such as 1.5 is refused here too.
    if (!days.is_number_integer() || days.get<int>() < 1 || days.get<int>() > 30)
      return refuse(400, "Choose from 1 to 30 days.");
    const auto g = groupFacts(hosts, j.value("groupId", ""));
    if (!g) return refuse(400, "Choose a group for the invitation.");
    Invite i;
    // The counter is shared with rollouts, so the invite made after ro-4 is inv-5.
    i.id = "inv-" + std::to_string(nextId_++);
    i.account = account;
    i.groupName = g->name;
    i.createdAt = now;
    // Thirty days are 2,592,000,000 ms, more than a 32-bit int holds, so the product is computed
    // in 64 bits.
    i.expiresAt = now + days.get<std::int64_t>() * 86400000;
    i.url = origin_ + "/host-invite#" + token(43);
    invites_.push_back(i);
    return FixtureAnswer{200, inviteJson(i, now), {}};
  }
  static const std::string prefix = "/api/host-invites/";
  static const std::string suffix = "/revoke";
  // The strict comparison leaves room for an id of at least one character.
  // "/api/host-invites/inv-3/revoke" has 30 characters; without the prefix of 18 and the suffix of
  // 7, the 5 of inv-3 remain.
  if (r.path.size() <= prefix.size() + suffix.size() ||
      r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
  for (Invite& i : invites_) {
    // Another account's invite is passed over and ends in the same 404 as an unknown id.
    if (i.id != id || i.account != account) continue;
    // An invite can be revoked only while inviteJson would call it pending; keep the two
    // conditions alike.
    if (i.revoked || i.installedAt || now >= i.expiresAt)
      return refuse(409, "This link can no longer be revoked.");
    i.revoked = true;
    return reply(200, Json::object());
  }
  return refuse(404, "No such invitation link.");
}

// Marks an invite as used by a computer, on the same terms as a pending status. It goes by id
// alone and checks no account. On false nothing has changed: the id is unknown, or the invite was
// revoked, used or expired.
bool SharingFixture::installInvite(const std::string& id, const std::string& computerName, std::int64_t now) {
  for (Invite& i : invites_)
    if (i.id == id && !i.revoked && !i.installedAt && now < i.expiresAt) {
      i.installedAt = now;
      i.computerName = computerName;
      return true;
    }
  return false;
}

// ---- rollouts ------------------------------------------------------------------

namespace {

// done means that the passing of time can no longer change the status; a rollout runs as long as
// one item lacks it.
struct ItemState {
  std::string status, message;
  bool done = false;
};

}  // namespace

// Hosts go one at a time from the start; a stop lets the one updating finish.
static std::vector<ItemState> walk(const std::vector<std::pair<std::string, bool>>& items,
                                   std::int64_t startedAt, std::optional<std::int64_t> stopAt,
                                   std::int64_t now) {
  std::vector<ItemState> out;
  // cursor is the start time of the next Host that gets a turn. With a turn of length L and a
  // start at 0, Hosts A, B and C begin at 0, L and 2L. An offline Host takes no turn, so the next
  // one moves up.
  std::int64_t cursor = startedAt;
  for (const auto& [id, skipped] : items) {
    if (skipped) {
      out.push_back({"skipped", "The Host was offline.", true});
      continue;
    }
    // The comparison is strict, so a Host whose turn begins at the very moment of the stop still
    // runs: a stop at L lets B finish and skips C. The cursor stays put here, so the Hosts after
    // it are skipped as well.
    if (stopAt && *stopAt < cursor) {
      out.push_back({"skipped", "Stopped before this Host.", true});
      continue;
    }
    if (now < cursor) {
      out.push_back({"queued", "", false});
    } else if (now < cursor + kRolloutHostMs) {
      out.push_back({"updating", "Installing the Host update.", false});
    } else if (id == kFailingHost) {
      // A failure takes a full turn and does not hold up the Hosts after it.
      out.push_back({"failed", "The Host did not report the new version.", true});
    } else {
      out.push_back({"completed", "Updated.", true});
    }
    cursor += kRolloutHostMs;
  }
  return out;
}

// Replays the timetable for the given moment. If every chosen Host was offline, the rollout is
// over as soon as it starts.
bool SharingFixture::rolloutRunning(const Rollout& r, std::int64_t now) const {
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& i : r.items) keys.emplace_back(i.id, i.skipped);
  for (const ItemState& s : walk(keys, r.startedAt, r.stopAt, now))
    if (!s.done) return true;
  return false;
}

std::string SharingFixture::rolloutJson(const Rollout& r, std::int64_t now) const {
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& i : r.items) keys.emplace_back(i.id, i.skipped);
  // walk returns one state per key in the same order, which lets the loop below pair states with
  // items by index.
  const std::vector<ItemState> states = walk(keys, r.startedAt, r.stopAt, now);
  Json items = Json::array();
  bool running = false;
  for (std::size_t k = 0; k < r.items.size(); ++k) {
    Json item{
        {"name", r.items[k].name}, {"status", states[k].status}, {"fromVersion", r.items[k].fromVersion}};
    if (states[k].status == "completed") item["version"] = kNewVersion;
    item["message"] = states[k].message;
    items.push_back(item);
    running = running || !states[k].done;
  }
  // A stop during the last Host's turn still ends as stopped, although no Host was left out.
  const std::string status =
      running ? (r.stopAt ? "stopping" : "running") : (r.stopAt ? "stopped" : "completed");
  const std::string message =
      running ? (r.stopAt ? "Stopping after the Host that is updating." : "Updating one Host at a time.")
              : (r.stopAt ? "Stopped. Remaining Hosts were not updated." : "Finished.");
  return Json{{"id", r.id}, {"status", status}, {"message", message}, {"items", items}}.dump();
}

// A Host counts as updated once its own item completes, even while the same rollout goes on with
// later Hosts. The failing Host gets no completed item, so it keeps the old version.
std::string SharingFixture::installedVersion(const std::string& id, std::int64_t now) const {
  for (const Rollout& r : rollouts_) {
    std::vector<std::pair<std::string, bool>> keys;
    for (const auto& i : r.items) keys.emplace_back(i.id, i.skipped);
    const std::vector<ItemState> states = walk(keys, r.startedAt, r.stopAt, now);
    for (std::size_t k = 0; k < r.items.size(); ++k)
      if (r.items[k].id == id && states[k].status == "completed") return kNewVersion;
  }
  return kOldVersion;
}

std::optional<FixtureAnswer> SharingFixture::rollouts(bool admin, const FixtureRequest& r,
                                                      const std::vector<Host>& hosts, std::int64_t now) {
  // This comes before the path is looked at, so other callers get 403 even for an unknown path
  // under the prefix.
  if (!admin) return refuse(403, "Only an administrator can update Hosts.");
  const bool post = r.method == "POST";
  // Looking at the last rollout is enough, since a new one is added only when none is running.
  const bool busy = !rollouts_.empty() && rolloutRunning(rollouts_.back(), now);
  if (!post && r.path == "/api/admin/host-updates") {
    Json devices = Json::array();
    for (const Host& h : hosts) {
      Json groups = Json::array();
      for (const auto& [gid, gname] : h.groups) groups.push_back(Json{{"id", gid}, {"name", gname}});
      const std::string installed = installedVersion(h.id, now);
      const bool current = installed == kNewVersion;
      // Being up to date takes precedence over being offline, and either one makes the Host
      // ineligible.
      const std::string reason = current ? "Up to date" : h.online ? "Ready to update" : "Offline";
      devices.push_back(Json{{"id", h.id},
                             {"name", h.name},
                             {"computerName", h.pcName},
                             {"groups", groups},
                             {"eligible", !current && h.online},
                             {"installedVersion", installed},
                             {"available", Json{{"version", kNewVersion}}},
                             {"reason", reason}});
    }
    Json answer{{"devices", devices}};
    // Null before the first rollout; after that the latest one, finished or not.
    answer["rollout"] = rollouts_.empty() ? Json() : Json::parse(rolloutJson(rollouts_.back(), now));
    return reply(200, answer);
  }
  if (!post) return std::nullopt;
  if (r.path == "/api/admin/host-updates") {
    const Json ids = bodyOf(r.body).value("deviceIds", Json());
    if (!ids.is_array() || ids.empty()) return refuse(400, "Choose the Hosts to update.");
    if (ids.size() > kRolloutLimit) return refuse(400, "Choose at most 500 Hosts.");
    if (busy) return refuse(409, "A rollout is already running.");
    // Built apart and added only once the whole list has been checked, so one unknown id refuses
    // the request and leaves rollouts_ as it was. The number is used up all the same, so ids can
    // have gaps.
    Rollout ro;
    ro.id = "ro-" + std::to_string(nextId_++);
    ro.startedAt = now;
    for (const Json& id : ids) {
      const Host* h = id.is_string() ? hostOf(hosts, id.get<std::string>()) : nullptr;
      if (!h) return refuse(400, "One of the chosen Hosts is not in your fleet.");
      // The online state and the old version are fixed at this point. A Host that is offline now
      // stays skipped in this rollout even if it comes back.
      ro.items.push_back({h->id, h->name, installedVersion(h->id, now), !h->online});
    }
    rollouts_.push_back(ro);
    return reply(200, Json{{"rollout", Json::parse(rolloutJson(ro, now))}});
  }
  static const std::string prefix = "/api/admin/host-updates/";
  static const std::string suffix = "/stop";
  if (r.path.size() <= prefix.size() + suffix.size() ||
      r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  const std::string id = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
  for (Rollout& ro : rollouts_) {
    if (ro.id != id) continue;
    // A second stop is refused so that the first stop time stands; a later one could let more
    // Hosts take their turn.
    if (!rolloutRunning(ro, now) || ro.stopAt) return refuse(409, "This rollout is not running.");
    ro.stopAt = now;
    return reply(200, Json{{"rollout", Json::parse(rolloutJson(ro, now))}});
  }
  return refuse(404, "No such rollout.");
}

}  // namespace standin
