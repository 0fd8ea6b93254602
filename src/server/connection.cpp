/*
 * Keeps the connection state that the request handler reads in one process-wide object, reached
 * through free functions. Lists and maps are used under their own mutexes, while counts, times and
 * flags are atomics; no function holds two of the mutexes at once, so there is no lock order to
 * keep. Switch-sides codes are UUIDs: one is made at random, recorded under a peer id and turned
 * into text, while text that comes in is parsed and compared with the grants, a map separate from
 * the recorded requests.
 */
#include <libvelmoran/server/connection.h>

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <text_util/hex.h>
#include <vumo_common/log.h>

namespace libvelmoran::server::connection {

namespace {

using Clock = std::chrono::steady_clock;

struct VideoConnection {
  uint8_t state = 0;
};
// Two bits: 0 unset, 1 not allowed, 2 allowed.
struct ControlPermission {
  uint8_t state = 0;
};

// Each mutex guards only the container declared right after it; the atomics are used without a
// lock.
struct Registries {
  std::mutex authorised_mutex;
  std::vector<int32_t> authorised;
  std::mutex video_mutex;
  std::vector<VideoConnection> video;
  std::mutex control_mutex;
  std::vector<ControlPermission> control;
  std::mutex requests_mutex;
  std::map<std::string, std::pair<Clock::time_point, Uuid>> switch_requests;
  std::mutex grants_mutex;
  // The bool marks a grant as used up; the entry itself stays in the map until it expires.
  std::map<std::string, std::tuple<Clock::time_point, Uuid, bool>> switch_grants;
  std::atomic<uint64_t> controlling_sessions{0};
  std::atomic<int64_t> last_click{0};
  std::atomic<int64_t> last_mouse_move{0};
  std::atomic<bool> mediator_restart{false};
  std::atomic<bool> mediator_manual_restart{false};
};

// The static is built on the first call, which C++ makes thread-safe, so no set-up call has to
// come first.
Registries& registries() {
  static Registries r;
  return r;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; test for -1 before combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool has_no_active_connections() {
  Registries& r = registries();
  std::lock_guard lock(r.authorised_mutex);
  // The lock covers the list only. The session count is a separate atomic, so the two are not read
  // as one snapshot.
  return r.authorised.empty() && r.controlling_sessions.load() == 0;
}

void set_controlling_session_count(uint64_t count) {
  registries().controlling_sessions.store(count, std::memory_order_release);
}

uint64_t video_connection_count() {
  Registries& r = registries();
  std::lock_guard lock(r.video_mutex);
  uint64_t n = 0;
  for (const auto& c : r.video) n += c.state == 0 ? 1 : 0;
  return n;
}

std::optional<bool> aggregate_control_permissions() {
  Registries& r = registries();
  std::lock_guard lock(r.control_mutex);
  bool any_allowed = false;
  for (const auto& c : r.control) {
    // One refusal settles the answer wherever it stands: states 2, 0, 1 give false, 2, 0 give
    // true, and 0, 0 or an empty list give none.
    if (c.state == 1) return false;
    any_allowed = any_allowed || c.state == 2;
  }
  if (any_allowed) return true;
  return std::nullopt;
}

int64_t last_click_time() {
  return registries().last_click.load(std::memory_order_acquire);
}

int64_t last_mouse_move_time() {
  return registries().last_mouse_move.load(std::memory_order_acquire);
}

Uuid new_uuid_v4() {
  Uuid u{};
  // Repeated calls are fine, as sodium_init returns 1 once initialised; only a negative result is
  // a failure, and no UUID is made then.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(u.data(), u.size());
  // Sets the version nibble to 4 and, in byte 8, the top two bits to binary 10. A random 0xc7 in
  // byte 6 becomes 0x47, and 0xff in byte 8 becomes 0xbf.
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);
  return u;
}

std::string uuid_text(const Uuid& uuid) {
  return text_util::uuid_hex(uuid);
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  // Both wrappers are accepted only around the hyphenated form: 45 - 9 and 38 - 2 each leave 36
  // characters.
  if (text.size() == 45 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses a missing hyphen as well as a misplaced one, so exactly 32 characters reach
      // digits.
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  Uuid u{};
  for (size_t i = 0; i < u.size(); ++i) {
    const int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return u;
}

void record_switch_sides_request(const std::string& peer_id, const Uuid& uuid) {
  Registries& r = registries();
  std::lock_guard lock(r.requests_mutex);
  // A new request for the same peer replaces the earlier code and its time.
  r.switch_requests.insert_or_assign(peer_id, std::make_pair(Clock::now(), uuid));
}

bool check_switch_sides_uuid(const std::string& peer_id, const Uuid& uuid, bool consume) {
  Registries& r = registries();
  std::lock_guard lock(r.grants_mutex);
  const auto now = Clock::now();
  // Whole seconds are compared: a grant 9.9 s old counts as 9 and stays. Grants of all peers are
  // swept on each call, so no timer is needed.
  std::erase_if(r.switch_grants, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - std::get<0>(entry.second)).count() >= 10;
  });
  auto it = r.switch_grants.find(peer_id);
  if (it == r.switch_grants.end() || std::get<1>(it->second) != uuid || std::get<2>(it->second)) return false;
  // Check and mark happen under one lock, so two consuming calls cannot both succeed with one
  // grant.
  if (consume) std::get<2>(it->second) = true;
  return true;
}

void request_mediator_restart() {
  Registries& r = registries();
  r.mediator_restart.store(true, std::memory_order_release);
  r.mediator_manual_restart.store(true, std::memory_order_release);
  VLOG_INFO("libvelmoran::rendezvous_mediator", "server restart");
}

bool mediator_restart_requested() {
  return registries().mediator_restart.load(std::memory_order_acquire);
}

}  // namespace libvelmoran::server::connection
