/*
 * Answers an account service's HTTP requests from tables held in memory: handle() takes a request
 * and the current time and returns a status, a body and headers. Each successful sign-in ends in
 * signedIn(), which stores a session in sessions_ and sends its token as a cookie; accountOf()
 * turns that cookie back into an account on later requests. Requests about one computer go to
 * device(), and the remaining ones are offered to the member fixtures in turn until one answers.
 * Whether a computer is online is computed from its schedule, the start time and the time passed
 * in, so the caller controls the clock.
 */
#include "standin_account/account_fixture.h"

#include "standin_account/administration_fixture.h"
#include "standin_account/computer_dialogs_fixture.h"
#include "standin_account/modules_fixture.h"
#include "standin_account/quick_support_fixture.h"
#include "standin_account/sharing_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

// Hosts of the steady and stopping kinds check in this often; a check-in keeps
// a Host online for three periods.
constexpr std::int64_t kCheckInPeriod = 20000;
// Comes to 60000: a check-in at start + 20000 keeps the Host online until just before start +
// 80000.
constexpr std::int64_t kOnlineWindow = 3 * kCheckInPeriod;
// A stopping Host stops checking in this long after the server started.
constexpr std::int64_t kStopsAfter = 120000;

FixtureAnswer json(int status, const Json& body) {
  return {status, body.dump(), {}};
}

FixtureAnswer error(int status, const std::string& message) {
  return json(status, Json{{"error", message}});
}

