/*
 * Answers HTTP-style requests about a small invented fleet: host updates, waking, network
 * addresses, groups, users and one backup download. The constructor fills the maps and lists that
 * all the methods share, and requests change them as they come in. Callers pass the current time
 * in milliseconds; nothing runs in the background, so an update or a wake attempt moves on when a
 * later request compares that time with the stored one. device() routes the paths of one computer
 * and other() the rest, and both return nullopt for requests they do not handle. Wake attempts
 * send real UDP datagrams to loopback addresses.
 */
#include "standin_account/computer_dialogs_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace standin {

namespace {

using Json = nlohmann::ordered_json;

// Keys appear in the reply in the order they were added, because ordered_json keeps insertion
// order where plain nlohmann::json would sort them.
FixtureAnswer answerOf(int status, const Json& body) {
  return {status, body.dump(), {}};
}

FixtureAnswer refusal(int status, const std::string& message) {
  // The doubled braces matter: nlohmann turns a list of pairs that start with strings into an
  // object. Lists elsewhere are spelled Json::array so that they cannot be taken for objects.
  return answerOf(status, Json{{"error", message}});
}

// Malformed JSON, an array or a bare value all become an empty object, so handlers can look keys
// up directly and report a missing field instead of a parse error. The false argument makes parse
// return a discarded value rather than throw.
Json bodyOf(const std::string& body) {
  Json j = Json::parse(body, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Both times are in milliseconds. An update passes through five phases of this length, so it takes
// 25 seconds in all.
constexpr std::int64_t kPhaseLength = 5000;
constexpr std::int64_t kWakeCooldown = 60000;
constexpr char kLatestHost[] = "0.3.20";
constexpr int kLatestBuild = 320;

// Accepts 7, 9 and 1024 to 65535 as JSON integers. 80 is refused, and so are "9" as a string and
// 9.0 as a float. Callers rely on this range when they narrow the value to int.
bool validPort(const Json& port) {
  if (!port.is_number_integer()) return false;
  const auto p = port.get<std::int64_t>();
  return p == 7 || p == 9 || (p >= 1024 && p <= 65535);
}

// Sends the packet over UDP; true when the whole datagram went out.
bool sendDatagram(const std::string& packet, const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without SO_BROADCAST the kernel refuses to send to a broadcast address, and the helper route
  // in advance() uses one.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // The port travels in network byte order, hence htons.
  to.sin_port = htons(std::uint16_t(port));
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const ssize_t n =
      ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  // sendto returns -1 on failure, which never equals the packet's size, so an error and a short
  // send both report false.
  return n == ssize_t(packet.size());
}

// Bitwise CRC-32 in its reflected form, as ZIP requires. The nine characters "123456789" give
// 0xCBF43926, a quick check after any change here.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a one is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Low byte first, as ZIP stores its numbers: 0x4b50 comes out as the bytes 50 4b, the letters
// "PK". Bits above the sixteenth are dropped, so lengths passed here must stay below 65536.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

// Builds a Wake-on-LAN packet: six 0xFF bytes, then the six address bytes sixteen times, 6 + 16 *
// 6 = 102 bytes. A malformed address gives an empty string, which advance() reports as a failed
// send.
std::string magicPacket(const std::string& mac) {
  std::string bytes;
  for (std::size_t i = 0; i < mac.size();) {
    // Both characters are checked before stoi sees them, since stoi would throw on non-hex text
    // and would accept a leading sign or space. The casts are needed because isxdigit is undefined
    // for negative char values.
    if (i + 2 > mac.size() || !std::isxdigit(static_cast<unsigned char>(mac[i])) ||
        !std::isxdigit(static_cast<unsigned char>(mac[i + 1])))
      return {};
    bytes += char(std::stoi(mac.substr(i, 2), nullptr, 16));
    i += 2;
    // A colon or dash must separate the pairs, so twelve hex digits in a row are refused at the
    // third digit.
    if (i < mac.size() && mac[i] != ':' && mac[i] != '-') return {};
    if (i < mac.size()) ++i;
  }
  if (bytes.size() != 6) return {};
  std::string packet(6, char(0xFF));
  for (int i = 0; i < 16; ++i) packet += bytes;
  return packet;
}

// Writes an archive with one uncompressed entry: local header and data, central directory, end
// record. For "a.txt" holding "abc" these take 30 + 5 + 3 = 38, 46 + 5 = 51 and 22 bytes, 111
// together. Field order and widths are fixed by the format, so no line can be moved or resized.
std::string zipOf(const std::string& name, const std::string& content) {
  const std::uint32_t crc = crc32(content);
  std::string local;
  put32(local, 0x04034b50);
  put16(local, 20);
  put16(local, 0);
  put16(local, 0);  // stored
  put16(local, 0);
  // The date packs years since 1980, month and day; month 1 shifted left by five plus day 1 is
  // 0x21. The time before it is zero, so the same input always gives the same bytes.
  put16(local, 0x21);  // 1980-01-01
  put32(local, crc);
  // Compressed and uncompressed size are equal because the data is stored as it is.
  put32(local, std::uint32_t(content.size()));
  put32(local, std::uint32_t(content.size()));
  put16(local, std::uint32_t(name.size()));
  put16(local, 0);
  local += name;
  local += content;
  std::string central;
  put32(central, 0x02014b50);
  put16(central, 20);
  put16(central, 20);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0x21);
  // Checksum, sizes and name length repeat those of the local header and must agree with it, or
  // unpackers reject the entry.
  put32(central, crc);
  put32(central, std::uint32_t(content.size()));
  put32(central, std::uint32_t(content.size()));
  put16(central, std::uint32_t(name.size()));
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0);
  put32(central, 0);  // the local header's offset
  central += name;
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, std::uint32_t(central.size()));
  // The central directory starts right after the local part, so that part's length is its offset.
  // In the example above it is 38.
  put32(end, std::uint32_t(local.size()));
  put16(end, 0);
  return local + central + end;
}

