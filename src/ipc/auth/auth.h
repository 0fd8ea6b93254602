// Who may talk to the service on its protected channels: root or the console
// user, and only through the service's own executable (or, on "_service", its
// sibling app executable in the same folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace libvelmoran::ipc::auth {

inline constexpr std::string_view kLogTarget = "libvelmoran::ipc::ipc_auth";

// Decides for an accepted socket; refusals are logged here, served peers are not.
bool authorize_ipc_peer(int socket_fd, std::string_view postfix);

// Canonical path of a process's executable. When `connected_at` (boot ticks) is
// given, a process that started later is refused: its pid was reused after the
// peer that connected went away.
tl::expected<std::string, std::string> process_path_from_pid(int32_t pid,
                                                             std::optional<uint64_t> connected_at = {});

bool same_file(const std::string& a, const std::string& b);
// ASCII case-insensitive equality; false when either is missing.
bool file_name_matches(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The executable rule alone, on canonical paths: the peer's is the service's own
// or, on "_service" only, a sibling named after the app or "service".
bool executable_allowed(const std::string& peer_exe, const std::string& own_exe, std::string_view postfix,
                        const std::string& app_name);

// For tests: the refusal log starts over, as in a fresh process.
void reset_refusal_gate_for_tests();

// "Some(n)" or "None", as the refusal lines write an optional id.
template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace libvelmoran::ipc::auth