// Parsing is told not to throw. Malformed text, and valid JSON that is not an object, both become
// an empty object, so the handlers can look up fields without checking the body first.
Json parse(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// A missing field and one of another type both read as an empty string, so callers need only one
// test for either case.
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string fixtureServiceHost() {
  return GLIM_SERVICE_HOST;
}

// The callbacks given to quickSupport_ capture this and draw from random_, so the object must stay
// at its address while they are in use. sharing_ is given origin_ because the parameter has
// already been moved from.
AccountFixture::AccountFixture(std::string origin, std::int64_t start)
    : origin_(std::move(origin)),
      start_(start),
      random_(std::random_device{}()),
      dialogs_(std::make_unique<ComputerDialogsFixture>(start)),
      quickSupport_(std::make_unique<QuickSupportFixture>(
          [this](const std::string& prefix, int length) { return token(prefix, length); },
          [this](int length) { return hex(length); })),
      sharing_(std::make_unique<SharingFixture>(origin_, start)),
      modules_(std::make_unique<ModulesFixture>(start)) {
  // An account with a code must give it at login; one without a name is reported with a null name
  // by me().
  accounts_ = {
      {kFixtureEmail, kFixturePassword, "", "Ada Fielding", "admin", "technician"},
      {kFixtureTwoStepEmail, kFixturePassword, kFixtureTwoStepCode, "", "technician", "technician"},
      {kFixturePausedEmail, kFixturePassword, "", "Paused Desk", "technician", "technician", false, false},
      {kFixtureManagerEmail, kFixturePassword, "", "Gale Harper", "technician", "end_user_admin"},
  };
  // Every status, platform and badge, two groups and this computer (the Host
  // `make run` installs names dev-this-mac).
  const std::string day = std::to_string(start - 86400000), week = std::to_string(start - 7 * 86400000),
                    year = std::to_string(start - 365LL * 86400000);
  // The last field of each Host is a JSON object that devices() lays over its default fields, so
  // it must always parse. The empty and blank site names exercise the fallback to the computer's
  // own name in sharingHosts().
  hosts_ = {
      {"dev-front-desk", "418203557", "Front desk", "FRONT-PC", "windows", "g-office", "Office",
       Schedule::steady, false,
       R"({"windowsVersion":"11","wrenfoldEnabled":true,"canManageGroups":true,"enrolledAt":)" + year +
           R"(,"lastConnectedAt":)" + day + "}"},
      {"dev-studio", "527730114", "Studio Mac", "studio-mac", "darwin", "g-office", "Office",
       Schedule::steady, false,
       R"({"enrolledAt":)" + week + R"(,"wrenfoldEnabled":true,"wrenfoldError":true})"},
      {"dev-warehouse", "639104482", "", "WAREHOUSE-01", "windows", "g-site", "Warehouse", Schedule::stopping,
       false, R"({"windowsVersion":"server","canManageGroups":true})"},
      {"dev-build", "740019263", "Build box", "build-01", "linux", "g-site", "Warehouse", Schedule::steady,
       true, R"({"wrenfoldEnabled":true,"wrenfoldFolderMissing":true})"},
      {"dev-laptop", "851266390", "  ", "old-laptop", "windows", "g-site", "Warehouse", Schedule::never,
       false, R"({"windowsVersion":"2012","fileTransferAvailable":false})"},
      {"dev-kiosk", "962384015", "Lobby kiosk", "kiosk-01", " Ubuntu ", "g-office", "Office",
       Schedule::steady, false, R"({"hostUpdate":{"phase":"installing"}})"},
      {"dev-scanner", "173920468", "Scanner", "scan-station", "chromeos", "g-site", "Warehouse",
       Schedule::never, false, "{}"},
      {"dev-this-mac", "284615937", "This Mac", "techs-mac", "darwin", "g-office", "Office", Schedule::steady,
       false, R"({"enrolledAt":)" + day + "}"},
  };
  // admin_ is built here and not in the initialiser list because its computers are derived from
  // hosts_, which has only just been filled.
  std::vector<AdministrationFixture::Computer> computers;
  for (const Host& h : hosts_) computers.push_back({h.id, h.siteName, h.pcName, h.group});
  admin_ = std::make_unique<AdministrationFixture>(start, std::move(computers));
}

// Defined here, where the included headers make the types held by the unique_ptr members complete,
// as their deletion requires.
AccountFixture::~AccountFixture() = default;

// Built afresh for each request, so that renames, removals, group changes and the online state at
// this moment are seen. An account without a fleet gets an empty list.
std::vector<SharingFixtureHost> AccountFixture::sharingHosts(const Account& account, std::int64_t now) {
  std::vector<SharingFixtureHost> out;
  if (!account.fleet) return out;
  for (const Host& h : hosts_) {
    SharingFixtureHost s{h.id, h.siteName, h.pcName, onlineAt(h, now), {}};
    // An empty name or one made only of spaces gives way to the computer's name: the laptop's "  "
    // becomes "old-laptop".
    if (s.name.find_first_not_of(' ') == std::string::npos) s.name = h.pcName;
    for (const std::string& g : dialogs_->groupsOf(h.id)) s.groups.emplace_back(g, dialogs_->groupName(g));
    out.push_back(std::move(s));
  }
  return out;
}

// The alphabet has exactly 64 characters, so the remainder indexes each of them and never reaches
// the terminating zero. The length counts only the random part: a prefix of 4 with length 43 gives
// 47 characters.
std::string AccountFixture::token(const std::string& prefix, int length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string out = prefix;
  for (int i = 0; i < length; ++i) out += alphabet[random_() % 64];
  return out;
}

std::string AccountFixture::hex(int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) out += digits[random_() % 16];
  return out;
}

// Everything after the name is taken as the session token, so the cookie must come first and
// alone; a second cookie after it would make the lookup fail. The result points into accounts_ and
// is null when nobody is signed in.
const AccountFixture::Account* AccountFixture::accountOf(const std::string& cookie) const {
  static const std::string name = "__Host-qx_session=";
  if (cookie.rfind(name, 0) != 0) return nullptr;
  auto it = sessions_.find(cookie.substr(name.size()));
  if (it == sessions_.end()) return nullptr;
  for (const Account& a : accounts_)
    if (a.email == it->second) return &a;
  return nullptr;
}