// The content is the same on every call: 4096 numbered lines, 105386 bytes before the ZIP headers.
std::string fixtureBackupZip() {
  std::string content;
  for (int i = 0; i < 4096; ++i) content += "Wrenfold backup line " + std::to_string(i) + "\n";
  return zipOf("wrenfold-backup.txt", content);
}

ComputerDialogsFixture::ComputerDialogsFixture(std::int64_t start)
    : start_(start), random_(std::random_device{}()) {
  // These computers already run the latest version and have nothing available, so an install
  // request for them is refused.
  for (const char* id : {"dev-studio", "dev-build", "dev-scanner", "dev-this-mac"})
    updates_[id] = {kLatestHost, "", 0, {}};
  updates_["dev-front-desk"] = {"0.3.18", kLatestHost, kLatestBuild, {}};
  updates_["dev-laptop"] = {"0.3.12", kLatestHost, kLatestBuild, {}};
  // Behind the latest version, yet with no update on offer: isCurrent is false and the available
  // key is left out.
  updates_["dev-warehouse"] = {"0.3.18", "", 0, {}};
  // The kiosk's update never ends: the fleet shows it as installing.
  updates_["dev-kiosk"] = {"0.3.18", kLatestHost, kLatestBuild, start - 3 * kPhaseLength};

  // All three helpers share a present or previous network with dev-laptop. dev-warehouse shares
  // its network only with itself, and a computer cannot be its own helper, so its automatic list
  // is empty.
  helpers_ = {
      {"dev-front-desk", "Front desk", "0.3.18", "Office", "203.0.113.24", "", true, true, "127.0.0.1",
       "52:54:00:66:64:01"},
      {"dev-warehouse", "WAREHOUSE-01", "0.3.18", "Warehouse", "198.51.100.7", "203.0.113.24", true, false,
       "127.0.0.4", "52:54:00:77:68:31"},
      {"dev-till", "Till 2", "0.2.70", "Office", "203.0.113.24", "", false, false, "127.0.0.5",
       "52:54:00:74:69:32"},
  };
  // Only computers with an entry here can be woken. wake() checks this first, which is why
  // advance() and wakeOptions() may call at() without a test of their own.
  wakeTargets_["dev-laptop"] = {"203.0.113.24", "127.0.0.2", "52:54:00:6c:61:70", 8};
  wakeTargets_["dev-warehouse"] = {"198.51.100.7", "127.0.0.4", "52:54:00:77:68:31", 8};

  // Two entries are deliberately incomplete: dev-build has an address but no time of observation,
  // and dev-scanner has a time but an empty address.
  wan_ = {{"dev-front-desk", {"203.0.113.24", start - 600000}},
          {"dev-studio", {"198.51.100.23", start - 86400000}},
          {"dev-warehouse", {"198.51.100.7", start - 3600000}},
          {"dev-build", {"203.0.113.80", std::nullopt}},
          {"dev-laptop", {"203.0.113.24", start - 3 * 86400000LL}},
          {"dev-kiosk", {"192.0.2.45", start - 120000}},
          {"dev-scanner", {"", start - 60000}},
          {"dev-this-mac", {"192.0.2.10", start - 30000}}};

  groups_ = {{"g-office", "Office"}, {"g-site", "Warehouse"}};
  for (const char* id : {"dev-front-desk", "dev-studio", "dev-kiosk", "dev-this-mac"})
    members_[id] = {"g-office"};
  for (const char* id : {"dev-warehouse", "dev-build", "dev-laptop"}) members_[id] = {"g-site"};
  // The empty entry is needed: other() accepts a computer for a new group only if it has a key in
  // members_.
  members_["dev-scanner"] = {};

  users_ = {{"u-ada", "Ada Fielding", "tech@glimmerstead.test"},
            {"u-bo", "Bo Marsh", "bo@glimmerstead.test"},
            {"u-cyd", "Cyd Lane", "cyd@glimmerstead.test"},
            {"u-dee", "Dee Okafor", "dee@glimmerstead.test"}};
}

