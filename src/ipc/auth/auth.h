// Who may talk to the service on its protected channels: root or the console
// user, and only through the service's own executable (or, on "_service", its
// sibling app executable in the same folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <libvelmoran/platform/macos/process.h>

namespace libvelmoran::ipc::auth {

inline constexpr std::string_view kLogTarget = "libvelmoran::ipc::ipc_auth";

class SenderAuthoriser;

// Decides for an accepted socket; refusals are logged here, served peers are not.
// An authorised peer counts as checked for `senders`, when given, and so does
// what it had written before the check. `peer`, when given, receives the
// credentials the decision was made on.
bool authorize_ipc_peer(int socket_fd, std::string_view postfix, SenderAuthoriser* senders = nullptr,
                        platform::macos::PeerCredentials* peer = nullptr);

// The process that connected is not always the one that writes: the socket can
// be handed to a child, and the connecting process can become another program
// after connecting. So the writer of every piece of a connection's input is
// checked as the kernel named it: the user rule each time, the executable for
// every writer not seen before (or seen running something else, or under
// another start time). Refusals are logged here; a refused piece ends the
// connection.
class SenderAuthoriser {
 public:
  explicit SenderAuthoriser(std::string postfix) : postfix_(std::move(postfix)) {}
  bool operator()(const platform::macos::PeerCredentials& sender);
  // The same for the next `bytes` bytes of input. Bytes the connecting peer had
  // written before authorize_ipc_peer read its executable need no second look:
  // that check was made after they were sent, as any later one would be.
  bool operator()(const platform::macos::PeerCredentials& sender, std::size_t bytes);
  // How many bytes at the front of the input that check still stands for. A
  // reader takes them apart from what follows, which is checked on its own.
  std::size_t covered() const { return covered_.bytes; }

 private:
  friend bool authorize_ipc_peer(int, std::string_view, SenderAuthoriser*, platform::macos::PeerCredentials*);
  struct Checked {
    uint64_t started;
    uint32_t uid;
    std::string exe_link;
  };
  struct Covered {
    int32_t pid = 0;
    uint32_t uid = 0;
    std::size_t bytes = 0;
  };
  std::string postfix_;
  std::map<int32_t, Checked> checked_;
  Covered covered_;
};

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

// "Some(n)" or "None", as the refusal lines write an optional id.
template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace libvelmoran::ipc::auth