// The order of the tests matters: routes that work without a session come before the cookie check,
// and the first fixture to return an answer ends the search. A path that none of them takes gets
// 404.
FixtureAnswer AccountFixture::handle(const FixtureRequest& r, std::int64_t now) {
  const bool post = r.method == "POST";
  if (!post && r.path == "/api/sign-in/options")
    return json(200, Json{{"kestrane", true}, {"emailSignIn", true}});
  if (!post && r.path == "/auth/kestrane/start") return browserPage(r);
  if (post && r.path == "/api/login") return login(r.body);
  if (post && r.path == "/api/sign-in/start") return start(r.body, false);
  if (post && r.path == "/api/email-sign-in/start") return start(r.body, true);
  if (post && r.path == "/api/sign-in/complete") return complete(r.body, false);
  if (post && r.path == "/api/email-sign-in/complete") return complete(r.body, true);
  // A Host asks whether a control token it was given is its own and unused.
  if (post && r.path == "/api/hosts/control-tokens/claim") {
    const Json j = parse(r.body);
    if (claimControlToken(text(j, "token"), text(j, "peer"))) return json(200, Json::object());
    return error(403, "This control token is not valid for this computer.");
  }
  // The DDNS provider's authorization page, as the browser opens it.
  if (!post && r.path == "/account/glimmerstead/authorize") {
    auto session = r.query.find("session");
    return *modules_->authorizationPage(r.path, session == r.query.end() ? std::string() : session->second);
  }
  const Account* account = accountOf(r.cookie);
  if (!account) return error(401, "Sign in to continue.");
  if (post && r.path == "/api/logout") {
    // accountOf() has already matched the prefix, so the first "=" ends the cookie's name and the
    // rest is the key in sessions_. Other sessions of the same account stay signed in.
    sessions_.erase(r.cookie.substr(r.cookie.find('=') + 1));
    return json(200, Json::object());
  }
  if (post && r.path == "/api/session/resume") return json(200, Json::object());
  if (!post && r.path == "/api/me") return me(*account);
  if (!post && r.path == "/api/groups") {
    Json groups = Json::array();
    for (const auto& [id, name] : dialogs_->allGroups()) groups.push_back(Json{{"id", id}, {"name", name}});
    return json(200, Json{{"groups", groups}});
  }
  if (!post && r.path == "/api/devices") return devices(*account, now);
  // The trailing slash keeps the plain list path out. device() answers whatever it is given, if
  // only with 404, so no fixture below sees these paths.
  if (r.path.rfind("/api/devices/", 0) == 0) return device(*account, r, now);
  if (auto answer = quickSupport_->handle(post, r.path, r.body)) return *answer;
  if (auto answer =
          sharing_->handle(account->email, account->role == "admin", r, sharingHosts(*account, now), now))
    return *answer;
  const AdministrationFixture::Caller caller{account->email, account->role == "admin",
                                             account->userLevel == "end_user_admin"};
  if (auto answer = admin_->handle(caller, r, sessions_, now)) return *answer;
  if (!post)
    if (auto answer = modules_->download(r.path)) return *answer;
  if (auto answer = dialogs_->other(account->role == "admin", post, r.path, r.body)) return *answer;
  return error(404, "Not found.");
}

// Each call adds a session and leaves earlier ones valid. The cookie's name must match the one
// accountOf() looks for, and browsers accept the __Host- prefix only together with Secure, Path=/
// and no Domain.
FixtureAnswer AccountFixture::signedIn(const Account& account, bool remembered) {
  const std::string session = token(kSessionPrefix, 43);
  sessions_[session] = account.email;
  FixtureAnswer answer = json(200, Json{{"remembered", remembered}});
  answer.headers = {
      {"Set-Cookie", "__Host-qx_session=" + session + "; Path=/; Secure; HttpOnly; SameSite=Lax"}};
  return answer;
}