std::string ComputerDialogsFixture::hex(int length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < length; ++i) out += digits[random_() % 16];
  return out;
}

std::optional<std::int64_t> ComputerDialogsFixture::wokenAt(const std::string& id) const {
  auto it = woken_.find(id);
  if (it == woken_.end()) return std::nullopt;
  return it->second;
}

// Derives the phase from the time since approval, storing nothing. With approval at 0, 4999 is
// "queued", 5000 is "downloading", 24999 is "verifying", and 25000 gives nullopt. nullopt
// therefore means either no approved update or one that has run its course; update() tells them
// apart by approvedAt.
std::optional<std::string> ComputerDialogsFixture::updatePhase(const std::string& id,
                                                               std::int64_t now) const {
  auto it = updates_.find(id);
  if (it == updates_.end() || !it->second.approvedAt) return std::nullopt;
  static const std::array<const char*, 5> phases = {"queued", "downloading", "ready", "installing",
                                                    "verifying"};
  if (id == "dev-kiosk") return std::string("installing");
  const std::int64_t step = (now - *it->second.approvedAt) / kPhaseLength;
  // A time before the approval counts as queued rather than indexing below the array.
  if (step < 0) return std::string("queued");
  if (step >= std::int64_t(phases.size())) return std::nullopt;
  return std::string(phases[std::size_t(step)]);
}

std::vector<std::string> ComputerDialogsFixture::groupsOf(const std::string& id) const {
  auto it = members_.find(id);
  return it == members_.end() ? std::vector<std::string>() : it->second;
}

// An empty result means no such group. Callers can rely on that because other() refuses to create
// a group with an empty name.
std::string ComputerDialogsFixture::groupName(const std::string& id) const {
  for (const auto& [gid, name] : groups_)
    if (gid == id) return name;
  return {};
}

