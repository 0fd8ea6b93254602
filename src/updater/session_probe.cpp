/*
 * Decides whether the updater may go ahead, by asking the app of each logged-in user over IPC if
 * it has no active connections. list_gui_session_uids collects the users, ask_user connects,
 * checks the peer and puts the question, and query_user_active_connections combines the answers.
 * An Outcome of true means idle, false means busy and an error means unknown.
 * probe_active_sessions runs all this to completion on the calling thread and reports unknown as
 * not idle, so that doubt postpones an update.
 */
#include <libvelmoran/updater/session_probe.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <libvelmoran/ipc/auth/auth.h>
#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/platform/macos/process.h>
#include <libvelmoran/platform/macos/system.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/ipc_path.h>
#include <vumo_common/log.h>
#include <vumo_common/utf8.h>

namespace libvelmoran::updater {

namespace {

namespace platform = libvelmoran::platform::macos;
using Outcome = tl::expected<bool, std::string>;

constexpr const char* kWho = "/usr/bin/who";
constexpr const char* kId = "/usr/bin/id";

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(vumo_common::utf8_lossy(output));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// One leading "+" is allowed and removed, since from_chars does not take it: "+501" gives 501,
// while "++501", "-1", "501x" and 4294967296, which exceeds 32 bits, give nothing.
std::optional<uint32_t> parse_uid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// launchctl can print the domain gui/501 only if it exists, so exit status 0 tells a graphical
// login from, say, a remote shell.
bool has_gui_domain(const CommandRunner& run, uint32_t uid) {
  const auto r = run(platform::tool_paths().launchctl, {"print", fmt::format("gui/{}", uid)});
  return r.started && r.exit_status == 0;
}

// The server on the other end must be this user's installed app, and the
// process must have been there before we connected (no reused pid).
bool peer_is_users_app(int fd, uint32_t uid, uint64_t connected_by) {
  const auto peer = platform::peer_credentials(fd);
  if (!peer.uid || *peer.uid != uid || !peer.pid || *peer.pid < 1) return false;
  auto exe = ipc::auth::process_path_from_pid(*peer.pid, connected_by);
  if (!exe) return false;
  std::error_code ec;
  // canonical resolves links and fails if the file does not exist, so without an installed app no
  // peer is accepted.
  const auto expected = std::filesystem::canonical(expected_user_server_executable(), ec);
  if (ec) return false;
  return ipc::auth::same_file(*exe, expected.string());
}

// Connects, checks the peer, and only then sends the question. Both parameters are taken by value
// because the coroutine still needs them after it has been suspended.
boost::asio::awaitable<Outcome> ask_user(uint32_t uid, ProbeLimits limits) {
  const std::string path = platform::system_path(vumo_common::config::ipc_path_for_uid(uid, "")) + "/ipc";
  auto connection = co_await ipc::fs::ipc_connect(path, limits.connect_ms);
  if (!connection)
    co_return tl::unexpected(
        fmt::format("IPC connection failed for uid {}: {}", uid, connection.error().message()));
  // Read as soon as the connection stands and before the peer is looked up, so it can serve as the
  // latest start time for the process behind the pid.
  const uint64_t connected_by = platform::boot_ticks_now();
  if (!peer_is_users_app(connection->socket().native_handle(), uid, connected_by)) {
    co_return tl::unexpected(
        fmt::format("IPC connection failed for uid {}: Rejected user IPC peer for uid {}", uid, uid));
  }
  ipc::Data question = ipc::data::HasNoActiveConns{};
  if (auto sent = co_await ipc::ipc_send(*connection, std::move(question)); !sent)
    co_return tl::unexpected(fmt::format("IPC send failed for uid {}: {}", uid, sent.error().message()));
  auto answer = co_await ipc::ipc_next_timeout(*connection, limits.answer_ms);
  if (!answer) {
    if (answer.error().kind() == vumo_common::IoErrorKind::UnexpectedEof)
      co_return tl::unexpected(fmt::format("active-connection IPC closed for uid {}", uid));
    co_return tl::unexpected(
        fmt::format("active-connection IPC failed for uid {}: {}", uid, answer.error().message()));
  }
  // No message, or one of another type, is an error and not a "busy" answer; the caller sees the
  // state as unknown.
  const auto* reply = *answer ? std::get_if<ipc::data::HasNoActiveConns>(&**answer) : nullptr;
  if (!reply || !reply->c)
    co_return tl::unexpected(fmt::format("unexpected active-connection IPC response for uid {}", uid));
  co_return *reply->c;
}

}  // namespace

std::string expected_user_server_executable() {
  return ipc::fs::user_server_executable();
}

std::vector<uint32_t> list_gui_session_uids(const CommandRunner& run) {
  // who lists a user once per terminal, so the set keeps each uid from being asked twice and puts
  // them in ascending order.
  std::set<uint32_t> uids;
  const auto who = run(kWho, {});
  if (who.started) {
    for (const auto& line : lines_of(who.output)) {
      std::istringstream words(line);
      std::string user;
      if (!(words >> user)) continue;
      const auto id = run(kId, {"-u", user});
      if (!id.started) continue;
      // trim returns a view into the converted text, so parsing has to finish within this same
      // expression.
      const auto uid = parse_uid(trim(vumo_common::utf8_lossy(id.output)));
      if (!uid) continue;
      if (has_gui_domain(run, *uid)) uids.insert(*uid);
    }
  }
  if (const auto console = ipc::fs::active_console_uid("-n")) {
    if (const auto uid = parse_uid(*console)) {
      // The console user is added even if who could not be started. Uid 0 is taken without asking
      // launchctl for its domain.
      if (*uid == 0 || has_gui_domain(run, *uid)) uids.insert(*uid);
    }
  }
  // An empty list would make query_user_active_connections answer idle without asking anyone, so
  // uid 0 stands in.
  if (uids.empty()) uids.insert(0);
  return {uids.begin(), uids.end()};
}

// Users are asked one after another, and the first busy or failed answer ends the search: with 501
// idle and 502 busy the result is false, and 503 is not asked.
boost::asio::awaitable<Outcome> query_user_active_connections(CommandRunner run, ProbeLimits limits) {
  for (const uint32_t uid : list_gui_session_uids(run)) {
    auto idle = co_await ask_user(uid, limits);
    if (!idle || !*idle) co_return idle;
  }
  co_return true;
}

bool probe_active_sessions(const CommandRunner& run, ProbeLimits limits) {
  Outcome outcome;
  try {
    boost::asio::io_context io(1);
    auto future =
        boost::asio::co_spawn(io, query_user_active_connections(run, limits), boost::asio::use_future);
    // run returns once the coroutine has finished, so get does not wait; it rethrows an exception
    // from the coroutine, which the handler below turns into an unknown outcome.
    io.run();
    outcome = future.get();
  } catch (const std::exception& e) {
    outcome = tl::unexpected(fmt::format("failed to create IPC runtime: {}", e.what()));
  }
  if (outcome) return *outcome;
  VLOG_WARN(kLogTarget, "[root-update] Unable to determine active connection state; deferring update: {}",
            outcome.error());
  return false;
}

}  // namespace libvelmoran::updater