// An unknown address and a wrong password both fall through to the same final message. A missing
// code is told apart from a wrong one by mfaRequired, which lets the client ask for it and send
// the login again. A revoked account is reported only once the credentials have matched.
FixtureAnswer AccountFixture::login(const std::string& body) {
  const Json j = parse(body);
  const std::string email = text(j, "email");
  const std::string code = text(j, "code");
  for (const Account& a : accounts_) {
    if (a.email != email || a.password != text(j, "password")) continue;
    if (!a.code.empty() && code.empty()) return json(401, Json{{"mfaRequired", true}});
    if (!a.code.empty() && code != a.code) return error(401, "That code is not valid.");
    if (admin_->disabled(a.email)) return error(403, "Your access has been revoked.");
    return signedIn(a, j.value("remembered", false) == true);
  }
  return error(401, "Check your email and password.");
}

// Begins a sign-in that complete() finishes. The reply carries the state and the poll token but
// not the code, which travels only in the callback link; the client must therefore receive that
// link before it can complete.
FixtureAnswer AccountFixture::start(const std::string& body, bool email) {
  const Json j = parse(body);
  auto port = j.find("port");
  if (port == j.end() || !port->is_number_integer()) return error(400, "A port is needed.");
  Pending p;
  p.state = hex(64);
  p.pollToken = token("gsp_", 43);
  // The prefix also records which kind of sign-in this is: browserPage() and complete() both read
  // it back from the code.
  p.code = token(email ? kEmailCodePrefix : kCallbackCodePrefix, 43);
  p.port = port->get<int>();
  p.remembered = j.value("remembered", false) == true;
  // The browser flow names no address, so it always signs in the fixture's first account; only the
  // email flow can fail for an unknown one.
  p.email = email ? text(j, "email") : std::string(kFixtureEmail);
  const bool known =
      std::any_of(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == p.email; });
  if (email && !known) return error(400, "No account uses that email address.");
  const std::string link = "http://127.0.0.1:" + std::to_string(p.port) +
                           "/glimmerstead/callback?state=" + p.state + "&code=" + p.code;
  if (email) lastEmailLink_ = link;
  pending_[p.pollToken] = p;
  Json answer{{"state", p.state}, {"pollToken", p.pollToken}};
  if (!email) answer["browserUrl"] = origin_ + "/auth/kestrane/start?state=" + p.state;
  return json(200, answer);
}

// The browser sign-in page: it signs the fixture account in at once and sends
// the browser back to the app's loopback callback.
FixtureAnswer AccountFixture::browserPage(const FixtureRequest& r) {
  auto state = r.query.find("state");
  for (const auto& [poll, p] : pending_) {
    // Email sign-ins are skipped, since their codes carry the other prefix. The entry stays in
    // pending_, because the redirect only delivers the code and complete() still has to find it.
    if (state == r.query.end() || p.state != state->second || p.code.rfind(kCallbackCodePrefix, 0) != 0)
      continue;
    return {302,
            "",
            {{"Location", "http://127.0.0.1:" + std::to_string(p.port) +
                              "/glimmerstead/callback?state=" + p.state + "&code=" + p.code}}};
  }
  return {400, "Unknown sign-in.", {}};
}

// The poll token finds the entry, the callback token must equal its code, and the code's prefix
// must suit the route, so an email code is refused on the browser route and the reverse.
FixtureAnswer AccountFixture::complete(const std::string& body, bool email) {
  const Json j = parse(body);
  auto it = pending_.find(text(j, "pollToken"));
  if (it == pending_.end() || it->second.code != text(j, "callbackToken") ||
      (it->second.code.rfind(kEmailCodePrefix, 0) == 0) != email)
    return error(400, "This sign-in is no longer valid. Start again.");
  // Without confirm set to true this is only a check: the entry is kept and a later confirmed call
  // can still use it.
  if (j.value("confirm", false) != true) return json(200, Json{{"pending", false}});
  // Copied before the erase, which invalidates the iterator. Erasing makes a confirmed sign-in
  // usable once.
  const Pending p = it->second;
  pending_.erase(it);
  for (const Account& a : accounts_)
    if (a.email == p.email) return signedIn(a, p.remembered);
  return error(400, "This sign-in is no longer valid. Start again.");
}