std::optional<FixtureAnswer> ComputerDialogsFixture::device(const Computer& c, bool, bool post,
                                                            const std::string& what, const std::string& body,
                                                            std::int64_t now) {
  if (what == "update") return update(c, post, body, now);
  if (what.rfind("wake/", 0) == 0) return wake(c, post, what, body, now);
  if (!post && what == "wan-ip") {
    auto it = wan_.find(c.id);
    Json answer{{"ip", it == wan_.end() ? "" : it->second.first}};
    // The key is left out, not sent as null, when the address has no time of observation.
    if (it != wan_.end() && it->second.second) answer["observedAt"] = *it->second.second;
    answer["online"] = c.online;
    return answerOf(200, answer);
  }
  if (!post && what == "groups") {
    const std::vector<std::string> mine = groupsOf(c.id);
    Json list = Json::array();
    for (const auto& [id, name] : groups_)
      list.push_back(
          Json{{"id", id}, {"name", name}, {"selected", std::count(mine.begin(), mine.end(), id) > 0}});
    return answerOf(200, Json{{"groups", list}});
  }
  if (post && what == "groups") {
    const Json j = bodyOf(body);
    auto ids = j.find("groupIds");
    // An empty list is refused, so this route cannot leave a computer without a group.
    if (ids == j.end() || !ids->is_array() || ids->empty()) return refusal(400, "Choose at least one group.");
    std::vector<std::string> chosen;
    for (const Json& id : *ids) {
      if (!id.is_string() || groupName(id.get<std::string>()).empty())
        return refusal(400, "One of those groups no longer exists. Refresh and try again.");
      chosen.push_back(id.get<std::string>());
    }
    // The new list replaces the old one, and only after every id has passed, so a refused request
    // leaves the membership as it was.
    members_[c.id] = chosen;
    return answerOf(200, Json::object());
  }
  return std::nullopt;
}

std::optional<FixtureAnswer> ComputerDialogsFixture::update(const Computer& c, bool post,
                                                            const std::string& body, std::int64_t now) {
  auto it = updates_.find(c.id);
  if (it == updates_.end()) return refusal(404, "This computer is no longer in your fleet.");
  Update& u = it->second;
  const std::optional<std::string> phase = updatePhase(c.id, now);
  // Completion is recorded by the first request that arrives after the last phase, GET or POST.
  // This has to come before the rest, so that the reply shows the new version and a further
  // install is refused.
  if (u.approvedAt && !phase) {
    // The walk has ended: the Host runs the new version.
    u.installed = u.available;
    u.available.clear();
    u.approvedAt.reset();
  }
  if (post) {
    const Json j = bodyOf(body);
    // Checked before the build number, so a repeated install during the update gets 409 rather
    // than 400.
    if (phase) return refusal(409, "An update is already running on this computer.");
    auto build = j.find("build");
    // The request must name the build on offer, so a page showing an outdated offer cannot start a
    // different update.
    if (j.value("action", "") != "install" || u.available.empty() || build == j.end() ||
        !build->is_number_integer() || build->get<std::int64_t>() != u.build)
      return refusal(400, "This update is no longer available. Refresh and try again.");
    u.approvedAt = now;
    return answerOf(200, Json{{"ok", true}});
  }
  Json state{{"online", c.online}, {"installedVersion", u.installed}};
  if (!u.available.empty()) state["available"] = Json{{"version", u.available}, {"build", u.build}};
  state["latest"] = Json{{"version", kLatestHost}};
  state["isCurrent"] = u.installed == kLatestHost;
  if (phase) state["activity"] = Json{{"phase", *phase}};
  return answerOf(200, state);
}

