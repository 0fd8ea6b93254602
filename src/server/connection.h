// What the request handler reads of the server's connection side: the
// registries of authorised and video connections, control permissions and
// switch-sides codes, the controlling-session count and the input times. The
// connection side that fills them is not part of the service; the handler
// answers from them as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace libvelmoran::server::connection {

using Uuid = std::array<uint8_t, 16>;

bool has_no_active_connections();
void set_controlling_session_count(uint64_t count);
// Video connections whose state flag is 0.
uint64_t video_connection_count();
// False when any connection is not allowed, true when any is allowed, else none.
std::optional<bool> aggregate_control_permissions();
int64_t last_click_time();
int64_t last_mouse_move_time();

// A new random version-4 UUID, and its 36-character lower-case text.
Uuid new_uuid_v4();
std::string uuid_text(const Uuid& uuid);
// Reads the plain, hyphenated, braced and urn:uuid: forms, in either case.
std::optional<Uuid> parse_uuid(std::string_view text);

void record_switch_sides_request(const std::string& peer_id, const Uuid& uuid);
// Expires grants of 10 s or more, then checks (and with consume, uses up) the peer's grant.
bool check_switch_sides_uuid(const std::string& peer_id, const Uuid& uuid, bool consume);

// Asks the rendezvous mediator to restart its connections.
void request_mediator_restart();
bool mediator_restart_requested();

}  // namespace libvelmoran::server::connection