FixtureAnswer AccountFixture::me(const Account& a) const {
  Json caps = Json::object();
  // An administrator has every capability listed here; an end_user_admin who is not one has
  // manageUsers alone.
  for (const char* c : {"addComputer", "deleteComputer", "manageGroups", "manageModules", "manageUsers",
                        "quickSupport", "renameComputer", "shareComputer", "shareGroup", "updateHost"})
    caps[c] = a.role == "admin" || (a.userLevel == "end_user_admin" && std::string(c) == "manageUsers");
  Json name = a.name.empty() ? Json(nullptr) : Json(a.name);
  return json(200, Json{{"email", a.email},
                        {"name", name},
                        {"role", a.role},
                        {"userLevel", a.userLevel},
                        {"capabilities", caps},
                        {"remoteEnabled", a.remoteEnabled}});
}

FixtureAnswer AccountFixture::devices(const Account& account, std::int64_t now) const {
  Json list = Json::array();
  for (const Host& h : hosts_) {
    if (!account.fleet) break;
    Json d{{"id", h.id},
           {"velmoranId", h.velmoranId},
           {"siteName", h.siteName},
           {"pcName", h.pcName},
           {"groupName", h.groupName},
           {"groups", Json::array({Json{{"id", h.group}}})},
           {"platform", h.platform},
           {"paused", h.paused},
           {"revoked", 0},
           {"remoteEnabled", true},
           {"hostUpdate", nullptr},
           {"version", "0.3.18"},
           {"fileTransferAvailable", true}};
    // Applied in order over the defaults: first the Host's own extras, then an update phase from
    // dialogs_. The kiosk's "installing" therefore shows only until dialogs_ reports a phase for
    // it.
    const Json extra = Json::parse(h.extra);
    for (const auto& [key, value] : extra.items()) d[key] = value;
    if (auto phase = dialogs_->updatePhase(h.id, now)) d["hostUpdate"] = Json{{"phase", *phase}};
    // Once its wake time has come, a computer counts as just seen on every request, whatever its
    // schedule, even one that never checks in.
    if (auto woken = dialogs_->wokenAt(h.id); woken && now >= *woken) {
      d["lastSeen"] = now;
      d["onlineUntil"] = now + kOnlineWindow;
      d["online"] = true;
    } else if (h.schedule == Schedule::never) {
      d["online"] = false;
      d["lastSeen"] = nullptr;
    } else {
      // Rounds down to the latest check-in: 50000 after the start, the division gives 2, so the
      // last one was at start + 40000 and the Host is online until start + 100000. The maximum
      // keeps a time before the start from giving a negative count.
      std::int64_t last =
          start_ + std::max<std::int64_t>(0, (now - start_) / kCheckInPeriod) * kCheckInPeriod;
      // Caps the last check-in at start + 120000, so such a Host goes offline at start + 180000.
      if (h.schedule == Schedule::stopping) last = std::min(last, start_ + kStopsAfter);
      d["lastSeen"] = last;
      d["onlineUntil"] = last + kOnlineWindow;
      d["online"] = now < last + kOnlineWindow;
    }
    list.push_back(std::move(d));
  }
  return json(200, Json{{"devices", list}, {"serverTime", now}});
}

// Follows the same rules as devices(), which also needs the times themselves; a change to one must
// be made in the other, or the fleet list and the other requests will disagree.
bool AccountFixture::onlineAt(const Host& h, std::int64_t now) const {
  if (auto woken = dialogs_->wokenAt(h.id); woken && now >= *woken) return true;
  if (h.schedule == Schedule::never) return false;
  std::int64_t last = start_ + std::max<std::int64_t>(0, (now - start_) / kCheckInPeriod) * kCheckInPeriod;
  if (h.schedule == Schedule::stopping) last = std::min(last, start_ + kStopsAfter);
  return now < last + kOnlineWindow;
}