// Finds other computers whose present or previous network is the target's. Ineligible ones are
// included, since wakeOptions() lists them too; whoever sends must filter. The pointers refer into
// helpers_ and last only while that list is unchanged.
std::vector<const ComputerDialogsFixture::Helper*> ComputerDialogsFixture::automaticHelpers(
    const std::string& id) const {
  std::vector<const Helper*> out;
  auto target = wakeTargets_.find(id);
  if (target == wakeTargets_.end()) return out;
  for (const Helper& h : helpers_)
    if (h.id != id && (h.wan == target->second.wan || h.previousWan == target->second.wan)) out.push_back(&h);
  return out;
}

// Sends the packets of an attempt once, on the first call at least two seconds after it was made.
// wakeOptions() calls this on each read, so an attempt that nobody polls sends nothing.
void ComputerDialogsFixture::advance(const std::string& id, Attempt& a, std::int64_t now) {
  if (a.sent || a.rateLimited || now - a.at < 2000) return;
  const WakeTarget& target = wakeTargets_.at(id);
  const std::string packet = magicPacket(target.mac);
  Json deliveries = Json::array();
  if (a.method == "router") {
    const bool sent = !packet.empty() && sendDatagram(packet, "127.0.0.1", a.port);
    a.delivered = sent;
    deliveries.push_back(Json{
        {"name", "Site router"},
        {"status", sent ? "sent" : "failed"},
        {"subnetIndependent", true},
        {"results", Json::array({Json{{"prefix", target.prefix}, {"mac", target.mac}, {"sent", sent}}})}});
  } else {
    std::vector<const Helper*> senders;
    // Going through helpers_ rather than the chosen ids sends one packet per helper even if an id
    // was given twice. wake() has already refused ineligible ids.
    for (const Helper& h : helpers_)
      if (a.helperIds.empty() ? false : std::count(a.helperIds.begin(), a.helperIds.end(), h.id) > 0)
        senders.push_back(&h);
    if (a.helperIds.empty())
      for (const Helper* h : automaticHelpers(id))
        if (h->eligible) senders.push_back(h);
    for (const Helper* h : senders) {
      const bool sent = !packet.empty() && sendDatagram(packet, "127.255.255.255", helperPort_);
      // One successful helper is enough to count the attempt as delivered.
      a.delivered = a.delivered || sent;
      deliveries.push_back(
          Json{{"name", h->name},
               {"status", sent ? "sent" : "failed"},
               {"subnetMatch", h->wan == target.wan},
               {"adapters", Json::array({Json{{"address", h->address}, {"prefix", 8}, {"mac", h->mac}}})},
               {"subnetIndependent", h->subnetIndependent},
               {"results", Json::array({Json{{"sourceAddress", h->address},
                                             {"prefix", target.prefix},
                                             {"mac", target.mac},
                                             {"sent", sent}}})}});
    }
  }
  a.sent = true;
  a.results = deliveries.dump();
  // A Host that got a packet wakes and checks in two seconds later.
  if (a.delivered) woken_.emplace(id, a.at + 4000);
}

