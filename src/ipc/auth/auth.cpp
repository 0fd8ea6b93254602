#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/ipc/auth/refusal_gates.h>

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <libvelmoran/platform/macos/process.h>
#include <vumo_common/config/files.h>
#include <vumo_common/log.h>

namespace libvelmoran::ipc::auth {

namespace fs = std::filesystem;
namespace platform = libvelmoran::platform::macos;
namespace vlog = vumo_common::log;

namespace {

using Cause = RefusalCause;

// Logs the line when the cause's gate lets it through, with the number of
// refusals since the last line when there were more than one. The line is
// made only then: a flood of refusals costs no formatting.
template <class MakeLine>
void log_refusal(Cause cause, MakeLine make_line) {
  auto [passed, count] = vlog::rate_gate_check(refusal_gates_slot()->gates[static_cast<size_t>(cause)]);
  if (!passed) return;
  const std::string line = make_line();
  if (count <= 1) {
    VLOG_WARN(kLogTarget, "{}", line);
  } else {
    VLOG_WARN(kLogTarget, "{} (x{})", line, count);
  }
}

std::optional<std::string> file_name_of(const fs::path& p) {
  if (!p.has_filename()) return std::nullopt;
  return p.filename().string();
}

bool user_allowed(std::optional<uint32_t> peer_uid, std::optional<uint32_t> console) {
  if (!peer_uid) return false;
  return *peer_uid == 0 || (console && *console == *peer_uid);
}

// The service's own executable, resolved once: the running image does not
// change, and every connection and new writer is compared with it.
tl::expected<std::string, std::string> own_executable() {
  static std::mutex mutex;
  static std::string resolved;
  std::lock_guard lock(mutex);
  if (!resolved.empty()) return resolved;
  auto own = platform::current_executable();
  if (!own)
    return tl::unexpected(
        fmt::format("Failed to resolve current executable path: {}", own.error().message()));
  std::error_code ec;
  const fs::path own_exe = fs::canonical(*own, ec);
  if (ec)
    return tl::unexpected(
        fmt::format("Failed to canonicalize current executable path '{}': {}", *own, ec.message()));
  resolved = own_exe.string();
  return resolved;
}

// What the check of an executable saw: the process's start and the kernel's
// name of its executable.
struct SeenExecutable {
  std::optional<uint64_t> started;
  std::string link;
};

// The executable first, then the start: a process that held the pid from before
// the connection until after the path was read is the one the path belongs to.
tl::expected<SeenExecutable, std::string> read_executable(int32_t pid, std::optional<uint64_t> connected_at) {
  auto raw = platform::process_executable(pid);
  if (!raw) return tl::unexpected(fmt::format("Failed to query peer process path from pid {}", pid));
  if (!connected_at) return SeenExecutable{std::nullopt, std::move(*raw)};
  const auto started = platform::process_start_ticks(pid);
  if (!started) return tl::unexpected(fmt::format("Failed to query peer process path from pid {}", pid));
  if (*started > *connected_at)
    return tl::unexpected(
        fmt::format("Peer pid {} was reused: its process started after the connection", pid));
  return SeenExecutable{started, std::move(*raw)};
}

tl::expected<std::string, std::string> canonical_of(const std::string& raw) {
  std::error_code ec;
  fs::path canonical = fs::canonical(raw, ec);
  if (ec)
    return tl::unexpected(
        fmt::format("Failed to canonicalize peer executable path '{}': {}", raw, ec.message()));
  return canonical.string();
}

tl::expected<SeenExecutable, std::string> check_executable(const platform::PeerCredentials& peer,
                                                           std::string_view postfix, uint64_t accepted_at) {
  if (!peer.pid)
    return tl::unexpected(fmt::format("Failed to resolve peer pid on ipc channel '{}'", postfix));
  auto seen = read_executable(*peer.pid, accepted_at);
  if (!seen) return tl::unexpected(seen.error());
  auto own = own_executable();
  if (!own) return tl::unexpected(own.error());
  // The kernel names a running executable by its path with no links in it, and
  // " (deleted)" after it once removed: equal to ours, it is ours.
  if (seen->link == *own) return seen;
  auto peer_exe = canonical_of(seen->link);
  if (!peer_exe) return tl::unexpected(peer_exe.error());
  if (executable_allowed(*peer_exe, *own, postfix, vumo_common::config::config_app_name())) return seen;
  return tl::unexpected(fmt::format(
      "Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'",
      postfix, optional_text(peer.pid), *peer_exe, *own));
}

}  // namespace

bool authorize_ipc_peer(int socket_fd, std::string_view postfix, SenderAuthoriser* senders,
                        platform::PeerCredentials* seen_peer) {
  // The peer connected before the accept that handed us the socket returned.
  const uint64_t accepted_at = platform::boot_ticks_now();
  const platform::PeerCredentials peer = platform::peer_credentials(socket_fd);
  if (seen_peer) *seen_peer = peer;
  // Counted before the executable is read: these bytes were all sent before it.
  int written_before = 0;
  if (senders && ::ioctl(socket_fd, FIONREAD, &written_before) != 0) written_before = 0;
  const std::optional<uint32_t> console = platform::console_uid();
  if (!user_allowed(peer.uid, console)) {
    log_refusal(Cause::PeerUser, [&] {
      return fmt::format(
          "Rejected unauthorized connection on protected service-scoped IPC channel: postfix={}, "
          "peer_uid={}, active_uid={}",
          postfix, optional_text(peer.uid), optional_text(console));
    });
    return false;
  }
  auto checked = check_executable(peer, postfix, accepted_at);
  if (!checked) {
    log_refusal(Cause::PeerExecutable, [&] {
      return fmt::format(
          "Rejected unauthorized connection on protected service-scoped IPC channel due to "
          "executable mismatch: postfix={}, peer_pid={}, err={}",
          postfix, optional_text(peer.pid), checked.error());
    });
    return false;
  }
  // Its writes are still checked; while it runs what it ran here, not again.
  if (senders && checked->started) {
    senders->checked_[*peer.pid] = SenderAuthoriser::Checked{*checked->started, *peer.uid, checked->link};
    senders->covered_ = {*peer.pid, *peer.uid, static_cast<std::size_t>(std::max(written_before, 0))};
  }
  return true;
}

bool SenderAuthoriser::operator()(const platform::PeerCredentials& sender, std::size_t bytes) {
  if (covered_.bytes > 0 && bytes <= covered_.bytes && sender.pid == covered_.pid &&
      sender.uid == covered_.uid) {
    covered_.bytes -= bytes;
    return true;
  }
  covered_.bytes = 0;
  return (*this)(sender);
}

bool SenderAuthoriser::operator()(const platform::PeerCredentials& sender) {
  // The data was sent before it was read: a process that started later is not its sender.
  const uint64_t received_at = platform::boot_ticks_now();
  const std::optional<uint32_t> console = platform::console_uid();
  if (!user_allowed(sender.uid, console)) {
    log_refusal(Cause::SenderUser, [&] {
      return fmt::format(
          "Rejected data from unauthorized sender on protected service-scoped IPC channel: "
          "postfix={}, sender_pid={}, sender_uid={}, active_uid={}",
          postfix_, optional_text(sender.pid), optional_text(sender.uid), optional_text(console));
    });
    return false;
  }
  if (sender.pid) {
    if (auto known = checked_.find(*sender.pid);
        known != checked_.end() && known->second.uid == *sender.uid) {
      const auto link = platform::process_executable(*sender.pid);
      const auto started = platform::process_start_ticks(*sender.pid);
      // Still the process that was checked, running what it ran then. One that has
      // ended since was checked while it lived, and its pid is not reused this soon.
      if (!started && !link) return true;
      if (started == known->second.started && link == known->second.exe_link) return true;
    }
    checked_.erase(*sender.pid);
  }
  auto allowed = check_executable(sender, postfix_, received_at);
  if (!allowed) {
    log_refusal(Cause::SenderExecutable, [&] {
      return fmt::format(
          "Rejected data from unauthorized sender on protected service-scoped IPC channel due to "
          "executable mismatch: postfix={}, sender_pid={}, err={}",
          postfix_, optional_text(sender.pid), allowed.error());
    });
    return false;
  }
  // What the check saw: a program started in its place later differs from it
  // and is checked again.
  checked_[*sender.pid] = Checked{*allowed->started, *sender.uid, std::move(allowed->link)};
  return true;
}

tl::expected<std::string, std::string> process_path_from_pid(int32_t pid,
                                                             std::optional<uint64_t> connected_at) {
  auto seen = read_executable(pid, connected_at);
  if (!seen) return tl::unexpected(seen.error());
  return canonical_of(seen->link);
}

namespace {

// Path components as a path comparison sees them: repeated and trailing
// separators and inner "." components do not count.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.emplace_back("/");
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && !(part == "." && !(out.empty() && at == 0))) out.push_back(std::move(part));
    at = end + 1;
  }
  return out;
}

}  // namespace

std::unique_ptr<RefusalGates>& refusal_gates_slot() {
  static auto gates = std::make_unique<RefusalGates>();
  return gates;
}

bool same_file(const std::string& a, const std::string& b) {
  if (components(a) == components(b)) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool file_name_matches(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b || a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower((*a)[i]) != lower((*b)[i])) return false;
  }
  return true;
}

bool executable_allowed(const std::string& peer_exe, const std::string& own_exe, std::string_view postfix,
                        const std::string& app_name) {
  if (same_file(peer_exe, own_exe)) return true;
  if (postfix != "_service") return false;
  const fs::path peer(peer_exe), own(own_exe);
  if (!peer.has_parent_path() || !own.has_parent_path()) return false;
  if (!same_file(peer.parent_path().string(), own.parent_path().string())) return false;
  const auto sibling_name = [&](const fs::path& p) {
    return file_name_matches(file_name_of(p), app_name) ||
           file_name_matches(file_name_of(p), std::string("service"));
  };
  return sibling_name(peer) && sibling_name(own);
}

}  // namespace libvelmoran::ipc::auth