// The pointer leads into hosts_ and lets callers change the entry; it is no longer good once a
// computer has been removed.
AccountFixture::Host* AccountFixture::hostOf(const std::string& id) {
  for (Host& h : hosts_)
    if (h.id == id) return &h;
  return nullptr;
}

// The password in the link is also a control token: it is stored in grants_ as unused for this
// computer, and claimControlToken() later uses it up. A files launch differs only in the
// "file-transfer/" put before the computer's number.
FixtureAnswer AccountFixture::launch(const Host& h, const std::string& body) {
  if (h.paused) return error(403, "Remote access is paused for this computer.");
  const bool files = text(parse(body), "mode") == "files";
  const std::string password = token("gsc_", 43);
  grants_[password] = {h.id, false};
  const std::string relay = "/r@" + fixtureServiceHost() + ":21216";
  const std::string target = files ? "file-transfer/" + h.velmoranId + relay : h.velmoranId + relay;
  return json(200, Json{{"launchUrl", "glimmersteadtechnician://" + target + "?password=" + password +
                                          "&key=" + hex(8) + "~" + token("gsr_", 43)}});
}

// A token works once and only for the computer it was issued for. A claim with the wrong peer
// leaves it unused, so the right computer can still claim it; a token for a removed computer fails
// because hostOf() finds nothing.
bool AccountFixture::claimControlToken(const std::string& token, const std::string& peerId) {
  auto it = grants_.find(token);
  if (it == grants_.end() || it->second.used) return false;
  const Host* h = hostOf(it->second.deviceId);
  if (!h || h->velmoranId != peerId) return false;
  it->second.used = true;
  return true;
}

// /api/devices/{id}/...: one computer's own requests.
FixtureAnswer AccountFixture::device(const Account& account, const FixtureRequest& r, std::int64_t now) {
  const bool post = r.method == "POST";
  // Splits the path at the first slash after the prefix: "/api/devices/dev-build/rename" gives the
  // id "dev-build" and the request "rename". The request part keeps any further slashes.
  const std::string rest = r.path.substr(std::string("/api/devices/").size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return error(404, "Not found.");
  Host* h = hostOf(rest.substr(0, slash));
  if (!h) return error(404, "This computer is no longer in your fleet.");
  const std::string what = rest.substr(slash + 1);
  const Json body = parse(r.body);
  // dialogs_ is asked first, so a request it answers never reaches the branches below.
  if (auto answer =
          dialogs_->device({h->id, onlineAt(*h, now)}, account.role == "admin", post, what, r.body, now)) {
    // The fleet lists a computer under its first group.
    if (post && what == "groups" && answer->status == 200) {
      // devices() reads the group from the Host while sharingHosts() asks dialogs_, so an accepted
      // change is copied here to keep the two in step. Reading the front relies on the computer
      // having at least one group.
      const auto groups = dialogs_->groupsOf(h->id);
      h->group = groups.front();
      h->groupName = dialogs_->groupName(h->group);
    }
    return *answer;
  }
  if (post && what == "connect") return launch(*h, r.body);
  if (post && what == "rename") {
    std::string name = text(body, "name");
    if (name.empty() || name.size() > 100) return error(400, "Enter a name of at most 100 characters.");
    h->siteName = name;
    return json(200, Json::object());
  }
  if (post && what == "revoke") {
    if (account.role != "admin") return error(403, "Only an administrator can remove computers.");
    // A copy is needed because h points into hosts_: erase_if moves entries while it runs, so
    // comparing against h->id could match a different computer partway through.
    const std::string id = h->id;
    std::erase_if(hosts_, [&](const Host& x) { return x.id == id; });
    return json(200, Json::object());
  }
  if (auto answer = modules_->device({h->id, h->platform}, post, what, r.body, now)) return *answer;
  return error(404, "Not found.");
}

}  // namespace standin