std::string ComputerDialogsFixture::wakeOptions(const Computer& c, std::int64_t now) {
  const WakeTarget& target = wakeTargets_.at(c.id);
  auto groupsOfHelper = [](const Helper& h) { return Json::array({Json{{"name", h.group}}}); };
  auto row = [&](const Helper& h, bool previous) {
    return Json{{"id", h.id},
                {"name", h.name},
                {"version", h.version},
                {"eligible", h.eligible},
                {"subnetIndependent", h.subnetIndependent},
                {"previousWanMatch", previous},
                {"groups", groupsOfHelper(h)}};
  };
  Json automatic = Json::array(), manual = Json::array();
  bool ready = false;
  for (const Helper* h : automaticHelpers(c.id)) {
    // An automatic helper matches by its present or previous network, so a different present one
    // means the previous one matched.
    automatic.push_back(row(*h, h->wan != target.wan));
    ready = ready || h->eligible;
  }
  // The manual list also shows ineligible helpers, marked as such; wake() refuses them if chosen.
  for (const Helper& h : helpers_)
    if (h.id != c.id) manual.push_back(row(h, false));
  Json sameLan{{"helpers", automatic}, {"manualHelpers", manual}, {"manualAllowed", true}, {"ready", ready}};
  if (!ready) sameLan["reason"] = "No second PC on this network has checked in recently.";
  int port = 9;
  Json requests = Json::object(), cooldown{{"helper", 0}, {"router", 0}};
  for (auto& [method, a] : attempts_[c.id]) {
    // Must run before the status is worked out, so that a poll at exactly two seconds already
    // reports the result of sending.
    advance(c.id, a, now);
    if (method == "router") port = a.port;
    // Counts down from 60000 and stops at zero: 15 seconds after an attempt, 45000 remain.
    if (!a.rateLimited) cooldown[method] = std::max<std::int64_t>(0, kWakeCooldown - (now - a.at));
    Json r;
    if (a.rateLimited) {
      r = Json{{"status", "rate_limited"},
               {"message", "Too many recent attempts."},
               {"deliveries", Json::array()}};
    } else if (!a.sent) {
      // "queued" covers the first second and "sending" the next, after which advance() has sent
      // the packets.
      const char* status = now - a.at < 1000 ? "queued" : "sending";
      r = Json{{"status", status},
               {"message", "Waiting for the wake packets to go out."},
               {"deliveries", Json::array()}};
    } else if (!a.delivered) {
      r = Json{{"status", "failed"}, {"message", "No wake packet was confirmed sent."}};
    } else if (c.online) {
      r = Json{{"status", "completed"}, {"message", "The PC checked in."}};
    } else {
      r = Json{{"status", "sent"}, {"message", "Wake packets were sent. Waiting for the PC to check in."}};
    }
    // The three outcomes after sending leave deliveries unset above; it is filled here from the
    // text that advance() saved.
    if (a.sent) r["deliveries"] = Json::parse(a.results);
    r["targetAdapters"] =
        Json::array({Json{{"address", target.address}, {"prefix", target.prefix}, {"mac", target.mac}}});
    requests[method] = r;
  }
  Json remote{{"port", port}};
  return Json{{"online", c.online},
              {"sameLan", sameLan},
              {"remote", remote},
              {"requests", requests},
              {"cooldownMs", cooldown}}
      .dump();
}

std::optional<FixtureAnswer> ComputerDialogsFixture::wake(const Computer& c, bool post,
                                                          const std::string& what, const std::string& body,
                                                          std::int64_t now) {
  if (!wakeTargets_.count(c.id)) return refusal(404, "Wake is not available for this computer.");
  if (!post && what == "wake/options") return FixtureAnswer{200, wakeOptions(c, now), {}};
  if (!post || what != "wake/attempts") return std::nullopt;
  const Json j = bodyOf(body);
  const std::string method = j.value("method", "");
  if (method != "helper" && method != "router") return refusal(400, "Choose a wake method.");
  if (c.online) return refusal(409, "This PC is online. You can connect now.");
  // The attempt is built apart and stored only after all checks, so a refused request neither
  // starts a cooldown nor disturbs an earlier attempt.
  Attempt a;
  a.method = method;
  a.at = now;
  if (method == "router") {
    auto port = j.find("port");
    if (port == j.end() || !validPort(*port)) return refusal(400, "Use 7, 9, or 1024–65535.");
    a.port = int(port->get<std::int64_t>());
  } else if (auto ids = j.find("helperIds"); ids != j.end()) {
    if (!ids->is_array() || ids->empty() || ids->size() > 100)
      return refusal(400, "Choose between 1 and 100 helper PCs.");
    for (const Json& id : *ids) {
      const bool known =
          id.is_string() && std::any_of(helpers_.begin(), helpers_.end(), [&](const Helper& h) {
            return h.id == id.get<std::string>() && h.eligible && h.id != c.id;
          });
      if (!known) return refusal(400, "A chosen helper PC cannot send wake packets.");
      a.helperIds.push_back(id.get<std::string>());
    }
  } else {
    // No ids are stored in this case; advance() picks the eligible helpers itself, by the same
    // test.
    const auto automatic = automaticHelpers(c.id);
    if (std::none_of(automatic.begin(), automatic.end(), [](const Helper* h) { return h->eligible; }))
      return refusal(409, "No second PC on this network can send a wake packet.");
  }
  auto& mine = attempts_[c.id];
  // The cooldown is kept per computer and per method, so a helper attempt does not hold back a
  // router attempt.
  if (auto last = mine.find(method);
      last != mine.end() && !last->second.rateLimited && now - last->second.at < kWakeCooldown)
    a.rateLimited = true;
  if (a.rateLimited) a.at = mine[method].at;
  mine[method] = a;
  return FixtureAnswer{200, wakeOptions(c, now), {}};
}

std::optional<FixtureAnswer> ComputerDialogsFixture::other(bool admin, bool post, const std::string& path,
                                                           const std::string& body) {
  const std::string download = std::string("/api/modules/wrenfold/sites/") + kFixtureBackupSite +
                               "/backups/" + kFixtureBackupSet + "/download";
  if (!post && path == download) {
    FixtureAnswer zip{200, fixtureBackupZip(), {}};
    zip.contentType = "application/zip";
    return zip;
  }
  // Every other GET under this prefix ends here with 404. A caller that also uses
  // ModulesFixture::download must therefore ask that one first.
  if (path.rfind("/api/modules/wrenfold/sites/", 0) == 0 && !post)
    return refusal(404, "This backup is no longer available.");
  if (path != "/api/admin/groups" && path != "/api/admin/sharing/users") return std::nullopt;
  // Comes after the path test, so that a non-administrator's request for an unrelated path still
  // returns nullopt instead of 403.
  if (!admin) return refusal(403, "Only an administrator can manage groups.");
  if (!post && path == "/api/admin/sharing/users") {
    Json list = Json::array();
    for (const auto& u : users_) list.push_back(Json{{"id", u[0]}, {"name", u[1]}, {"email", u[2]}});
    return answerOf(200, Json{{"users", list}});
  }
  if (!post && path == "/api/admin/groups") {
    Json list = Json::array();
    for (const auto& [id, name] : groups_) list.push_back(Json{{"id", id}, {"name", name}});
    return answerOf(200, Json{{"groups", list}});
  }
  if (!post) return std::nullopt;
  const Json j = bodyOf(body);
  std::string name = j.value("name", "");
  // Trims spaces and tabs before the length check. For "  Lab " first is 2 and last is 4, so three
  // characters remain; a blank name becomes empty and is refused.
  const auto first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
  name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
  if (name.empty() || name.size() > 100) return refusal(400, "Enter a group name of at most 100 characters.");
  auto lower = [](std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // Names are compared without regard to case, so "office" clashes with "Office".
  for (const auto& [id, existing] : groups_)
    if (lower(existing) == lower(name)) return refusal(409, "A group with that name already exists.");
  auto devices = j.find("deviceIds");
  if (devices == j.end() || !devices->is_array() || devices->size() != 1 || !devices->front().is_string() ||
      !members_.count(devices->front().get<std::string>()))
    return refusal(400, "Choose the computer for the new group.");
  // inheritGroupId takes precedence: userIds is looked at only when it is absent.
  if (auto inherit = j.find("inheritGroupId"); inherit != j.end()) {
    if (!inherit->is_string() || groupName(inherit->get<std::string>()).empty())
      return refusal(400, "Choose a group to copy users from.");
  } else if (auto users = j.find("userIds"); users == j.end() || !users->is_array()) {
    return refusal(400, "Choose the group's users.");
  }
  const std::string id = "g-" + hex(8);
  groups_.emplace_back(id, name);
  // Adds to the computer's groups, whereas the groups POST in device() replaces them.
  members_[devices->front().get<std::string>()].push_back(id);
  return answerOf(201, Json{{"id", id}});
}

}  // namespace standin
